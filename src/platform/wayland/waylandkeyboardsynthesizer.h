#pragma once

#include "platform/keyboardsynthesizer.h"
#include "platform/wayland/waylandkeymap.h"

#include <QDeadlineTimer>

#include <memory>

class WaylandConnection;
struct zwp_virtual_keyboard_v1;

// Key events through the compositor's virtual keyboard (wlroots). One keyboard lives as long as the process: a
// seat that gains its keyboard only when the first text arrives makes applications bind it too late and lose the
// first characters. Each stretch of text gets a keymap holding exactly its code points; a keymap change is let
// settle before and after, since Xwayland clients read keys with whatever map they hold when they get to them.
// Modifier state is sent explicitly (the compositor does not derive it from our keys), so the user's held
// modifiers and Caps Lock, which belong to other keyboards, never touch the keys sent here.
class WaylandKeyboardSynthesizer final : public KeyboardSynthesizer,
                                         public std::enable_shared_from_this<WaylandKeyboardSynthesizer> {
public:
    static constexpr qint64 settleMs = 50;

    explicit WaylandKeyboardSynthesizer(std::shared_ptr<WaylandConnection> connection);
    ~WaylandKeyboardSynthesizer() override;

    bool isValid() const;

    bool beginText() override;
    QCoro::Task<bool> prepare(const QStringList& clusters, qsizetype index, CancellableWait& wait) override;
    QCoro::Task<bool> prepareAhead(const QStringList& clusters, qsizetype index, CancellableWait& wait) override;
    bool canTypeAll(const QStringList& clusters) override;
    bool postCharacter(const QString& cluster, const ContinueCheck& shouldContinue) override;
    bool postKey(Key key, const ContinueCheck& shouldContinue) override;
    bool postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue) override;
    // Always false: no client can read another keyboard's state, and that state never reaches our keys anyway.
    bool modifiersHeld() override;

private:
    QCoro::Task<bool> ensureKeymap(const QStringList& clusters, qsizetype index, CancellableWait& wait);
    bool upload(const WaylandKeymap& keymap);
    void sendKey(uint32_t key, bool down);
    void sendModifiers(uint32_t mask);
    bool tap(uint32_t key, const ContinueCheck& shouldContinue);
    bool settled();

    std::shared_ptr<WaylandConnection> m_connection;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    WaylandKeymap m_keymap;
    // When the keys already sent have surely been read with the map they were sent with.
    QDeadlineTimer m_lastKeyRead { 0 };
    // When the newest map has surely reached every client.
    QDeadlineTimer m_keymapUsable { 0 };
};
