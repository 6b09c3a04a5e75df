#include "platform/x11/x11keyboardsynthesizer.h"

#include "diagnostics/log.h"
#include "platform/cancellablewait.h"
#include "platform/x11/x11frontmostapplication.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <xkbcommon/xkbcommon.h>

// X11 last: its macros clash with Qt.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr unsigned int heldModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// What a held key may add to a typed one: the above and AltGr (Mod5), which picks another level of the layout.
constexpr unsigned int typingModifierMask = heldModifierMask | Mod5Mask;

bool isKeypadKeysym(KeySym keysym)
{
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

} // namespace

X11KeyboardSynthesizer::X11KeyboardSynthesizer()
{
    X11FrontmostApplication::installQuietErrorHandler();
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion, xkbOpcode = 0;
    if (!XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor)
        || !XkbQueryExtension(m_display, &xkbOpcode, &eventBase, &errorBase, &xkbMajor, &xkbMinor)) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return;
    }
    // The ping's echo arrives on the root window.
    XSelectInput(m_display, DefaultRootWindow(m_display), StructureNotifyMask | SubstructureNotifyMask);
    m_shiftKeycode = XKeysymToKeycode(m_display, XK_Shift_L);
    m_controlKeycode = XKeysymToKeycode(m_display, XK_Control_L);
    m_returnKeycode = XKeysymToKeycode(m_display, XK_Return);
    m_tabKeycode = XKeysymToKeycode(m_display, XK_Tab);
    m_vKeycode = XKeysymToKeycode(m_display, XK_v);
    m_insertKeycode = XKeysymToKeycode(m_display, XK_Insert);
    m_barriers = std::make_unique<X11KeyBarriers>(m_display, m_spares);
    readLayout();
}

X11KeyboardSynthesizer::~X11KeyboardSynthesizer()
{
    release();
    if (m_display)
        XCloseDisplay(m_display);
}

void X11KeyboardSynthesizer::readLayout()
{
    m_layout.clear();
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(m_display, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(m_display, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    XModifierKeymap* modifiers = XGetModifierMapping(m_display);
    XkbDescPtr xkb = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
    XkbStateRec state {};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    if (!map || !modifiers || !xkb) {
        if (map)
            XFree(map);
        if (modifiers)
            XFreeModifiermap(modifiers);
        if (xkb)
            XkbFreeKeyboard(xkb, 0, True);
        return;
    }
    m_keysymsPerKeycode = perKeycode;
    QSet<int> modifierKeycodes;
    for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
        modifierKeycodes.insert(modifiers->modifiermap[i]);
    QList<int> spare;

    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        const KeySym* columns = map + (keycode - minKeycode) * perKeycode;
        bool empty = true;
        for (int c = 0; c < perKeycode; ++c)
            empty = empty && columns[c] == NoSymbol;
        const auto bound = m_spares.codePointsOn(keycode);
        const bool ours = bound[0] || bound[1];
        if ((empty || ours) && !modifierKeycodes.contains(keycode)) {
            spare.append(keycode);
            continue;
        }
        for (const unsigned int shift : { 0u, unsigned(ShiftMask) }) {
            KeySym keysym = NoSymbol;
            unsigned int consumed = 0;
            if (!XkbTranslateKeyCode(xkb, KeyCode(keycode), XkbBuildCoreState(shift, state.group), &consumed, &keysym)
                || keysym == NoSymbol || isKeypadKeysym(keysym))
                continue;
            const char32_t codePoint = xkb_keysym_to_utf32(xkb_keysym_t(keysym));
            if (codePoint < 0x20 || codePoint == 0x7f || m_layout.contains(codePoint))
                continue;
            m_layout.insert(codePoint, LayoutKey { keycode, shift != 0 });
        }
    }
    XFree(map);
    XFreeModifiermap(modifiers);
    XkbFreeKeyboard(xkb, 0, True);
    // Keys we bound earlier and still hold keep their code points; anything else on them is gone.
    m_spares.setKeycodes(spare);
}

bool X11KeyboardSynthesizer::beginText()
{
    if (!m_display)
        return false;
    XkbStateRec state {};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    if (state.locked_mods & LockMask) {
        XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, 0);
        m_capsLifted = true;
        XSync(m_display, False);
    }
    // Another client may have changed the keymap since the last text.
    m_barriers->drainEvents();
    readLayout();
    const std::optional<FrontmostApp> target = X11FrontmostApplication::frontmostOn(m_display);
    const quint64 window = target ? target->window : 0;
    m_barriers->setTarget(window);
    m_targetTopLevel = window ? topLevelOf(window) : 0;
    m_focusInTarget = 0;
    return true;
}

