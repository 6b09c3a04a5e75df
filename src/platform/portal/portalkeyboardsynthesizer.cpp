/*
 * Turns characters, single keys and paste shortcuts into key calls on a remote desktop session.
 * canTypeAll() has to run before a text, since it loads the layout that prepare() and
 * postCharacter() look characters up in. prepare() then holds each character back until the
 * session has caught up with earlier calls. The session is not owned here and may vanish, so the
 * sending paths check that it exists and is ready first.
 */
#include "platform/portal/portalkeyboardsynthesizer.h"

#include "platform/portal/remotedesktopsession.h"

#include <QVector>

PortalKeyboardSynthesizer::PortalKeyboardSynthesizer(RemoteDesktopSession* session, LayoutSource layout)
    : m_session(session)
    , m_layoutSource(std::move(layout))
{
}

bool PortalKeyboardSynthesizer::canTypeAll(const QStringList& clusters)
{
    // Asked once before each text: the user may have switched layouts since the last one.
    m_layout = m_layoutSource ? m_layoutSource() : LayoutKeysyms {};
    return m_layout.canTypeAll(clusters);
}

QCoro::Task<bool> PortalKeyboardSynthesizer::prepare(
    const QStringList& clusters, qsizetype index, CancellableWait& wait)
{
    Q_UNUSED(wait);
    if (!m_session || !m_layout.canType(clusters.value(index)))
        co_return false;
    // The session can be destroyed while this coroutine is suspended, hence the second look at
    // m_session afterwards.
    co_await m_session->caughtUp(maximumUnanswered);
    co_return m_session && m_session->isReady();
}

bool PortalKeyboardSynthesizer::postCharacter(const QString& cluster, const ContinueCheck& shouldContinue)
{
    if (!m_session || !m_session->isReady())
        return false;
    // All keysyms are looked up before the first is sent, so a cluster with an unknown code point
    // sends nothing at all. Line feed and tab pass canType() but have no keysym, so they fail here
    // and must go through postKey().
    const QList<uint> codePoints = cluster.toUcs4();
    QVector<quint32> keysyms;
    for (const uint codePoint : codePoints) {
        const quint32 keysym = m_layout.keysymFor(codePoint);
        if (keysym == 0)
            return false;
        keysyms.append(keysym);
    }
    for (const quint32 keysym : keysyms) {
        // Asked once per code point, before its press, so a stop does not fall between press and
        // release.
        if (!shouldContinue() || !m_session->notifyKeysym(keysym, true) || !m_session->notifyKeysym(keysym, false))
            return false;
    }
    return true;
}

bool PortalKeyboardSynthesizer::tap(int keycode, const ContinueCheck& shouldContinue)
{
    return chord({ keycode }, shouldContinue);
}

bool PortalKeyboardSynthesizer::chord(std::initializer_list<int> keycodes, const ContinueCheck& shouldContinue)
{
    // The check is made once for the whole chord, so a stop cannot split it.
    if (!m_session || !m_session->isReady() || !shouldContinue())
        return false;
    for (const int keycode : keycodes) {
        if (!m_session->notifyKeycode(keycode, true))
            return false;
    }
    // Released in reverse, whatever happened, so no modifier is left down on the desktop.
    bool released = true;
    // The call stands left of the && so that it is sent even after an earlier release failed.
    // Ctrl+Shift+V goes up as V, LeftShift, LeftCtrl.
    for (auto it = std::rbegin(keycodes); it != std::rend(keycodes); ++it)
        released = m_session->notifyKeycode(*it, false) && released;
    return released;
}

bool PortalKeyboardSynthesizer::postKey(Key key, const ContinueCheck& shouldContinue)
{
    return tap(key == Key::Return ? Return : Tab, shouldContinue);
}

bool PortalKeyboardSynthesizer::postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue)
{
    switch (shortcut) {
    case PasteShortcut::ControlV:
        return chord({ LeftCtrl, V }, shouldContinue);
    case PasteShortcut::ControlShiftV:
        return chord({ LeftCtrl, LeftShift, V }, shouldContinue);
    case PasteShortcut::ShiftInsert:
        return chord({ LeftShift, Insert }, shouldContinue);
    }
    return false;
}
