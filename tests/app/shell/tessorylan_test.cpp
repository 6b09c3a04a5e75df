#include "config/paths.h"
#include "delivery/singleinstancelock.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString listening = QStringLiteral("[LocalWS] 监听就绪 :");

class TessoryLan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        port = TestSupport::freeTcpPort();
    }

    QStringList arguments() const
    {
        return { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
            QStringLiteral("--lan-port"), QString::number(port) };
    }

    PhoneRun send(const QString& text, const QString& id, const QString& mode = QStringLiteral("paste"))
    {
        return runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--id"), id,
            QStringLiteral("--mode"), mode, QStringLiteral("send"), text });
    }

    static QString logText()
    {
        return QString::fromUtf8(
            TestSupport::readFile(QDir(Paths::logDirectory()).filePath(QStringLiteral("connection.log"))));
    }

    QTemporaryDir dir;
    quint16 port = 0;
};

TEST_F(TessoryLan, ATextIsTypedOnceAnsweredOnceAndRememberedAcrossRestarts)
{
    const QString text = QStringLiteral("你好，世界！今天下雨了🌧️");
    const QString id = QStringLiteral("E2E-LAN-1");
    {
        TessoryHarness tessory(dir.filePath(QStringLiteral("first")));
        ASSERT_TRUE(tessory.start(arguments()));
        ASSERT_TRUE(tessory.waitForError(listening)) << tessory.errorText().toStdString();
        // The terminal face shows the listener, the phone status and the pairing code.
        EXPECT_TRUE(tessory.waitForError(QStringLiteral("[状态] 手机: 等待手机连接")));
        EXPECT_TRUE(tessory.waitForError(QStringLiteral("[配对]")));
        EXPECT_TRUE(tessory.waitForError(QStringLiteral("端口: %1").arg(port)));

        const PhoneRun first = send(text, id);
        EXPECT_TRUE(first.delivered()) << first.output.toStdString();
        EXPECT_EQ(tessory.outputBytes(), text.toUtf8());

        const PhoneRun repeat = send(text, id);
        EXPECT_TRUE(repeat.delivered()) << repeat.output.toStdString();
        const PhoneRun changed = send(QStringLiteral("别的文字"), id);
        EXPECT_TRUE(changed.failed()) << changed.output.toStdString();
        EXPECT_EQ(tessory.outputBytes(), text.toUtf8());
        EXPECT_EQ(tessory.terminate(), 0);
    }
    {
        TessoryHarness tessory(dir.filePath(QStringLiteral("second")));
        ASSERT_TRUE(tessory.start(arguments()));
        ASSERT_TRUE(tessory.waitForError(listening));
        const PhoneRun again = send(text, id);
        EXPECT_TRUE(again.delivered()) << again.output.toStdString();
        EXPECT_TRUE(tessory.outputBytes().isEmpty());
        EXPECT_EQ(tessory.terminate(), 0);
    }

    // The log has the counts, never the text.
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("[Phone→Mac] 收到 12 字 mode=paste 事件发送权限=true")), 3) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("你好")));
    EXPECT_FALSE(log.contains(QStringLiteral("别的文字")));
}

TEST_F(TessoryLan, ClipboardTextsAndImagesReachNoOutputAndKeyboardTextsDo)
{
    TessoryHarness tessory(dir.filePath(QStringLiteral("modes")));
    ASSERT_TRUE(tessory.start(arguments()));
    ASSERT_TRUE(tessory.waitForError(listening));
    EXPECT_TRUE(send(QStringLiteral("剪贴板"), QStringLiteral("E2E-C"), QStringLiteral("clipboard")).delivered());
    EXPECT_TRUE(send(QStringLiteral("keys\n"), QStringLiteral("E2E-K"), QStringLiteral("keyboard")).delivered());
    EXPECT_EQ(tessory.outputBytes(), QByteArray("keys\n"));

    // An image goes to the clipboard; bytes that are no image are refused. Neither reaches the output.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==");
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath(QStringLiteral("dot.png")), png));
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath(QStringLiteral("notes.txt")), "plain words, not an image"));
    EXPECT_EQ(runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("image"),
                           dir.filePath(QStringLiteral("dot.png")) })
                  .exitCode,
        0);
    runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("image"),
        dir.filePath(QStringLiteral("notes.txt")) });
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[Phone→Mac] 图片已写入系统剪贴板 · %1 字节").arg(png.size())))
        << tessory.errorText().toStdString();
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[Phone→Mac] 图片已拒绝写入系统剪贴板 · 25 字节")));
    EXPECT_EQ(tessory.outputBytes(), QByteArray("keys\n"));
    EXPECT_EQ(tessory.terminate(), 0);
}

