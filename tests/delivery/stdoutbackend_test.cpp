/*
 * Runs the stdout backend against a temporary file and reads back the bytes, then checks what the
 * factory returns for two input choices. Keyboard and test share one clipboard object, so the
 * paste shortcut writes the text set just before it.
 */
#include "platform/inputbackendfactory.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/stdout/memoryclipboard.h"
#include "platform/stdout/stdoutkeyboardsynthesizer.h"

namespace {

TEST(StdoutBackend, WritesTypedAndPastedTextToItsStream)
{
    std::FILE* stream = std::tmpfile();
    ASSERT_TRUE(stream);
    auto clipboard = std::make_shared<MemoryClipboard>();
    StdoutKeyboardSynthesizer keyboard(clipboard, stream);
    const auto yes = [] { return true; };
    EXPECT_TRUE(keyboard.postCharacter(QStringLiteral("你"), yes));
    EXPECT_TRUE(keyboard.postKey(KeyboardSynthesizer::Key::Tab, yes));
    EXPECT_TRUE(clipboard->setText(QStringLiteral("pasted 👍")));
    EXPECT_TRUE(keyboard.postPasteShortcut(PasteShortcut::ControlV, yes));
    EXPECT_TRUE(keyboard.postKey(KeyboardSynthesizer::Key::Return, yes));
    // The callback refuses, so the call must fail and no x may appear in the bytes compared below.
    EXPECT_FALSE(keyboard.postCharacter(QStringLiteral("x"), [] { return false; }));
    std::rewind(stream);
    char buffer[64] = {};
    const size_t read = std::fread(buffer, 1, sizeof buffer, stream);
    std::fclose(stream);
    // Tab becomes \t and Return becomes \n; the count from fread limits the comparison to what was
    // written.
    EXPECT_EQ(QByteArray(buffer, qsizetype(read)), QStringLiteral("你\tpasted 👍\n").toUtf8());
}

TEST(StdoutBackend, FactoryGrantsStdoutAndRefusesNone)
{
    const InputBackend out = createInputBackend(CommandLineOptions::Input::Stdout);
    EXPECT_TRUE(out.permission->check().granted);
    // Must hold before the next line dereferences the result.
    ASSERT_TRUE(out.frontmost->current());
    EXPECT_FALSE(out.frontmost->current()->isOwn);

    const InputBackend none = createInputBackend(CommandLineOptions::Input::None);
    EXPECT_FALSE(none.permission->check().granted);
    EXPECT_EQ(none.permission->check().input, QStringLiteral("none"));
    EXPECT_FALSE(none.frontmost->current());
}

} // namespace
