#include "delivery/graphemeclusters.h"
#include "platform/wayland/waylandkeyboardsynthesizer.h"
#include "platform/wayland/waylandkeymap.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace {

// The keymap text compiled as the compositor (and through it every client) compiles it.
class CompiledKeymap {
public:
    explicit CompiledKeymap(const WaylandKeymap& keymap)
        : m_context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref)
        , m_keymap(xkb_keymap_new_from_string(m_context.get(), keymap.text().constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                       XKB_KEYMAP_COMPILE_NO_FLAGS),
              &xkb_keymap_unref)
    {
    }
    bool isValid() const { return m_keymap != nullptr; }

    // What the key (an evdev code) types with no modifier down.
    char32_t typed(uint32_t key) const
    {
        const xkb_keysym_t* keysyms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(m_keymap.get(), key + 8, 0, 0, &keysyms) != 1)
            return 0;
        return xkb_keysym_to_utf32(keysyms[0]);
    }
    xkb_keysym_t keysym(uint32_t key) const
    {
        const xkb_keysym_t* keysyms = nullptr;
        return xkb_keymap_key_get_syms_by_level(m_keymap.get(), key + 8, 0, 0, &keysyms) == 1 ? keysyms[0] : 0;
    }
    xkb_keycode_t maxKeycode() const { return xkb_keymap_max_keycode(m_keymap.get()); }
    // The modifier mask a key sets when pressed.
    uint32_t modifiersOf(uint32_t key) const
    {
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(m_keymap.get()), &xkb_state_unref);
        xkb_state_update_key(state.get(), key + 8, XKB_KEY_DOWN);
        return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
    }

private:
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> m_context;
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> m_keymap;
};

// Every code point class a phone sends: ASCII letters, space and symbols (named keysyms), capitals (typed without
// Shift), Latin-1 and Latin Extended (legacy keysyms), CJK and kana, emoji beyond the BMP with skin tone and joiner,
// combining marks, regional indicators.
TEST(WaylandKeymap, EveryCodePointTypesItselfWithNoModifier)
{
    const QString text = QStringLiteral(
        "aZ ~\"<>\\ ÉßÅ żł 日本ひカ 😀👍🏽👨‍👩‍👧 e\u0301\u0323 🇫🇷 \u00a0");
    const QStringList clusters = graphemeClusters(text);
    const WaylandKeymap keymap = WaylandKeymap::forClusters(clusters, 0);
    ASSERT_EQ(keymap.end(), clusters.size());
    const CompiledKeymap compiled(keymap);
    ASSERT_TRUE(compiled.isValid()) << keymap.text().toStdString();

    QList<char32_t> distinct;
    for (const char32_t codePoint : text.toUcs4()) {
        if (!distinct.contains(codePoint))
            distinct.append(codePoint);
    }
    EXPECT_EQ(keymap.codePoints(), distinct) << "exactly the text's code points, each once";
    QSet<uint32_t> keys;
    for (const char32_t codePoint : std::as_const(distinct)) {
        const std::optional<uint32_t> key = keymap.keyFor(codePoint);
        ASSERT_TRUE(key.has_value()) << uint(codePoint);
        keys.insert(*key);
        EXPECT_EQ(compiled.typed(*key), codePoint) << std::hex << uint(codePoint);
    }
    EXPECT_EQ(keys.size(), distinct.size()) << "one key per code point";
}

TEST(WaylandKeymap, FixedKeysAndTheirModifiersAreInEveryKeymap)
{
    const CompiledKeymap empty { WaylandKeymap() };
    const CompiledKeymap full { WaylandKeymap::forClusters(
        QStringList { QStringLiteral("v"), QStringLiteral("x") }, 0) };
    for (const CompiledKeymap* compiled : { &empty, &full }) {
        ASSERT_TRUE(compiled->isValid());
        EXPECT_EQ(compiled->keysym(WaylandKeymap::returnKey), XKB_KEY_Return);
        EXPECT_EQ(compiled->keysym(WaylandKeymap::tabKey), XKB_KEY_Tab);
        EXPECT_EQ(compiled->keysym(WaylandKeymap::insertKey), XKB_KEY_Insert);
        EXPECT_EQ(compiled->keysym(WaylandKeymap::vKey), XKB_KEY_v);
        EXPECT_EQ(compiled->keysym(WaylandKeymap::controlKey), XKB_KEY_Control_L);
        EXPECT_EQ(compiled->keysym(WaylandKeymap::shiftKey), XKB_KEY_Shift_L);
        // The masks sent with the shortcuts mean Control and Shift in this map.
        EXPECT_EQ(compiled->modifiersOf(WaylandKeymap::controlKey), WaylandKeymap::controlMask);
        EXPECT_EQ(compiled->modifiersOf(WaylandKeymap::shiftKey), WaylandKeymap::shiftMask);
    }
}

