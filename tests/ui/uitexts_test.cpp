#include "app/model/phoneidentity.h"
#include "ui/connectionface.h"
#include "ui/isolatedtext.h"
#include "ui/permissiongatetexts.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionFace, ConnectedWinsThenWithheldCodeThenConnecting)
{
    const QString noNetwork = QStringLiteral("未检测到可用网络");
    const QString portOverlay = QStringLiteral("局域网端口 8888 不可用\n\n配对码暂不显示");
    const QString listening = QStringLiteral("✓ 监听成功 - 端口 8888（绑定所有接口）");
    const QString taken
        = QStringLiteral("✗ 监听失败: 端口 8888 已被其他程序占用，可用 --lan-port 指定其他端口（每 5 秒重试）");
    struct Case {
        QString status;
        QString overlay;
        QString listen;
        ConnectionFace::Face face;
    };
    const Case cases[] = {
        { QStringLiteral("未连接"), {}, {}, ConnectionFace::Waiting },
        { QStringLiteral("等待手机连接"), {}, listening, ConnectionFace::Waiting },
        { QStringLiteral("连接中"), {}, listening, ConnectionFace::Connecting },
        { QStringLiteral("已连接"), {}, listening, ConnectionFace::Connected },
        { QStringLiteral("已连接（云端中继）"), portOverlay, taken, ConnectionFace::Connected },
        { QStringLiteral("已连接到 Pixel (Pixel 8 · Google)"), noNetwork, listening, ConnectionFace::Connected },
        { QStringLiteral("未连接"), noNetwork, listening, ConnectionFace::NoNetwork },
        { QStringLiteral("连接中"), noNetwork, {}, ConnectionFace::NoNetwork },
        // The port is held by another program: no network advice, whatever the phone's status.
        { QStringLiteral("未连接"), portOverlay, taken, ConnectionFace::LanUnavailable },
        { QStringLiteral("连接中"), portOverlay, QStringLiteral("✗ 监听失败: 权限不足"),
            ConnectionFace::LanUnavailable },
        // Only the start of the text counts.
        { QStringLiteral("未已连接"), {}, {}, ConnectionFace::Waiting },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionFace::from(c.status, c.overlay, c.listen), c.face)
            << c.status.toStdString() << " / " << c.listen.toStdString();
        // Paused input is said whatever else is true; then a phone waiting for the user's yes.
        EXPECT_EQ(ConnectionFace::from(c.status, c.overlay, c.listen, true), ConnectionFace::Paused);
        EXPECT_EQ(ConnectionFace::from(c.status, c.overlay, c.listen, true, true), ConnectionFace::Paused);
        EXPECT_EQ(
            ConnectionFace::from(c.status, c.overlay, c.listen, false, true), ConnectionFace::AwaitingApproval);
    }
}

TEST(PermissionGateTexts, ExplanationSaysWhatThisDesktopLacks)
{
    struct Case {
        const char* name;
        DesktopInputFacts facts;
        QString says;
    };
    const auto facts
        = [](bool checked, const char* input, const char* display, bool reachable, bool xtest, bool wayland) {
              return DesktopInputFacts { checked, QString::fromUtf8(input), QString::fromUtf8(display), reachable,
                  xtest, wayland };
          };
    const Case cases[] = {
        { "not yet checked", facts(false, "", "", false, false, false), QStringLiteral("正在检查") },
        { "no display", facts(true, "x11", ":7", false, false, false),
            QStringLiteral("无法连接 X11 显示（:7）。请在图形桌面中启动Tessory") },
        { "no DISPLAY at all", facts(true, "x11", "", false, false, false), QStringLiteral("（未设置 DISPLAY）") },
        { "wayland without xwayland", facts(true, "x11", "", false, false, true),
            QStringLiteral("当前是 Wayland 会话，只有 X11 窗口能接收文字，但找不到 XWayland 显示") },
        { "no xtest", facts(true, "x11", ":7", true, false, false),
            QStringLiteral("X11 显示（:7）没有 XTEST 扩展。请换用启用了 XTEST 的 X 服务器") },
        { "typing switched off", facts(true, "none", ":7", true, true, false),
            QStringLiteral("没有选用 X11 输入（input=none）") },
    };
    for (const Case& c : cases) {
        const QString text = PermissionGateTexts::explanation(false, c.facts);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Tessory需要通过 X11 的 XTEST 扩展模拟键盘"))) << c.name;
        EXPECT_TRUE(text.contains(c.says)) << c.name << ": " << text.toStdString();
    }
    // Asking for a restart says nothing about the display.
    EXPECT_EQ(PermissionGateTexts::explanation(true, facts(true, "x11", ":7", true, true, false)),
        QStringLiteral("键盘输入权限已开启。请重启Tessory，权限生效后才会显示配对二维码。"));
}

// Each field of a phone's description is set apart, the words stay the model's, and no field can close an isolate
// early or open one that leaks into what follows.
TEST(IsolatedText, EachFieldOfAPhoneKeepsItsOwnDirection)
{
    const QChar open(0x2068);
    const QChar close(0x2069);
    struct Case {
        const char* name;
        PhoneIdentity identity;
        int isolates;
    };
    const Case cases[] = {
        { "all fields", { QStringLiteral("小米 13"), QStringLiteral("Xiaomi"), QStringLiteral("2211133C") }, 3 },
        { "right to left beside each other", { QStringLiteral("هاتف"), QStringLiteral("שלום"), {} }, 2 },
        { "nothing said", {}, 1 },
        { "a forged isolate and override", { QStringLiteral("a\u2069b\u202Ec"), {}, QStringLiteral("\u2066x") }, 2 },
        // A model of blanks alone is left out by the model: the whole text, as it words it.
        { "blank model", { QStringLiteral("Pixel"), {}, QStringLiteral(" \t ") }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = IsolatedText::phone(c.identity);
        EXPECT_EQ(IsolatedText::plain(text), c.identity.displayText());
        EXPECT_EQ(text.count(open), c.isolates);
        EXPECT_EQ(text.count(close), c.isolates);
        // Balanced at every point: each field closes what it opened.
        int depth = 0;
        for (QChar ch : text) {
            depth += ch == open ? 1 : (ch == close ? -1 : 0);
            EXPECT_GE(depth, 0);
            EXPECT_LE(depth, 1);
        }
        EXPECT_EQ(depth, 0);
    }
}

} // namespace
