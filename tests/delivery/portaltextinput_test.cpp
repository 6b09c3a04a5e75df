/*
 * Delivers texts through a keyboard that can type only part of what phones send. The choice
 * between typing and pasting is made for the text as a whole, before the first key: either each
 * cluster is typed, or the keyboard gets a single paste. The fixture's fake keyboard and clipboard
 * record which way was taken.
 */
#include "deliveryfixture.h"

namespace {

using Service = std::unique_ptr<TextInputService>;

const std::optional<TextOptions> noOptions;
// The third field asks for Enter after the text; the first two stay unset.
const std::optional<TextOptions> withEnter = TextOptions { {}, {}, true };

// A keyboard that reaches only the keys of one layout (the portal's): it types ASCII and nothing else.
class PortalTextInputTest : public DeliveryFixture {
protected:
    PortalTextInputTest()
    {
        // With this setting on, a text sent in paste mode is typed if the keyboard can type it.
        typeKeys = true;
        // Gets all clusters at once, and one beyond 0x7e rejects the list: in "Grüße" the ü is
        // 0xfc, so not even the G is typed.
        keyboard->typable = [](const QStringList& clusters) {
            for (const QString& cluster : clusters) {
                if (cluster.size() != 1 || cluster.at(0).unicode() > 0x7e)
                    return false;
            }
            return true;
        };
    }
};

struct Case {
    const char* name;
    QString text;
    QString mode;
    std::optional<TextOptions> options;
    QStringList events;
    QString clipboard;
};

TEST_F(PortalTextInputTest, ATypedTextTheKeyboardCannotTypeIsPastedWhole)
{
    const QList<Case> cases {
        { "a layout text is typed", QStringLiteral("Hi"), QStringLiteral("paste"), noOptions,
            { QStringLiteral("char:H"), QStringLiteral("char:i") }, {} },
        { "one character off the layout sends the whole text by paste", QStringLiteral("Grüße"),
            QStringLiteral("paste"), noOptions, { QStringLiteral("paste") }, QStringLiteral("Grüße") },
        { "keyboard mode too", QStringLiteral("日本"), QStringLiteral("keyboard"), noOptions,
            { QStringLiteral("paste") }, QStringLiteral("日本") },
        { "Enter still follows the paste", QStringLiteral("😀 ok"), QStringLiteral("paste"), withEnter,
            { QStringLiteral("paste"), QStringLiteral("key:Return") }, QStringLiteral("😀 ok") },
        { "clipboard mode only leaves it there", QStringLiteral("Ω"), QStringLiteral("clipboard"), noOptions, {},
            QStringLiteral("Ω") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service service = makeService();
        // Keyboard and clipboard outlive the service made for each case, so the previous case's
        // traces must go.
        keyboard->events.clear();
        clipboard->text.clear();
        Outcomes outcomes;
        service->deliver(c.text, c.mode, c.options, {}, outcomes.add());
        ASSERT_TRUE(runToIdle(*service));
        EXPECT_EQ(outcomes.results, QList<bool> { true });
        EXPECT_EQ(keyboard->events, c.events);
        EXPECT_EQ(clipboard->text, c.clipboard);
    }
}

TEST_F(PortalTextInputTest, AClipboardThatRefusesNeverLeadsToAPartlyTypedText)
{
    Service service = makeService();
    clipboard->refuseText = true;
    Outcomes outcomes;
    // The first four characters could be typed. With the paste refused, the text must fail without
    // any of them sent.
    service->deliver(QStringLiteral("abc ü"), QStringLiteral("paste"), noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, QList<bool> { false });
    EXPECT_TRUE(keyboard->events.isEmpty());
}

} // namespace