TEST_F(TessoryLan, WithoutInputTheGateIsShownAndTextsFail)
{
    TessoryHarness tessory(dir.filePath(QStringLiteral("none")));
    ASSERT_TRUE(tessory.start({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("none"),
        QStringLiteral("--lan-port"), QString::number(port) }));
    ASSERT_TRUE(tessory.waitForError(listening));
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[权限] 此处无法输入文字：没有可用的图形显示")));
    EXPECT_FALSE(tessory.errorText().contains(QStringLiteral("[配对]")));
    EXPECT_TRUE(send(QStringLiteral("x"), QStringLiteral("E2E-N")).failed());
    EXPECT_EQ(tessory.terminate(), 0);
}

// A phone that was waiting for the desktop sends its texts the moment the port opens, possibly before the first
// permission check has answered: they wait for the answer, and every one arrives, in order, once.
TEST_F(TessoryLan, TextsSentTheMomentThePortOpensAllArrive)
{
    constexpr int starts = 4;
    constexpr int texts = 30;
    for (int run = 0; run < starts; ++run) {
        SCOPED_TRACE(run);
        TessoryHarness tessory(dir.filePath(QStringLiteral("early-%1").arg(run)));
        QWebSocket phone;
        QMap<QString, QString> acknowledged;
        QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& message) {
            const QJsonObject data = QJsonDocument::fromJson(message.toUtf8()).object().value(u"data").toObject();
            if (data.contains(u"status"))
                acknowledged.insert(data.value(u"messageId").toString(), data.value(u"status").toString());
        });
        QByteArray expected;
        QObject::connect(&phone, &QWebSocket::connected, [&] {
            // The phone the user allowed before, describing itself first as the phone app does.
            const QJsonObject info { { "version", "1.0" }, { "type", "device_info" }, { "timestamp", 0 },
                { "data",
                    QJsonObject { { "deviceName", TessoryHarness::simulatorName() }, { "manufacturer", "Tessory" },
                        { "model", "simulator" } } } };
            phone.sendTextMessage(QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
            for (int i = 0; i < texts; ++i) {
                const QString text = QStringLiteral("early %1.%2\n").arg(run).arg(i);
                expected += text.toUtf8();
                const QJsonObject message { { "version", "1.0" }, { "type", "text" },
                    { "messageId", QStringLiteral("EARLY-%1-%2").arg(run).arg(i) }, { "timestamp", 0 },
                    { "data", QJsonObject { { "text", text }, { "mode", "keyboard" } } } };
                phone.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
            }
        });
        ASSERT_TRUE(tessory.start(arguments()));
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                if (phone.state() == QAbstractSocket::UnconnectedState)
                    phone.open(url);
                return phone.state() == QAbstractSocket::ConnectedState;
            },
            15000));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return acknowledged.size() == texts; }, 30000))
            << acknowledged.size() << " acknowledged\n"
            << tessory.errorText().toStdString();
        EXPECT_EQ(acknowledged.values().count(QStringLiteral("delivered")), texts);
        EXPECT_EQ(tessory.outputBytes(), expected);
        EXPECT_FALSE(tessory.errorText().contains(QStringLiteral("无合成按键权限")));
        EXPECT_EQ(tessory.terminate(), 0);
        // For the record: how many came before the answer (the log line says the permission was not yet granted).
        std::printf("[ early ] start %d: %lld of %d texts arrived before the permission answer\n", run,
            qlonglong(tessory.errorText().count(QStringLiteral("事件发送权限=false"))), texts);
    }
}

// A small tmpfs of the test's own as the data folder, filled up and emptied again while tessory runs.
class SmallDisk {
public:
    explicit SmallDisk(const QString& path)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                        { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                            QStringLiteral("size=1m,mode=0700"), QStringLiteral("tmpfs"), path })
            == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), { m_path });
    }
    bool isMounted() const { return m_mounted; }
    // Writes a file until the file system says it is full.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(filler_path()).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'x');
        while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) { }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    bool empty() { return QFile::remove(filler_path()); }