void X11KeyboardSynthesizer::endText()
{
    m_targetTopLevel = 0;
    m_focusInTarget = 0;
    if (!m_display || !m_capsLifted)
        return;
    XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, LockMask);
    XSync(m_display, False);
    m_capsLifted = false;
}

bool X11KeyboardSynthesizer::needsSpare(char32_t codePoint) const
{
    return !m_layout.contains(codePoint);
}

bool X11KeyboardSynthesizer::isReady(const QString& cluster) const
{
    for (const char32_t codePoint : cluster.toUcs4()) {
        if (needsSpare(codePoint) && !m_spares.placeOf(codePoint))
            return false;
    }
    return true;
}

QCoro::Task<bool> X11KeyboardSynthesizer::prepare(const QStringList& clusters, qsizetype index, CancellableWait& wait)
{
    // A woken wait resumes from the event loop, possibly after the service let go of this object.
    const auto keepAlive = weak_from_this().lock();
    if (!m_display)
        co_return false;
    if (!isReady(clusters.at(index))) {
        const BindResult bound = co_await bindFrom(clusters, index, wait);
        if (bound != BindResult::Bound)
            co_return false;
    }
    // A freshly bound key is used only once the target has had time to take in the new mapping.
    qint64 settling = 0;
    for (const char32_t codePoint : clusters.at(index).toUcs4()) {
        if (const auto usable = m_usableAt.constFind(codePoint); usable != m_usableAt.cend())
            settling = qMax(settling, usable->remainingTime());
    }
    co_return settling <= 0 || co_await wait.wait(settling);
}

QCoro::Task<bool> X11KeyboardSynthesizer::prepareAhead(
    const QStringList& clusters, qsizetype index, CancellableWait& wait)
{
    if (!m_display)
        co_return true;
    // A woken wait resumes from the event loop, possibly after the service let go of this object.
    const auto keepAlive = weak_from_this().lock();
    // Bind a few characters early, so the mapping settles while the characters before it are typed.
    for (qsizetype i = index; i < clusters.size() && i < index + bindAheadCharacters; ++i) {
        if (!isReady(clusters.at(i)))
            co_return co_await bindFrom(clusters, index, wait) != BindResult::Cancelled;
    }
    co_return true;
}

QCoro::Task<X11KeyboardSynthesizer::BindResult> X11KeyboardSynthesizer::bindFrom(
    const QStringList& clusters, qsizetype index, CancellableWait& wait)
{
    // Gather what the text from `index` on needs, whole clusters only, up to one place a spare key: the other half
    // stays for the stretch after, so its rebinding never waits on the keys just typed. Places that the next
    // characters use are kept; only places of characters already typed are taken back.
    QList<char32_t> needed;
    constexpr qsizetype lookahead = 512;
    for (qsizetype i = index; i < clusters.size() && i < index + lookahead; ++i) {
        QList<char32_t> more = needed;
        for (const char32_t codePoint : clusters.at(i).toUcs4()) {
            if (needsSpare(codePoint) && !more.contains(codePoint))
                more.append(codePoint);
        }
        if (more.size() > m_spares.keyCount())
            break;
        needed = std::move(more);
    }
    if (needed.isEmpty() && !isReady(clusters.at(index))) {
        Log(QStringLiteral("[TextInput] 一个字符所需的按键超过可用的空闲键码（") + QString::number(m_spares.keyCount())
            + QStringLiteral(" 个），已停止输入"));
        co_return BindResult::Impossible;
    }
    m_barriers->poll();
    const SpareKeyPool::Plan plan = m_spares.plan(needed);
    if (plan.bindings.isEmpty())
        co_return BindResult::Bound;
    if (!co_await m_barriers->placesFree(plan, wait))
        co_return BindResult::Cancelled;
    QList<int> keycodes;
    for (const auto& [place, codePoint] : plan.bindings) {
        m_spares.bind(place, codePoint);
        m_usableAt.insert(codePoint, QDeadlineTimer(settleMs, Qt::PreciseTimer));
        if (!keycodes.contains(place.keycode))
            keycodes.append(place.keycode);
    }
    for (const int keycode : std::as_const(keycodes))
        writeKey(keycode);
    XSync(m_display, False);
    // The proof for the keys typed so far runs while the stretch just bound is typed.
    m_barriers->start();
    co_return BindResult::Bound;
}

