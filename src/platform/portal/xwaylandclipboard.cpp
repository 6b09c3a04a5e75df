/*
 * Offers text and images to X11 programs as selections on an XWayland display. A setter builds an
 * Offer that maps target atoms to a type and bytes, and own() claims the selection with a server
 * timestamp; the data leaves later, when a client's SelectionRequest passes through
 * processEvents() to answer(). Payloads too large for one property continue in continueTransfer(),
 * one piece for each deletion. Window, notifier, offers and transfers belong to one connection:
 * dropIfLost() discards them together, and usableDisplay() sets up a new window and notifier.
 * Round trips can leave events in Xlib's queue, so own(), ownsClipboard() and release() schedule
 * another pass.
 */
#include "platform/portal/xwaylandclipboard.h"

#include "diagnostics/log.h"
#include "platform/x11/xlibconnection.h"

#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

// Larger answers go in pieces (INCR), so that no single request nears the server's limit.
constexpr qsizetype incrementalThreshold = 4 * 1024 * 1024;
// A 5 MiB image goes out as 20 pieces of this size, followed by an empty one.
constexpr qsizetype incrementalChunk = 256 * 1024;
constexpr qsizetype maximumTransfers = 8;

int quietErrorHandler(Display*, XErrorEvent*)
{
    // A requestor that went away before its answer is no fault of ours; Xlib's default would end the process.
    return 0;
}

} // namespace

// One INCR answer under way. It holds its own reference to the bytes, so the requestor gets the
// rest of the old content even when the offer is replaced or lost meanwhile.
struct XwaylandClipboard::Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    QByteArray data;
    // Bytes already written; once it equals the size of data, only the empty closing piece is
    // left.
    qsizetype offset = 0;
};

XwaylandClipboard::XwaylandClipboard(const QString& displayName, QObject* parent, Clock& clock)
    : QObject(parent)
    , m_connection(std::make_unique<XlibConnection>(displayName, XlibConnection::policyForSession(),
          XlibConnection::Messages { QStringLiteral("[剪贴板] 与 XWayland 的连接已断开，剪贴板暂不可用"),
              QStringLiteral("[剪贴板] 已重新连接 XWayland，剪贴板恢复可用") },
          clock))
{
    // Xlib has one error handler for the whole process, so this applies to its other display
    // connections too.
    XSetErrorHandler(quietErrorHandler);
    if (!m_connection->isOpen()) {
        Log(QStringLiteral("[剪贴板] 无法连接 XWayland 显示，剪贴板不可用"));
        return;
    }
    setUp(m_connection->display());
    // The connection may break while setUp() uses it; whatever was built is then discarded again.
    dropIfLost();
}

XwaylandClipboard::~XwaylandClipboard()
{
    qDeleteAll(m_transfers);
    m_transfers.clear();
    if (display() && !m_connection->isLost() && m_window) {
        // Comes before the window is destroyed, because release() recognises its own selections by
        // that window.
        release();
        XDestroyWindow(display(), m_window);
    }
    // Before the connection closes the socket it watches.
    delete m_notifier;
    m_notifier = nullptr;
}

Display* XwaylandClipboard::display() const
{
    return m_connection->display();
}

// The window is part of the test: dropIfLost() zeroes it, so a new connection does not count until
// setUp() has run on it.
bool XwaylandClipboard::isConnected() const
{
    return display() && !m_connection->isLost() && m_window;
}

void XwaylandClipboard::setUp(Display* display)
{
    m_setUpFor = m_connection->generation();
    // Never mapped, so nothing appears on screen. It exists to own selections and to receive
    // events.
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    // serverTime() depends on this mask, as it reads the time from a PropertyNotify on this
    // window.
    XSelectInput(display, m_window, PropertyChangeMask);
    m_clipboardAtom = atom("CLIPBOARD");
    int errorBase = 0;
    // Reports owner changes made by other clients as well. Without the extension -1 turns off the
    // check in processEvents().
    if (XFixesQueryExtension(display, &m_xfixesEvent, &errorBase))
        XFixesSelectSelectionInput(display, m_window, m_clipboardAtom, XFixesSetSelectionOwnerNotifyMask);
    else
        m_xfixesEvent = -1;
    // Both calls count in units of four bytes, and the extended size is 0 when the server lacks
    // big requests.
    const long requestUnits
        = XExtendedMaxRequestSize(display) > 0 ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
    // The 1024 bytes leave room for the request's own header. 65535 units give 262140 - 1024 =
    // 261116 bytes; a server that allows 16 MiB is capped at the 4 MiB threshold.
    m_maximumPropertyBytes = qMin<qsizetype>(qsizetype(requestUnits) * 4 - 1024, incrementalThreshold);
    XFlush(display);
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XwaylandClipboard::processEvents);
}