private:
    QString filler_path() const { return m_path + QStringLiteral("/filler"); }
    QString m_path;
    bool m_mounted = false;
};

// The disk that holds the receipts fills up and empties again while tessory runs: texts before, during and after,
// each typed at most once, the status saying what is wrong and clearing by itself, no reset suggested, and a restart
// that answers every id as the phone was told.
TEST_F(TessoryLan, AFullDiskRefusesTextsWithIdsUntilSpaceReturnsThenRecoversByItself)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    SmallDisk disk(dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(disk.isMounted());
    QProcessEnvironment env = TessoryHarness::environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    // Ids long enough that every record needs pages of its own: tmpfs hands out whole pages, and a record that fits
    // in the last one's free end would get through a full disk.
    const auto id = [](const char* name) {
        QString padded = QString::fromLatin1(name);
        for (int i = 0; i < 120; ++i)
            padded += QStringLiteral("a\u0301\u0302\u0303\u0304\u0305\u0306");
        return padded;
    };
    const QString unwritable
        = QStringLiteral("[状态] 送达记录: 送达记录暂时无法写入（无法写入：No space left on device）");
    const QString healthy = QStringLiteral("[状态] 送达记录: 正常");

    TessoryHarness tessory(dir.filePath(QStringLiteral("full")));
    tessory.setEnvironment(env);
    ASSERT_TRUE(tessory.start(arguments()));
    ASSERT_TRUE(tessory.waitForError(listening)) << tessory.errorText().toStdString();
    EXPECT_TRUE(send(QStringLiteral("before\n"), id("b"), QStringLiteral("keyboard")).delivered());

    ASSERT_TRUE(disk.fill());
    EXPECT_TRUE(send(QStringLiteral("during\n"), id("d"), QStringLiteral("keyboard")).failed());
    EXPECT_TRUE(tessory.waitForError(unwritable)) << tessory.errorText().toStdString();
    EXPECT_TRUE(send(QStringLiteral("during 2\n"), id("e"), QStringLiteral("keyboard")).failed());
    // Known ids are answered from memory, texts without an id still go out.
    EXPECT_TRUE(send(QStringLiteral("before\n"), id("b"), QStringLiteral("keyboard")).delivered());
    EXPECT_EQ(
        runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--no-id"), QStringLiteral("--mode"),
                     QStringLiteral("keyboard"), QStringLiteral("send"), QStringLiteral("no id\n") })
            .exitCode,
        0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return tessory.outputBytes().endsWith("no id\n"); }));

    ASSERT_TRUE(disk.empty());
    EXPECT_TRUE(send(QStringLiteral("after\n"), id("a"), QStringLiteral("keyboard")).delivered());
    EXPECT_TRUE(tessory.waitForError(healthy)) << tessory.errorText().toStdString();
    EXPECT_TRUE(send(QStringLiteral("during\n"), id("d"), QStringLiteral("keyboard")).failed());
    EXPECT_TRUE(send(QStringLiteral("before\n"), id("b"), QStringLiteral("keyboard")).delivered());
    EXPECT_EQ(tessory.outputBytes(), QByteArray("before\nno id\nafter\n"));
    EXPECT_EQ(tessory.errorText().count(QStringLiteral("送达记录无法写入")), 1);
    EXPECT_EQ(tessory.errorText().count(QStringLiteral("送达记录已恢复写入")), 1);
    EXPECT_FALSE(tessory.errorText().contains(QStringLiteral("--reset-receipts")));
    EXPECT_EQ(tessory.terminate(), 0);

    TessoryHarness again(dir.filePath(QStringLiteral("again")));
    again.setEnvironment(env);
    ASSERT_TRUE(again.start(arguments()));
    ASSERT_TRUE(again.waitForError(listening)) << again.errorText().toStdString();
    EXPECT_TRUE(send(QStringLiteral("before\n"), id("b"), QStringLiteral("keyboard")).delivered());
    EXPECT_TRUE(send(QStringLiteral("after\n"), id("a"), QStringLiteral("keyboard")).delivered());
    EXPECT_TRUE(send(QStringLiteral("during\n"), id("d"), QStringLiteral("keyboard")).failed());
    EXPECT_TRUE(again.outputBytes().isEmpty());
    EXPECT_EQ(again.terminate(), 0);
}