void X11KeyboardSynthesizer::writeKey(int keycode)
{
    const auto toKeysym = [](char32_t codePoint) -> KeySym {
        if (!codePoint)
            return NoSymbol;
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(codePoint);
        return keysym == XKB_KEY_NoSymbol ? KeySym(0x01000000 + codePoint) : KeySym(keysym);
    };
    const auto [plain, shifted] = m_spares.codePointsOn(keycode);
    // An empty level repeats the other: a level left NoSymbol would make the server and Xlib read a capital as
    // its small letter. Every group gets the pair, so whichever group is active reads the same two.
    const KeySym first = toKeysym(plain ? plain : shifted);
    const KeySym second = toKeysym(shifted ? shifted : plain);
    QList<KeySym> columns(qMax(m_keysymsPerKeycode, 1));
    for (qsizetype i = 0; i < columns.size(); ++i)
        columns[i] = i % 2 ? second : first;
    XChangeKeyboardMapping(m_display, keycode, int(columns.size()), columns.data(), 1);
}

void X11KeyboardSynthesizer::unbindAll()
{
    if (!m_display || m_spares.isEmpty())
        return;
    QList<KeySym> columns(qMax(m_keysymsPerKeycode, 1), KeySym(NoSymbol));
    for (int keycode = 0; keycode < 256; ++keycode) {
        const auto bound = m_spares.codePointsOn(keycode);
        if (bound[0] || bound[1])
            XChangeKeyboardMapping(m_display, keycode, int(columns.size()), columns.data(), 1);
    }
    XSync(m_display, False);
    m_spares.clear();
    m_barriers->clear();
    m_usableAt.clear();
}