// A text of many distinct characters with multi-code-point clusters spread through it, cut into keymaps: each keymap
// holds at most the limit, stays within X11's keycodes, holds exactly the code points of its own stretch, and every
// cluster lies wholly inside one stretch.
TEST(WaylandKeymap, ChunksNeverSplitAClusterAndStayWithinX11Keycodes)
{
    QStringList clusters;
    for (int i = 0; i < 700; ++i) {
        clusters.append(QString(QChar(0x4e00 + i)));
        if (i % 23 == 0)
            clusters.append(QStringLiteral("👨‍👩‍👧‍👦"));
        if (i % 31 == 0)
            clusters.append(QString(QChar(u'a' + i % 26)) + QChar(0x0300 + i % 40) + QChar(0x0323));
        if (i % 50 == 0)
            clusters.append(QStringLiteral("\n"));
    }
    for (const int limit : { WaylandKeymap::maxCharacterKeys, 7, 5 }) {
        qsizetype index = 0;
        int keymaps = 0;
        while (index < clusters.size()) {
            const WaylandKeymap keymap = WaylandKeymap::forClusters(clusters, index, limit);
            ASSERT_GT(keymap.end(), index) << "limit " << limit;
            ++keymaps;
            EXPECT_LE(keymap.codePoints().size(), limit);
            QList<char32_t> needed;
            for (qsizetype i = index; i < keymap.end(); ++i) {
                EXPECT_TRUE(keymap.covers(clusters.at(i)));
                if (clusters.at(i) == QLatin1String("\n"))
                    continue;
                for (const char32_t codePoint : clusters.at(i).toUcs4()) {
                    if (!needed.contains(codePoint))
                        needed.append(codePoint);
                }
            }
            EXPECT_EQ(keymap.codePoints(), needed);
            // Stopped only because the next cluster did not fit whole.
            if (keymap.end() < clusters.size()) {
                EXPECT_GT(needed.size() + WaylandKeymap::keysNeeded(clusters.at(keymap.end())), limit);
            }
            if (limit == WaylandKeymap::maxCharacterKeys) {
                const CompiledKeymap compiled(keymap);
                ASSERT_TRUE(compiled.isValid());
                EXPECT_LE(compiled.maxKeycode(), 255u);
                for (const char32_t codePoint : std::as_const(needed))
                    EXPECT_EQ(compiled.typed(*keymap.keyFor(codePoint)), codePoint);
            }
            index = keymap.end();
        }
        EXPECT_GT(keymaps, 1) << "limit " << limit;
    }
}

TEST(WaylandKeymap, LineFeedsAndTabsNeedNoKeyAndAnOversizedClusterIsRefused)
{
    const QStringList breaks { QStringLiteral("\n"), QStringLiteral("\t"), QStringLiteral("\n") };
    const WaylandKeymap keymap = WaylandKeymap::forClusters(breaks, 0);
    EXPECT_EQ(keymap.end(), 3);
    EXPECT_TRUE(keymap.codePoints().isEmpty());

    QString huge = QStringLiteral("a");
    for (int i = 0; i < WaylandKeymap::maxCharacterKeys; ++i)
        huge += QString(QChar(0x0300 + i % 0x70)) + QChar(0x1dc0 + i % 0x40) + QChar(0x20d0 + i % 0x20);
    ASSERT_GT(WaylandKeymap::keysNeeded(huge), WaylandKeymap::maxCharacterKeys);
    const QStringList clusters { QStringLiteral("x"), huge };
    EXPECT_EQ(WaylandKeymap::forClusters(clusters, 1).end(), 1);
    // Nothing could type it; the synthesizer says so up front and the text goes by paste.
    WaylandKeyboardSynthesizer keyboard(nullptr);
    EXPECT_FALSE(keyboard.canTypeAll(clusters));
    EXPECT_TRUE(keyboard.canTypeAll(graphemeClusters(QStringLiteral("日本 😀👍🏽\n"))));
}

} // namespace
