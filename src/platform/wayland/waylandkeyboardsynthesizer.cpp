#include "platform/wayland/waylandkeyboardsynthesizer.h"

#include "diagnostics/log.h"
#include "platform/cancellablewait.h"
#include "platform/wayland/waylandconnection.h"

#include <wayland/virtual-keyboard-unstable-v1-client-protocol.h>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

uint32_t nowMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

} // namespace

WaylandKeyboardSynthesizer::WaylandKeyboardSynthesizer(std::shared_ptr<WaylandConnection> connection)
    : m_connection(std::move(connection))
{
    if (!m_connection || !m_connection->isUsable() || !m_connection->virtualKeyboardManager() || !m_connection->seat())
        return;
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        m_connection->virtualKeyboardManager(), m_connection->seat());
    // A keymap right away: the compositor refuses keys before one, and the seat gets a usable keyboard.
    if (upload(m_keymap) && m_connection->sync())
        m_connection->state()->keyboardCreated = true;
    else
        Log(QStringLiteral("[Wayland] 无法创建虚拟键盘"));
}

WaylandKeyboardSynthesizer::~WaylandKeyboardSynthesizer()
{
    // Also after the connection failed: the request goes nowhere, and the proxy is freed.
    if (m_keyboard) {
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
        m_connection->flush();
    }
}

bool WaylandKeyboardSynthesizer::isValid() const
{
    return m_keyboard && m_connection->isUsable() && m_connection->state()->keyboardCreated;
}

bool WaylandKeyboardSynthesizer::upload(const WaylandKeymap& keymap)
{
    if (!m_keyboard || !m_connection->isUsable())
        return false;
    const QByteArray text = keymap.text();
    const int fd = memfd_create("tessory-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // The compositor maps size bytes and reads a NUL-terminated string.
    const bool written = write(fd, text.constData(), size_t(text.size() + 1)) == text.size() + 1;
    if (written)
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(text.size() + 1));
    close(fd);
    if (!written)
        return false;
    m_keymap = keymap;
    // A new map starts with no modifier down; say so, since the compositor keeps whatever was sent last.
    sendModifiers(0);
    m_keymapUsable = QDeadlineTimer(settleMs, Qt::PreciseTimer);
    return m_connection->flush();
}

void WaylandKeyboardSynthesizer::sendKey(uint32_t key, bool down)
{
    zwp_virtual_keyboard_v1_key(
        m_keyboard, nowMs(), key, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void WaylandKeyboardSynthesizer::sendModifiers(uint32_t mask)
{
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, mask, 0, 0, 0);
}

bool WaylandKeyboardSynthesizer::settled()
{
    // Each key waits for the compositor's answer, so the pace is the compositor's and nothing piles up.
    m_lastKeyRead = QDeadlineTimer(settleMs, Qt::PreciseTimer);
    return m_connection->flush() && m_connection->sync();
}

bool WaylandKeyboardSynthesizer::tap(uint32_t key, const ContinueCheck& shouldContinue)
{
    // The check (which asks the compositor where the focus is) comes right before the key, and the key goes out as
    // one down and up at once: nothing may stand between the answer and the key.
    if (!isValid() || !shouldContinue())
        return false;
    sendKey(key, true);
    sendKey(key, false);
    return settled();
}

bool WaylandKeyboardSynthesizer::beginText()
{
    return isValid();
}

QCoro::Task<bool> WaylandKeyboardSynthesizer::ensureKeymap(
    const QStringList& clusters, qsizetype index, CancellableWait& wait)
{
    if (m_keymap.covers(clusters.at(index)))
        co_return true;
    const WaylandKeymap next = WaylandKeymap::forClusters(clusters, index);
    if (next.end() == index) {
        Log(QStringLiteral("[TextInput] 一个字符所需的按键超过 ") + QString::number(WaylandKeymap::maxCharacterKeys)
            + QStringLiteral(" 个，已停止输入"));
        co_return false;
    }
    // Keys sent with the old map are read with it before the map changes under them.
    if (const qint64 draining = m_lastKeyRead.remainingTime(); draining > 0 && !co_await wait.wait(draining))
        co_return false;
    co_return upload(next) && m_connection->sync();
}

QCoro::Task<bool> WaylandKeyboardSynthesizer::prepare(
    const QStringList& clusters, qsizetype index, CancellableWait& wait)
{
    // A woken wait resumes from the event loop, possibly after the service let go of this object.
    const auto keepAlive = weak_from_this().lock();
    if (!isValid() || !co_await ensureKeymap(clusters, index, wait))
        co_return false;
    const qint64 settling = m_keymapUsable.remainingTime();
    co_return settling <= 0 || co_await wait.wait(settling);
}

QCoro::Task<bool> WaylandKeyboardSynthesizer::prepareAhead(
    const QStringList& clusters, qsizetype index, CancellableWait& wait)
{
    const auto keepAlive = weak_from_this().lock();
    // The next stretch's map goes up early when no key sent with the old one can still be read (at the start of a
    // text), so it settles during the pause before the first character; prepare() handles every other case.
    if (isValid() && index < clusters.size() && !m_keymap.covers(clusters.at(index)) && m_lastKeyRead.hasExpired())
        co_await ensureKeymap(clusters, index, wait);
    co_return true;
}

bool WaylandKeyboardSynthesizer::canTypeAll(const QStringList& clusters)
{
    for (const QString& cluster : clusters) {
        if (WaylandKeymap::keysNeeded(cluster) > WaylandKeymap::maxCharacterKeys)
            return false;
    }
    return true;
}

bool WaylandKeyboardSynthesizer::postCharacter(const QString& cluster, const ContinueCheck& shouldContinue)
{
    if (!isValid() || !m_keymap.covers(cluster))
        return false;
    for (const char32_t codePoint : cluster.toUcs4()) {
        if (!tap(*m_keymap.keyFor(codePoint), shouldContinue))
            return false;
    }
    return true;
}

bool WaylandKeyboardSynthesizer::postKey(Key key, const ContinueCheck& shouldContinue)
{
    return tap(key == Key::Return ? WaylandKeymap::returnKey : WaylandKeymap::tabKey, shouldContinue);
}

bool WaylandKeyboardSynthesizer::postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue)
{
    if (!isValid() || !shouldContinue())
        return false;
    QList<uint32_t> modifierKeys;
    uint32_t mask = 0;
    if (shortcut != PasteShortcut::ShiftInsert) {
        modifierKeys.append(WaylandKeymap::controlKey);
        mask |= WaylandKeymap::controlMask;
    }
    if (shortcut != PasteShortcut::ControlV) {
        modifierKeys.append(WaylandKeymap::shiftKey);
        mask |= WaylandKeymap::shiftMask;
    }
    const uint32_t key = shortcut == PasteShortcut::ShiftInsert ? WaylandKeymap::insertKey : WaylandKeymap::vKey;
    // The modifier keys go down for clients that watch keys, and the state is sent for those that read it.
    for (const uint32_t modifier : std::as_const(modifierKeys))
        sendKey(modifier, true);
    sendModifiers(mask);
    sendKey(key, true);
    sendKey(key, false);
    for (auto it = modifierKeys.crbegin(); it != modifierKeys.crend(); ++it)
        sendKey(*it, false);
    sendModifiers(0);
    return settled();
}

bool WaylandKeyboardSynthesizer::modifiersHeld()
{
    return false;
}
