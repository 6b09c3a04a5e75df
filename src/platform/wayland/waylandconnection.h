#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QSocketNotifier;
struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;

// What the connection knows, readable from any thread (the permission check runs off the main thread).
struct WaylandConnectionState {
    std::atomic<bool> connected { false };
    std::atomic<bool> lost { false };
    std::atomic<bool> hasSeat { false };
    std::atomic<bool> hasVirtualKeyboardManager { false };
    std::atomic<bool> hasDataControl { false };
    std::atomic<bool> keyboardCreated { false };
};

// This process's own connection to the compositor, separate from the one Qt's windows use, with the globals the
// input backend binds. Events are dispatched on the main thread from the event loop; sync() waits for the
// compositor in place. A lost connection is logged once and leaves every global unusable. Main thread only.
class WaylandConnection final : public QObject {
    Q_OBJECT
public:
    static constexpr int syncTimeoutMs = 2000;

    // Connects to `displayName` (empty: WAYLAND_DISPLAY) and reads the globals.
    explicit WaylandConnection(const QString& displayName = {}, QObject* parent = nullptr);
    ~WaylandConnection() override;

    bool isUsable() const { return m_display && !m_state->lost; }
    QString displayName() const { return m_displayName; }
    std::shared_ptr<WaylandConnectionState> state() const { return m_state; }

    wl_display* display() const { return m_display; }
    wl_seat* seat() const { return m_seat; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboardManager() const { return m_virtualKeyboardManager; }
    zwlr_data_control_manager_v1* dataControlManager() const { return m_dataControlManager; }
    uint32_t dataControlVersion() const { return m_dataControlVersion; }

    // Sends what is queued and waits until the compositor has handled it, dispatching events meanwhile; false
    // when the connection failed or the compositor did not answer in time.
    bool sync(int timeoutMs = syncTimeoutMs);
    // Sends what is queued without waiting.
    bool flush();
    // Reads and dispatches whatever has arrived, waiting at most timeoutMs for something to arrive, and also
    // waiting for `extraFd` to become readable when given: true when extraFd is readable.
    bool pump(int timeoutMs, int extraFd = -1);

    // Whether a compositor answers at all (WAYLAND_DISPLAY, or the given name).
    static bool canConnect(const QString& displayName = {});
    // Connects briefly and says whether the compositor offers a virtual keyboard to its clients.
    static bool compositorOffersVirtualKeyboard(const QString& displayName = {});

Q_SIGNALS:
    void lost();

private:
    static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    void dispatchIncoming();
    bool checkError();

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    uint32_t m_seatName = 0;
    zwp_virtual_keyboard_manager_v1* m_virtualKeyboardManager = nullptr;
    zwlr_data_control_manager_v1* m_dataControlManager = nullptr;
    uint32_t m_dataControlVersion = 0;
    QSocketNotifier* m_notifier = nullptr;
    QString m_displayName;
    std::shared_ptr<WaylandConnectionState> m_state = std::make_shared<WaylandConnectionState>();
};