// The restart hand-off (SIGUSR2, as the permission gate's restart button) between real processes.
class TessoryRestart : public TessoryLan {
protected:
    void TearDown() override
    {
        // Whatever instance took over must not outlive the test.
        const pid_t holder = singleInstanceLockHolder();
        if (holder > 0)
            terminateForeignProcess(holder);
    }
    static bool holds(qint64 pid)
    {
        return TestSupport::waitUntil([pid] { return singleInstanceLockHolder() == pid; }, 15000);
    }
    static QString markerPath()
    {
        return QDir(Paths::configDirectory()).filePath(QStringLiteral("accessibility-restart.pending"));
    }
};

TEST_F(TessoryRestart, TheNewInstanceTakesOverAndTheOldOneQuits)
{
    TessoryHarness old(dir.filePath(QStringLiteral("old")));
    ASSERT_TRUE(old.start(arguments()));
    ASSERT_TRUE(old.waitForError(listening));
    ASSERT_TRUE(holds(old.pid()));

    ::kill(pid_t(old.pid()), SIGUSR2);
    ASSERT_TRUE(old.waitForExit());
    EXPECT_EQ(old.exitCode(), 0);
    const QString log = old.errorText();
    EXPECT_TRUE(log.contains(QStringLiteral("[权限] 新实例完成启动 · PID "))) << log.toStdString();

    const pid_t successor = singleInstanceLockHolder();
    ASSERT_GT(successor, 0);
    EXPECT_NE(successor, old.pid());
    // The successor found the permission and removed the marker; it serves the same port.
    EXPECT_TRUE(TestSupport::waitUntil([] { return !QFile::exists(markerPath()); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return old.errorText().count(listening) >= 2; }));
    EXPECT_TRUE(send(QStringLiteral("接力"), QStringLiteral("E2E-R1")).delivered());
    // The successor answers the phone commands: the old one, going, left its socket alone.
    QProcess list;
    list.setProcessEnvironment(TessoryHarness::environment());
    list.start(TessoryHarness::program(), { QStringLiteral("--list-phones") });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return list.state() == QProcess::NotRunning; }));
    EXPECT_EQ(list.exitCode(), 0) << list.readAllStandardError().toStdString();
    EXPECT_TRUE(list.readAllStandardOutput().startsWith("已信任  tessory-phone"));
    EXPECT_TRUE(terminateForeignProcess(successor));
    // Its threads may still be ending for a moment after its main thread is gone.
    EXPECT_TRUE(TestSupport::waitUntil([] { return singleInstanceLockHolder() == 0; }));
}

TEST_F(TessoryRestart, ASuccessorThatExitsAtOnceGivesEverythingBack)
{
    // A copy of the binary that is replaced, after it started, by one that exits at once: a broken upgrade.
    const QString copy = dir.filePath(QStringLiteral("bin/tessory"));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    ASSERT_TRUE(QFile::copy(TessoryHarness::program(), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(TessoryHarness::program())));
    TessoryHarness old(dir.filePath(QStringLiteral("old")), copy);
    ASSERT_TRUE(old.start(arguments()));
    ASSERT_TRUE(old.waitForError(listening));
    ASSERT_TRUE(holds(old.pid()));

    const QString broken = dir.filePath(QStringLiteral("bin/broken"));
    ASSERT_TRUE(TestSupport::writeFile(broken, "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(QFile::setPermissions(broken, QFile::permissions(copy)));
    ASSERT_EQ(::rename(QFile::encodeName(broken).constData(), QFile::encodeName(copy).constData()), 0);

    ::kill(pid_t(old.pid()), SIGUSR2);
    ASSERT_TRUE(old.waitForError(QStringLiteral("[权限] 重启失败，已恢复当前实例 · 返回 PID ")))
        << old.errorText().toStdString();
    EXPECT_TRUE(old.isRunning());
    EXPECT_TRUE(holds(old.pid()));
    EXPECT_TRUE(old.waitForError(listening, 2));
    EXPECT_TRUE(send(QStringLiteral("还在"), QStringLiteral("E2E-R2")).delivered());
    EXPECT_EQ(old.outputBytes(), QStringLiteral("还在").toUtf8());
    EXPECT_EQ(old.terminate(), 0);
}

} // namespace
