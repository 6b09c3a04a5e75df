#pragma once

#include "delivery/permissionstatus.h"
#include "delivery/textinputservice.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakefrontmostapplication.h"
#include "platform/fake/fakekeyboardsynthesizer.h"
#include "platform/fake/fakepermissionprobe.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A delivery service on recording fakes and a fake clock, with its journal in a directory of its own.
class DeliveryFixture : public ::testing::Test {
protected:
    DeliveryFixture();
    ~DeliveryFixture() override;

    // A service on the fixture's fakes; `journalPath` defaults to the fixture's journal.
    std::unique_ptr<TextInputService> makeService(const QString& journalPath = {});
    // Renews the permission status from the probe and waits for the answer.
    void refreshPermission();
    // Runs posted events and moves the fake clock a millisecond at a time until `done` holds.
    bool pump(const std::function<bool()>& done, int maxSteps = 100000);
    // pump() until the service has nothing left.
    bool runToIdle(TextInputService& service);
    int logCount(const QString& fragment) const;

    struct Outcomes {
        QList<bool> results;
        DeliveryCompletion add()
        {
            const qsizetype slot = issued++;
            return [this, slot](bool delivered) {
                results.append(delivered);
                order.append(slot);
            };
        }
        qsizetype issued = 0;
        QList<qsizetype> order;
    };

    QTemporaryDir directory;
    QString journalPath;
    FakeClock clock;
    std::shared_ptr<FakePermissionProbe> probe = std::make_shared<FakePermissionProbe>();
    PermissionStatus permission { probe, clock };
    std::shared_ptr<FakeKeyboardSynthesizer> keyboard = std::make_shared<FakeKeyboardSynthesizer>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeFrontmostApplication> frontmost = std::make_shared<FakeFrontmostApplication>();
    // The permission status services are made with; the fixture's own, already answered, unless a test says.
    PermissionStatus* servicePermission = &permission;
    bool typeKeys = false;
};
