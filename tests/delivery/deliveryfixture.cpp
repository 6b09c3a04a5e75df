/*
 * Builds the delivery service on fakes and drives it without real input devices. Tests change the
 * fakes, call deliver(), then let pump() turn the event loop and the fake clock until an outcome
 * arrives. Permission is checked away from the test's own control, so refreshPermission() has to
 * wait for an answer before a service can rely on it.
 */
#include "deliveryfixture.h"

#include "diagnostics/logbuffer.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QThread>

DeliveryFixture::DeliveryFixture()
    : journalPath(directory.filePath(QStringLiteral("Tessory/delivery-receipts.json")))
{
    refreshPermission();
}

DeliveryFixture::~DeliveryFixture()
{
    // A check a test left waiting would hold a pool thread, and the process, for good.
    probe->release();
    permission.stopPermissionRefresh();
}

std::unique_ptr<TextInputService> DeliveryFixture::makeService(const QString& path)
{
    TextInputService::Dependencies dependencies;
    dependencies.clock = &clock;
    dependencies.permission = servicePermission;
    dependencies.journalPath = path.isEmpty() ? journalPath : path;
    // Read through the fixture each time it is called, so a test can change typeKeys after the
    // service is made. The service must not outlive the fixture.
    dependencies.typeKeysSetting = [this] { return typeKeys; };
    return std::make_unique<TextInputService>(
        InputBackend { keyboard, clipboard, frontmost, probe }, std::move(dependencies));
}

void DeliveryFixture::refreshPermission()
{
    // A check already under way may have asked the probe before the test changed it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !permission.isCheckUnderWay(); }));
    const int before = permission.checkCount();
    bool done = false;
    // Connected before the check starts, so that its answer cannot be missed.
    QObject::connect(
        &permission, &PermissionStatus::checkFinished, &permission, [&done] { done = true; }, Qt::SingleShotConnection);
    auto task = permission.refreshPermissionStatus();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
    ASSERT_GT(permission.checkCount(), before);
}

bool DeliveryFixture::pump(const std::function<bool()>& done, int maxSteps)
{
    for (int step = 0; step < maxSteps; ++step) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        // Fake time moves just when a timer is waiting for it. Otherwise the work is on another
        // thread, which needs real time. The default 100,000 steps thus allow up to 100 seconds of
        // fake time or about 20 seconds of real sleep.
        if (clock.activeTimerCount() > 0)
            clock.advance(1);
        else
            QThread::usleep(200);
    }
    // The last step may have brought about the result, so it is asked once more.
    return done();
}

bool DeliveryFixture::runToIdle(TextInputService& service)
{
    return pump([&] { return !service.hasPendingInput(); });
}

int DeliveryFixture::logCount(const QString& fragment) const
{
    TestSupport::drainEvents();
    // The log is shared by the whole process and keeps lines of earlier tests, so callers compare
    // counts from before and after.
    return int(LogBuffer::shared().text().count(fragment));
}
