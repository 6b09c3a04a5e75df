#include "selectionreader.h"
#include "testkeyboard.h"
#include "waylandclient.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// tessory-wayland-tool: the test's own Wayland client.
//   read-selection [MIME]  writes the clipboard's bytes in MIME (text/plain;charset=utf-8) to standard output;
//                          exit 3 without a selection, 4 when the type is not offered (the offered ones on stderr)
//   attach                 keeps a virtual keyboard on the seat until standard input closes
//   hold-ctrl              holds Control_L down on a virtual keyboard until standard input closes
//   lock-caps              locks Caps Lock on a virtual keyboard until standard input closes
//   type TEXT              types the UTF-8 TEXT on a virtual keyboard (the seat should have a keyboard before
//                          the field's client starts: one that appears later is bound too late for the first keys)
namespace {

std::u32string decodeUtf8(const std::string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? byte : byte & (0x7F >> length);
        for (int k = 1; k < length && i + size_t(k) < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
        out += c;
        i += size_t(length);
    }
    return out;
}

int readSelection(WaylandClient& client, const std::string& mimeType)
{
    SelectionReader reader(client);
    std::string bytes;
    switch (reader.read(mimeType, &bytes)) {
    case SelectionReader::Result::Read:
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
    case SelectionReader::Result::NoProtocol:
        std::fprintf(stderr, "the compositor offers no wlr-data-control\n");
        return 2;
    case SelectionReader::Result::NoSelection:
        std::fprintf(stderr, "no selection\n");
        return 3;
    case SelectionReader::Result::TypeNotOffered:
        std::fprintf(stderr, "%s not offered; offered:", mimeType.c_str());
        for (const std::string& type : reader.offeredTypes())
            std::fprintf(stderr, " %s", type.c_str());
        std::fprintf(stderr, "\n");
        return 4;
    case SelectionReader::Result::Failed:
        break;
    }
    std::fprintf(stderr, "reading the selection failed\n");
    return 1;
}

void waitForEndOfInput()
{
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
}

int attach(WaylandClient& client)
{
    TestKeyboard keyboard(client);
    if (!keyboard.attach()) {
        std::fprintf(stderr, "cannot add a keyboard\n");
        return 1;
    }
    std::printf("attached\n");
    std::fflush(stdout);
    waitForEndOfInput();
    return 0;
}

int holdControl(WaylandClient& client)
{
    TestKeyboard keyboard(client);
    if (!keyboard.holdControl(true)) {
        std::fprintf(stderr, "cannot hold Control\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    waitForEndOfInput();
    return keyboard.holdControl(false) ? 0 : 1;
}

int lockCaps(WaylandClient& client)
{
    TestKeyboard keyboard(client);
    if (!keyboard.lockCaps(true)) {
        std::fprintf(stderr, "cannot lock Caps Lock\n");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    waitForEndOfInput();
    return keyboard.lockCaps(false) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(
            stderr, "usage: tessory-wayland-tool read-selection [MIME] | attach | hold-ctrl | lock-caps | type TEXT\n");
        return 64;
    }
    WaylandClient client;
    if (!client.isConnected()) {
        std::fprintf(stderr, "cannot connect to the Wayland display\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "read-selection")
        return readSelection(client, argc > 2 ? argv[2] : "text/plain;charset=utf-8");
    if (command == "attach")
        return attach(client);
    if (command == "hold-ctrl")
        return holdControl(client);
    if (command == "lock-caps")
        return lockCaps(client);
    if (command == "type" && argc == 3) {
        TestKeyboard keyboard(client);
        return keyboard.type(decodeUtf8(argv[2])) ? 0 : 1;
    }
    std::fprintf(stderr, "unknown command\n");
    return 64;
}
