#include "app/shell/tessoryharness.h"
#include "mixedtext.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The real tessory in a headless sway session, choosing its backend by itself, with texts from tessory-phone over
// the LAN: typed and pasted into a Qt Wayland field and a Qt X11 field under Xwayland, with and without the user
// holding Ctrl or having Caps Lock on, and left on the clipboard, where the test's own data-control client reads it.
// What arrives must be the sent text byte for byte, and every message id is acknowledged exactly once.
enum class Held { Nothing, Ctrl, CapsLock };

struct Row {
    const char* name;
    const char* platform; // the field's Qt platform: wayland, or xcb under Xwayland
    const char* mode; // keyboard types, paste pastes, clipboard only sets the clipboard
    Held held;
    // Instead of the probe field: a terminal (program and arguments, up to its command) running cat.
    const char* terminal = nullptr;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

QString buildProgram(const char* relative)
{
    return TestSupport::buildPath(QString::fromLatin1(relative));
}

int acknowledgements(const QString& phoneOutput, const QString& id)
{
    int count = 0;
    for (const QString& line : phoneOutput.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject message = QJsonDocument::fromJson(line.toUtf8()).object();
        count += message.value(QStringLiteral("type")).toString() == QStringLiteral("delivery_ack")
            && message.value(QStringLiteral("data")).toObject().value(QStringLiteral("messageId")).toString() == id;
    }
    return count;
}

class TessoryWaylandTest : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        session = new SwaySession;
        ASSERT_TRUE(session->start()) << session->errorString().toStdString();
        logs = new QTemporaryDir;
        port = TestSupport::freeTcpPort();
        tessory = new TessoryHarness(logs->filePath(QStringLiteral("tessory")),
            session->reachableProgram(buildProgram("src/app/shell/tessory")));
        tessory->setPreparation([](QProcess& process) { session->prepare(process); });
        ASSERT_TRUE(tessory->start({ QStringLiteral("--lan-port"), QString::number(port) }));
        ASSERT_TRUE(tessory->waitForError(QStringLiteral("[LocalWS] 监听就绪 :")))
            << tessory->errorText().toStdString();
        // Nothing forces the backend: in a Wayland session that offers a virtual keyboard it must be chosen.
        ASSERT_TRUE(tessory->waitForError(QStringLiteral("[权限] 事件发送权限=已授权")))
            << tessory->errorText().toStdString();
        ASSERT_TRUE(tessory->errorText().contains(QStringLiteral(" input=wayland")))
            << tessory->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        if (tessory) {
            EXPECT_EQ(tessory->terminate(), 0) << tessory->errorText().toStdString();
        }
        delete tessory;
        tessory = nullptr;
        delete logs;
        logs = nullptr;
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(tessory && tessory->isRunning()) << (tessory ? tessory->errorText().toStdString() : "");
    }

    // A terminal whose shell copies what arrives into `output`, focused by sway; it is ready once cat runs.
    QProcess* focusedTerminal(const Row& row, const QString& output)
    {
        QStringList arguments = QString::fromLatin1(row.terminal).split(u' ');
        const QString program = arguments.takeFirst();
        arguments << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral("stty -echo; exec cat > '%1'").arg(output);
        QProcess* terminal = session->launch(program, arguments);
        if (!terminal || !session->focus(terminal->processId()))
            return nullptr;
        return TestSupport::waitUntil([&] { return QFile::exists(output); }) ? terminal : nullptr;
    }

    // A probe field of the row's platform, with the keyboard focus given by sway as a click would.
    QProcess* focusedField(const Row& row, const QString& output)
    {
        if (row.terminal)
            return focusedTerminal(row, output);
        QProcessEnvironment env = session->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(row.platform));
        QProcess* probe = session->launch(session->reachableProgram(buildProgram("tests/delivery/tessory_probe")),
            { QStringLiteral("--output"), output }, env);
        if (!probe || !session->focus(probe->processId()))
            return nullptr;
        QByteArray said;
        const bool focused = TestSupport::waitUntil([&] {
            said += probe->readAllStandardOutput();
            return said.contains("focused");
        });
        return focused ? probe : nullptr;
    }

    // Holds Control_L or locks Caps Lock on a keyboard of the test's own, as the user would, until released.
    QProcess* hold(Held held)
    {
        const bool ctrl = held == Held::Ctrl;
        QProcess* holder
            = session->launch(session->reachableProgram(buildProgram("tests/support/tessory_wayland_tool")),
                { ctrl ? QStringLiteral("hold-ctrl") : QStringLiteral("lock-caps") });
        const QByteArray answer = ctrl ? "held" : "locked";
        QByteArray said;
        const bool done = holder && TestSupport::waitUntil([&] {
            said += holder->readAllStandardOutput();
            return said.contains(answer) || holder->state() == QProcess::NotRunning;
        }) && said.contains(answer);
        return done ? holder : nullptr;
    }

    static bool release(QProcess* holder)
    {
        holder->closeWriteChannel();
        return TestSupport::waitUntil([&] { return holder->state() == QProcess::NotRunning; })
            && holder->exitCode() == 0;
    }

    PhoneRun send(const Row& row, const QString& id, const QString& text)
    {
        return runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--mode"),
                            QString::fromLatin1(row.mode), QStringLiteral("--id"), id, QStringLiteral("--timeout"),
                            QStringLiteral("60"), QStringLiteral("send"), text },
            90000);
    }

    // Read through data-control as UTF-8 text, the type tessory must offer explicitly.
    static ::testing::AssertionResult clipboardHolds(const QString& text)
    {
        const QString tool = session->reachableProgram(buildProgram("tests/support/tessory_wayland_tool"));
        SwaySession::Run read;
        if (TestSupport::waitUntil([&] {
                read = session->run(tool, { QStringLiteral("read-selection") });
                return read.exitCode == 0 && read.output == text.toUtf8();
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "exit " << read.exitCode << ": " << read.error.toStdString()
                                             << TestSupport::firstDifference(read.output, text.toUtf8()).toStdString();
    }

    static SwaySession* session;
    static TessoryHarness* tessory;
    static QTemporaryDir* logs;
    static quint16 port;
};

SwaySession* TessoryWaylandTest::session = nullptr;
TessoryHarness* TessoryWaylandTest::tessory = nullptr;
QTemporaryDir* TessoryWaylandTest::logs = nullptr;
quint16 TessoryWaylandTest::port = 0;

TEST_P(TessoryWaylandTest, TheMixedTextArrivesByteForByte)
{
    const Row row = GetParam();
    const QString output = session->workDirectory() + QStringLiteral("/%1.txt").arg(QString::fromLatin1(row.name));
    // Whatever fails, the field goes and Ctrl or Caps Lock comes off before the next row.
    struct Clients {
        QProcess* field = nullptr;
        QProcess* holder = nullptr;
        ~Clients()
        {
            if (holder)
                release(holder);
            if (field) {
                field->kill();
                field->waitForFinished(5000);
            }
        }
    } clients;
    if (row.terminal) {
        const QString program = QString::fromLatin1(row.terminal).section(u' ', 0, 0);
        if (QStandardPaths::findExecutable(program).isEmpty())
            GTEST_SKIP() << program.toStdString() << " is not installed (scripts/install-deps.sh test)";
    }
    clients.field = focusedField(row, output);
    ASSERT_NE(clients.field, nullptr) << session->logText().toStdString();
    if (row.held != Held::Nothing) {
        clients.holder = hold(row.held);
        ASSERT_NE(clients.holder, nullptr);
    }

    // Past one keymap's worth of characters, with every kind of character a phone sends, over several lines. A
    // terminal's cat passes on whole lines.
    QString text = mixedText(300);
    if (row.terminal && !text.endsWith(u'\n'))
        text += u'\n';
    const QString id = QStringLiteral("wayland-%1").arg(QString::fromLatin1(row.name));
    const PhoneRun run = send(row, id, text);
    ASSERT_TRUE(run.delivered()) << run.output.toStdString() << tessory->errorText().toStdString();
    EXPECT_EQ(acknowledgements(run.output, id), 1) << run.output.toStdString();

    const bool clipboardOnly = QLatin1String(row.mode) == QLatin1String("clipboard");
    if (clipboardOnly) {
        EXPECT_TRUE(clipboardHolds(text));
    } else {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == text.toUtf8(); }))
            << TestSupport::firstDifference(TestSupport::readFile(output), text.toUtf8()).toStdString();
    }

    // The same id again is acknowledged once more but delivered no second time: the next text follows the first
    // directly, with nothing in between.
    const PhoneRun again = send(row, id, text);
    EXPECT_TRUE(again.delivered()) << again.output.toStdString();
    EXPECT_EQ(acknowledgements(again.output, id), 1) << again.output.toStdString();
    const QString next = QStringLiteral("✓ 下一条\n");
    const PhoneRun nextRun = send(row, id + QStringLiteral("-next"), next);
    ASSERT_TRUE(nextRun.delivered()) << nextRun.output.toStdString() << tessory->errorText().toStdString();

    if (clipboardOnly) {
        // The last text holds the clipboard; the field never received a key.
        EXPECT_TRUE(clipboardHolds(next));
        EXPECT_EQ(TestSupport::readFile(output), QByteArray());
    } else {
        const QByteArray expected = (text + next).toUtf8();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == expected; }))
            << TestSupport::firstDifference(TestSupport::readFile(output), expected).toStdString();
    }
    if (clients.holder) {
        EXPECT_TRUE(release(clients.holder));
        clients.holder = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TessoryWaylandTest,
    ::testing::Values(Row { "TypedIntoQtWayland", "wayland", "keyboard", Held::Nothing },
        Row { "PastedIntoQtWayland", "wayland", "paste", Held::Nothing },
        Row { "TypedIntoQtX11", "xcb", "keyboard", Held::Nothing },
        Row { "PastedIntoQtX11", "xcb", "paste", Held::Nothing },
        Row { "TypedIntoQtWaylandWithCtrlHeld", "wayland", "keyboard", Held::Ctrl },
        Row { "PastedIntoQtWaylandWithCtrlHeld", "wayland", "paste", Held::Ctrl },
        Row { "TypedIntoQtX11WithCtrlHeld", "xcb", "keyboard", Held::Ctrl },
        Row { "PastedIntoQtX11WithCtrlHeld", "xcb", "paste", Held::Ctrl },
        Row { "TypedIntoQtWaylandWithCapsLock", "wayland", "keyboard", Held::CapsLock },
        Row { "TypedIntoQtX11WithCapsLock", "xcb", "keyboard", Held::CapsLock },
        Row { "PastedIntoQtX11WithCapsLock", "xcb", "paste", Held::CapsLock },
        Row { "LeftOnTheClipboardBesideQtWayland", "wayland", "clipboard", Held::Nothing },
        // Terminals started with names of their own still get their own paste keys (Ctrl+V would be a literal
        // control character there).
        Row { "PastedIntoFootWithItsOwnAppId", "wayland", "paste", Held::Nothing, "foot --app-id=scratch" },
        Row { "PastedIntoXtermWithItsOwnClassAndName", "xcb", "paste", Held::Nothing,
            "xterm -class Scratch -name scratch -u8 -e" },
        Row {
            "PastedIntoAlacrittyWithItsOwnClass", "wayland", "paste", Held::Nothing, "alacritty --class dropdown -e" },
        Row { "PastedIntoKittyWithItsOwnClass", "wayland", "paste", Held::Nothing, "kitty --class dropdown" }),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
