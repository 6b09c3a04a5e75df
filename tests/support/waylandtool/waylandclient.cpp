/*
 * Connects to the compositor and picks the globals the tool needs out of those the registry
 * announces; the constructor's roundtrip makes global() run for them before the constructor
 * returns.
 */
#include "waylandclient.h"

#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/wlr-data-control-unstable-v1-client-protocol.h"

#include <cstring>

WaylandClient::WaylandClient()
    : m_display(wl_display_connect(nullptr))
{
    // With no compositor the object stays empty: isConnected() is false, and the destructor stops
    // at the same check.
    if (!m_display)
        return;
    static const wl_registry_listener listener { &WaylandClient::global, &WaylandClient::globalRemove };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    wl_display_roundtrip(m_display);
}

WaylandClient::~WaylandClient()
{
    if (!m_display)
        return;
    // Proxies go before the display they belong to; a global that was not announced is still null
    // here.
    if (m_dataControl)
        zwlr_data_control_manager_v1_destroy(m_dataControl);
    if (m_virtualKeyboard)
        zwp_virtual_keyboard_manager_v1_destroy(m_virtualKeyboard);
    if (m_seat)
        wl_seat_destroy(m_seat);
    wl_registry_destroy(m_registry);
    // Sends the requests still queued and waits until the compositor has processed them, before
    // the connection goes.
    wl_display_roundtrip(m_display);
    wl_display_disconnect(m_display);
}

void WaylandClient::global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<WaylandClient*>(data);
    // The first seat announced is kept; a second would overwrite the pointer and leak the first
    // proxy.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        self->m_dataControl = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        self->m_virtualKeyboard = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    (void)version;
}
