/*
 * Owns one Wayland connection and the proxies bound on it, and lends them out as raw pointers that
 * die with this object.
 */
#pragma once

#include <wayland-client.h>

struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

// One connection to the compositor named by WAYLAND_DISPLAY and the globals the test tool uses.
class WaylandClient {
public:
    WaylandClient();
    ~WaylandClient();
    WaylandClient(const WaylandClient&) = delete;
    WaylandClient& operator=(const WaylandClient&) = delete;

    bool isConnected() const { return m_display != nullptr; }
    wl_display* display() const { return m_display; }
    wl_seat* seat() const { return m_seat; }
    zwlr_data_control_manager_v1* dataControl() const { return m_dataControl; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboard() const { return m_virtualKeyboard; }
    // Needs isConnected(); a negative result from libwayland means the roundtrip failed.
    bool roundtrip() const { return wl_display_roundtrip(m_display) >= 0; }

private:
    // Static because the listener is a C table of function pointers; data carries the object.
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void globalRemove(void*, wl_registry*, uint32_t) { }

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    // This and the two below stay null if the compositor does not announce the matching global.
    wl_seat* m_seat = nullptr;
    zwlr_data_control_manager_v1* m_dataControl = nullptr;
    zwp_virtual_keyboard_manager_v1* m_virtualKeyboard = nullptr;
};