// Clears what a broken connection left, then asks for a display, which may be a new one with
// another generation and so needs setUp(). The last check catches a break during these steps;
// callers get null then.
Display* XwaylandClipboard::usableDisplay()
{
    dropIfLost();
    Display* display = m_connection->acquire();
    if (display && m_setUpFor != m_connection->generation())
        setUp(display);
    return dropIfLost() ? nullptr : display;
}

bool XwaylandClipboard::dropIfLost()
{
    if (!m_connection->isLost())
        return false;
    if (m_notifier) {
        // Its socket ends with the connection; a later one may get the same number.
        m_notifier->setEnabled(false);
        // Deferred, because this can run inside the notifier's own activated signal, by way of
        // processEvents().
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    // What we offered went with the server.
    if (m_offers.contains(m_clipboardAtom))
        ++m_changeCount;
    m_offers.clear();
    m_ownedSince.clear();
    qDeleteAll(m_transfers);
    m_transfers.clear();
    // Only forgotten, not destroyed: the server side of the window went with the connection.
    m_window = 0;
    m_setUpFor = 0;
    m_connection->closeIfLost();
    return true;
}

// False means that the atom is created when it does not exist yet, so the result does not depend
// on other clients.
unsigned long XwaylandClipboard::atom(const char* name) const
{
    return XInternAtom(display(), name, False);
}

unsigned long XwaylandClipboard::serverTime()
{
    // A zero-length append stamps a PropertyNotify with the server's time, which ownership must carry. After the
    // round trip it is queued: waiting for it instead would never end on a connection that broke meanwhile.
    const Atom stamp = atom("_TESSORY_TIMESTAMP");
    XChangeProperty(display(), m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    // False keeps the queued events; True would throw away waiting paste requests along with the
    // rest.
    XSync(display(), False);
    XEvent event;
    // Takes only property events of this window out of the queue, so selection requests stay there
    // for processEvents().
    while (XCheckWindowEvent(display(), m_window, PropertyChangeMask, &event)) {
        if (event.xproperty.atom == stamp)
            return event.xproperty.time;
    }
    // Stands for failure: own() refuses to claim a selection with it.
    return CurrentTime;
}

XwaylandClipboard::Offer XwaylandClipboard::textOffer(const QString& text) const
{
    const QByteArray utf8 = text.toUtf8();
    const Atom utf8String = atom("UTF8_STRING");
    Offer offer;
    offer.targets.insert(utf8String, { utf8String, utf8 });
    // TEXT leaves the encoding to the owner, so the answer names UTF8_STRING as its actual type.
    // The same "é" is two bytes here and one byte under STRING.
    offer.targets.insert(atom("TEXT"), { utf8String, utf8 });
    offer.targets.insert(atom("text/plain;charset=utf-8"), { atom("text/plain;charset=utf-8"), utf8 });
    offer.targets.insert(atom("text/plain"), { atom("text/plain"), utf8 });
    // STRING is Latin-1 by definition: what it cannot hold becomes '?', the rest stays exact.
    offer.targets.insert(XA_STRING, { XA_STRING, text.toLatin1() });
    return offer;
}

bool XwaylandClipboard::own(unsigned long selection, Offer offer)
{
    const Time time = serverTime();
    bool owned = false;
    if (time != CurrentTime && !m_connection->isLost()) {
        m_offers.insert(selection, std::move(offer));
        m_ownedSince.insert(selection, time);
        XSetSelectionOwner(display(), selection, m_window, time);
        // XSetSelectionOwner() reports no result, and the server ignores a claim whose time is out
        // of date, so the owner is asked for afterwards.
        owned = XGetSelectionOwner(display(), selection) == m_window && !m_connection->isLost();
    }
    if (!owned) {
        m_offers.remove(selection);
        Log(QStringLiteral("[剪贴板] XWayland 剪贴板未能写入"));
    }
    if (dropIfLost())
        return false;
    serveQueuedEventsLater();
    return owned;
}

bool XwaylandClipboard::setText(const QString& text)
{
    if (!usableDisplay())
        return false;
    const bool owned = own(m_clipboardAtom, textOffer(text));
    // Counted by hand, because processEvents() skips XFixes notices that name this window as the
    // new owner.
    ++m_changeCount;
    return owned;
}

// Leaves m_changeCount alone, which follows the clipboard and not the primary selection.
bool XwaylandClipboard::setPrimaryText(const QString& text)
{
    if (!usableDisplay())
        return false;
    return own(XA_PRIMARY, textOffer(text));
}

// The bytes are offered as they are under one single type, so a client that asks for another image
// format is refused. The arguments are checked first, so bad input never triggers a reconnect.
bool XwaylandClipboard::setImage(const QByteArray& bytes, const QString& mimeType)
{
    if (bytes.isEmpty() || !mimeType.startsWith(QLatin1String("image/")) || !usableDisplay())
        return false;
    Offer offer;
    const Atom type = atom(mimeType.toLatin1().constData());
    offer.targets.insert(type, { type, bytes });
    const bool owned = own(m_clipboardAtom, std::move(offer));
    ++m_changeCount;
    return owned;
}

bool XwaylandClipboard::ownsClipboard() const
{
    // Asks the server instead of looking at m_offers, since a SelectionClear may still be waiting
    // unread. The loss check comes after the round trip, whose answer means nothing on a broken
    // connection.
    const bool owns
        = isConnected() && XGetSelectionOwner(display(), m_clipboardAtom) == m_window && !m_connection->isLost();
    serveQueuedEventsLater();
    return owns;
}

void XwaylandClipboard::serveQueuedEventsLater() const
{
    // A round trip or a flush reads whatever has arrived into Xlib's queue, and the socket will not announce it
    // again: a paste request left there would wait until the next unrelated event.
    if (isConnected() && XEventsQueued(display(), QueuedAlready) > 0)
        QMetaObject::invokeMethod(
            const_cast<XwaylandClipboard*>(this), &XwaylandClipboard::processEvents, Qt::QueuedConnection);
}

void XwaylandClipboard::release()
{
    if (!isConnected()) {
        m_offers.clear();
        m_ownedSince.clear();
        return;
    }
    // Gives up only selections that are still held. Passing the original claim time makes the
    // server ignore the request if another client takes over with a later time between the two
    // calls.
    for (auto it = m_ownedSince.cbegin(); it != m_ownedSince.cend(); ++it) {
        if (XGetSelectionOwner(display(), it.key()) == m_window)
            XSetSelectionOwner(display(), it.key(), None, it.value());
    }
    m_offers.clear();
    m_ownedSince.clear();
    XFlush(display());
    serveQueuedEventsLater();
}

void XwaylandClipboard::processEvents()
{
    // A server that went away makes the socket readable for good: close it now rather than be woken again.
    if (!isConnected()) {
        dropIfLost();
        return;
    }
    // XPending() also sends buffered output and reads the socket once the queue is empty, so the
    // loop ends only when nothing more has arrived.
    while (XPending(display())) {
        XEvent event;
        XNextEvent(display(), &event);
        switch (event.type) {
        case SelectionRequest:
            answer(&event.xselectionrequest);
            break;
        case SelectionClear:
            // Someone else owns it now: answer nothing more for it.
            if (m_offers.remove(event.xselectionclear.selection) && event.xselectionclear.selection == m_clipboardAtom)
                ++m_changeCount;
            break;
        case PropertyNotify:
            // Only deletions move a transfer on. New values are reported too, among them the
            // pieces written here, and must not trigger another piece.
            if (event.xproperty.state == PropertyDelete)
                continueTransfer(event.xproperty.window, event.xproperty.atom);
            break;
        default:
            // The extension's event numbers are assigned at run time, so this cannot be a case
            // label.
            if (m_xfixesEvent >= 0 && event.type == m_xfixesEvent + XFixesSelectionNotify) {
                const auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
                // Another client taking the clipboard over can raise the count twice, here and at
                // SelectionClear. A differing count means a change, not how many there were.
                if (notify->owner != m_window)
                    ++m_changeCount;
            }
            break;
        }
    }
    // XPending has flushed the answers; a flush after it would read new events into the queue unannounced.
    dropIfLost();
}

// Writes the data into the requestor's property first and then sends a SelectionNotify that names
// it. A refusal is sent as well, with property None, so the requestor is not left waiting.
void XwaylandClipboard::answer(void* raw)
{
    const XSelectionRequestEvent& request = *static_cast<XSelectionRequestEvent*>(raw);
    XEvent reply {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Obsolete clients name no property: the target is the property then.
    const Atom property = request.property == None ? request.target : request.property;
    const auto offer = m_offers.constFind(request.selection);
    const Time since = m_ownedSince.value(request.selection, 0);
    // A request from before the claim is refused: with ownership since 5000, time 4990 fails and
    // 5000 passes. CurrentTime carries no time to compare and is accepted.
    if (offer != m_offers.cend() && (request.time == CurrentTime || request.time >= since)) {
        if (request.target == atom("TARGETS")) {
            QList<Atom> targets { atom("TARGETS"), atom("TIMESTAMP") };
            for (auto it = offer->targets.cbegin(); it != offer->targets.cend(); ++it)
                targets.append(it.key());
            // Xlib expects format 32 data as an array of long, even where long has 64 bits. Atom
            // has that width, and the timestamp and size below are long for the same reason.
            XChangeProperty(display(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(targets.constData()), int(targets.size()));
            reply.xselection.property = property;
        } else if (request.target == atom("TIMESTAMP")) {
            const long time = long(since);
            XChangeProperty(display(), request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(&time), 1);
            reply.xselection.property = property;
        } else if (const auto target = offer->targets.constFind(request.target); target != offer->targets.cend()) {
            const QByteArray& bytes = target->second;
            if (bytes.size() > m_maximumPropertyBytes) {
                // A requestor that vanished mid-transfer never asks for the rest: keep only the newest few.
                if (m_transfers.size() >= maximumTransfers)
                    delete m_transfers.takeFirst();
                auto* transfer = new Transfer { request.requestor, property, target->first, bytes, 0 };
                m_transfers.append(transfer);
                // Selected before the INCR property is written, so that the deletion which asks
                // for the first piece cannot be missed.
                XSelectInput(display(), request.requestor, PropertyChangeMask);
                const long size = long(bytes.size());
                XChangeProperty(display(), request.requestor, property, atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
            } else {
                XChangeProperty(display(), request.requestor, property, target->first, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
            }
            reply.xselection.property = property;
        }
    }
    XSendEvent(display(), request.requestor, False, NoEventMask, &reply);
}

// Deletions that match no transfer are ignored. One deletion advances one transfer by one piece.
void XwaylandClipboard::continueTransfer(unsigned long window, unsigned long property)
{
    for (qsizetype i = 0; i < m_transfers.size(); ++i) {
        Transfer* transfer = m_transfers.at(i);
        if (transfer->requestor != window || transfer->property != property)
            continue;
        // Each deletion asks for the next piece; an empty piece ends the transfer.
        const qsizetype length = qMin(incrementalChunk, transfer->data.size() - transfer->offset);
        XChangeProperty(display(), window, property, transfer->type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(transfer->data.constData() + transfer->offset), int(length));
        transfer->offset += length;
        // The empty piece has just been written as the end mark. Data that ends exactly on a chunk
        // boundary also needs this extra round, since a full last piece does not tell the
        // requestor to stop.
        if (length == 0) {
            XSelectInput(display(), window, NoEventMask);
            m_transfers.removeAt(i);
            delete transfer;
        }
        return;
    }
}