bool X11KeyboardSynthesizer::tap(int keycode, bool shift, const ContinueCheck& shouldContinue)
{
    if (!keycode || !shouldContinue())
        return false;
    // With the server held, no focus change can fall between the last look at the focus and the key: the events
    // are taken in before the server is let go (the round trip), to whichever window the look found.
    XGrabServer(m_display);
    const bool reaches = keysReachTarget();
    if (reaches) {
        if (shift)
            XTestFakeKeyEvent(m_display, unsigned(m_shiftKeycode), True, CurrentTime);
        XTestFakeKeyEvent(m_display, unsigned(keycode), True, CurrentTime);
        XTestFakeKeyEvent(m_display, unsigned(keycode), False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(m_display, unsigned(m_shiftKeycode), False, CurrentTime);
        XSync(m_display, False);
    }
    XUngrabServer(m_display);
    XFlush(m_display);
    return reaches;
}

quint64 X11KeyboardSynthesizer::topLevelOf(quint64 window) const
{
    const Window root = DefaultRootWindow(m_display);
    Window current = Window(window);
    while (current && current != root) {
        Window parent = 0, rootReturn = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, current, &rootReturn, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return current;
        current = parent;
    }
    return 0;
}

bool X11KeyboardSynthesizer::keysReachTarget()
{
    // Outside a text (a paste shortcut, the Return after it) there is no window to hold the keys to.
    if (!m_targetTopLevel)
        return true;
    const Window root = DefaultRootWindow(m_display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus == None)
        return false;
    if (focus == PointerRoot || focus == root) {
        // Keys go to the window under the pointer.
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(m_display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
        return child && quint64(child) == m_targetTopLevel;
    }
    // A window found inside the target stays there: the walk up is made once a text.
    if (quint64(focus) == m_focusInTarget)
        return true;
    if (topLevelOf(focus) != m_targetTopLevel)
        return false;
    m_focusInTarget = focus;
    return true;
}

bool X11KeyboardSynthesizer::postCharacter(const QString& cluster, const ContinueCheck& shouldContinue)
{
    if (!m_display)
        return false;
    for (const char32_t codePoint : cluster.toUcs4()) {
        if (const auto key = m_layout.constFind(codePoint); key != m_layout.cend()) {
            if (!tap(key->keycode, key->shift, shouldContinue))
                return false;
        } else if (const auto spare = m_spares.placeOf(codePoint)) {
            m_spares.pressed(*spare, m_barriers->nowMs());
            if (!tap(spare->keycode, spare->shifted, shouldContinue))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool X11KeyboardSynthesizer::postKey(Key key, const ContinueCheck& shouldContinue)
{
    return m_display && tap(key == Key::Return ? m_returnKeycode : m_tabKeycode, false, shouldContinue);
}

bool X11KeyboardSynthesizer::postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue)
{
    if (!m_display || !shouldContinue())
        return false;
    if (shortcut == PasteShortcut::ShiftInsert)
        return m_insertKeycode && tap(m_insertKeycode, true, shouldContinue);
    if (!m_controlKeycode || !m_vKeycode)
        return false;
    XTestFakeKeyEvent(m_display, unsigned(m_controlKeycode), True, CurrentTime);
    const bool posted = tap(m_vKeycode, shortcut == PasteShortcut::ControlShiftV, shouldContinue);
    XTestFakeKeyEvent(m_display, unsigned(m_controlKeycode), False, CurrentTime);
    XFlush(m_display);
    return posted;
}

bool X11KeyboardSynthesizer::capsLockLocked() const
{
    if (!m_display)
        return false;
    XkbStateRec state {};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
}

bool X11KeyboardSynthesizer::modifiersHeld()
{
    if (!m_display)
        return false;
    XkbStateRec state {};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    return (state.base_mods & heldModifierMask) != 0;
}

bool X11KeyboardSynthesizer::liftHeldModifiers()
{
    if (!m_display)
        return false;
    XkbStateRec state {};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    if (!(state.base_mods & typingModifierMask))
        return true;
    // Keys pressed through XTest (by another program) can be let go of here; the server ignores a release from
    // XTest for a key held on a real keyboard, which the state read afterwards shows.
    XModifierKeymap* modifiers = XGetModifierMapping(m_display);
    if (!modifiers)
        return false;
    char keys[32] {};
    XQueryKeymap(m_display, keys);
    const auto isDown = [&keys](int keycode) { return keycode > 0 && (keys[keycode / 8] & (1 << (keycode % 8))); };
    QList<int> down;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (!(typingModifierMask & (1u << modifier)))
            continue;
        for (int k = 0; k < modifiers->max_keypermod; ++k) {
            const int keycode = modifiers->modifiermap[modifier * modifiers->max_keypermod + k];
            if (isDown(keycode) && !down.contains(keycode))
                down.append(keycode);
        }
    }
    XFreeModifiermap(modifiers);
    for (const int keycode : std::as_const(down))
        XTestFakeKeyEvent(m_display, unsigned(keycode), False, CurrentTime);
    XSync(m_display, False);
    XQueryKeymap(m_display, keys);
    for (const int keycode : std::as_const(down)) {
        if (!isDown(keycode) && !m_liftedModifiers.contains(keycode))
            m_liftedModifiers.append(keycode);
    }
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    return !(state.base_mods & typingModifierMask);
}

void X11KeyboardSynthesizer::restoreHeldModifiers()
{
    if (!m_display || m_liftedModifiers.isEmpty())
        return;
    for (const int keycode : std::exchange(m_liftedModifiers, {}))
        XTestFakeKeyEvent(m_display, unsigned(keycode), True, CurrentTime);
    XSync(m_display, False);
}

QCoro::Task<void> X11KeyboardSynthesizer::releaseWhenIdle(CancellableWait& wait)
{
    // A woken wait resumes from the event loop, possibly after the service let go of this object.
    const auto keepAlive = weak_from_this().lock();
    if (!m_display || m_spares.isEmpty())
        co_return;
    if (const quint64 unproven = m_spares.unprovenEpoch())
        co_await m_barriers->provenThrough(unproven, wait);
    unbindAll();
}

void X11KeyboardSynthesizer::release()
{
    unbindAll();
    endText();
    restoreHeldModifiers();
}
