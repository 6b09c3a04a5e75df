#include "platform/portal/xwaylandclipboard.h"

#include "diagnostics/log.h"

#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

// Larger answers go in pieces (INCR), so that no single request nears the server's limit.
constexpr qsizetype incrementalThreshold = 4 * 1024 * 1024;
constexpr qsizetype incrementalChunk = 256 * 1024;
constexpr qsizetype maximumTransfers = 8;

int quietErrorHandler(Display*, XErrorEvent*)
{
    // A requestor that went away before its answer is no fault of ours; Xlib's default would end the process.
    return 0;
}

} // namespace

struct XwaylandClipboard::Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    QByteArray data;
    qsizetype offset = 0;
};

XwaylandClipboard::XwaylandClipboard(const QString& displayName, QObject* parent)
    : QObject(parent)
{
    const QByteArray name = displayName.toLocal8Bit();
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : name.constData());
    if (!m_display) {
        Log(QStringLiteral("[剪贴板] 无法连接 XWayland 显示，剪贴板不可用"));
        return;
    }
    XSetErrorHandler(quietErrorHandler);
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(m_display, m_window, PropertyChangeMask);
    int errorBase = 0;
    if (XFixesQueryExtension(m_display, &m_xfixesEvent, &errorBase))
        XFixesSelectSelectionInput(m_display, m_window, atom("CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
    else
        m_xfixesEvent = -1;
    const long requestUnits
        = XExtendedMaxRequestSize(m_display) > 0 ? XExtendedMaxRequestSize(m_display) : XMaxRequestSize(m_display);
    m_maximumPropertyBytes = qMin<qsizetype>(qsizetype(requestUnits) * 4 - 1024, incrementalThreshold);
    XFlush(m_display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XwaylandClipboard::processEvents);
}

XwaylandClipboard::~XwaylandClipboard()
{
    qDeleteAll(m_transfers);
    if (!m_display)
        return;
    release();
    delete m_notifier;
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

unsigned long XwaylandClipboard::atom(const char* name) const
{
    return XInternAtom(m_display, name, False);
}

unsigned long XwaylandClipboard::serverTime()
{
    // A zero-length append stamps a PropertyNotify with the server's time, which ownership must carry.
    const Atom stamp = atom("_TESSORY_TIMESTAMP");
    XChangeProperty(m_display, m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
    while (event.xproperty.atom != stamp)
        XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

XwaylandClipboard::Offer XwaylandClipboard::textOffer(const QString& text) const
{
    const QByteArray utf8 = text.toUtf8();
    const Atom utf8String = atom("UTF8_STRING");
    Offer offer;
    offer.targets.insert(utf8String, { utf8String, utf8 });
    offer.targets.insert(atom("TEXT"), { utf8String, utf8 });
    offer.targets.insert(atom("text/plain;charset=utf-8"), { atom("text/plain;charset=utf-8"), utf8 });
    offer.targets.insert(atom("text/plain"), { atom("text/plain"), utf8 });
    // STRING is Latin-1 by definition: what it cannot hold becomes '?', the rest stays exact.
    offer.targets.insert(XA_STRING, { XA_STRING, text.toLatin1() });
    return offer;
}

bool XwaylandClipboard::own(unsigned long selection, Offer offer)
{
    if (!m_display)
        return false;
    const Time time = serverTime();
    m_offers.insert(selection, std::move(offer));
    m_ownedSince.insert(selection, time);
    XSetSelectionOwner(m_display, selection, m_window, time);
    const bool owned = XGetSelectionOwner(m_display, selection) == m_window;
    if (!owned) {
        m_offers.remove(selection);
        Log(QStringLiteral("[剪贴板] XWayland 剪贴板未能写入"));
    }
    // Round trips may have queued events that the socket will not announce again.
    QMetaObject::invokeMethod(this, &XwaylandClipboard::processEvents, Qt::QueuedConnection);
    return owned;
}

bool XwaylandClipboard::setText(const QString& text)
{
    if (!m_display)
        return false;
    const bool owned = own(atom("CLIPBOARD"), textOffer(text));
    ++m_changeCount;
    return owned;
}

bool XwaylandClipboard::setPrimaryText(const QString& text)
{
    if (!m_display)
        return false;
    return own(XA_PRIMARY, textOffer(text));
}

bool XwaylandClipboard::setImage(const QByteArray& bytes, const QString& mimeType)
{
    if (!m_display || bytes.isEmpty() || !mimeType.startsWith(QLatin1String("image/")))
        return false;
    Offer offer;
    const Atom type = atom(mimeType.toLatin1().constData());
    offer.targets.insert(type, { type, bytes });
    const bool owned = own(atom("CLIPBOARD"), std::move(offer));
    ++m_changeCount;
    return owned;
}

bool XwaylandClipboard::ownsClipboard() const
{
    return m_display && XGetSelectionOwner(m_display, atom("CLIPBOARD")) == m_window;
}

void XwaylandClipboard::release()
{
    if (!m_display)
        return;
    for (auto it = m_ownedSince.cbegin(); it != m_ownedSince.cend(); ++it) {
        if (XGetSelectionOwner(m_display, it.key()) == m_window)
            XSetSelectionOwner(m_display, it.key(), None, it.value());
    }
    m_offers.clear();
    m_ownedSince.clear();
    XFlush(m_display);
}

void XwaylandClipboard::processEvents()
{
    if (!m_display)
        return;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        switch (event.type) {
        case SelectionRequest:
            answer(&event.xselectionrequest);
            break;
        case SelectionClear:
            // Someone else owns it now: answer nothing more for it.
            if (m_offers.remove(event.xselectionclear.selection)
                && event.xselectionclear.selection == atom("CLIPBOARD"))
                ++m_changeCount;
            break;
        case PropertyNotify:
            if (event.xproperty.state == PropertyDelete)
                continueTransfer(event.xproperty.window, event.xproperty.atom);
            break;
        default:
            if (m_xfixesEvent >= 0 && event.type == m_xfixesEvent + XFixesSelectionNotify) {
                const auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
                if (notify->owner != m_window)
                    ++m_changeCount;
            }
            break;
        }
    }
    XFlush(m_display);
}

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
    if (offer != m_offers.cend() && (request.time == CurrentTime || request.time >= since)) {
        if (request.target == atom("TARGETS")) {
            QList<Atom> targets { atom("TARGETS"), atom("TIMESTAMP") };
            for (auto it = offer->targets.cbegin(); it != offer->targets.cend(); ++it)
                targets.append(it.key());
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(targets.constData()), int(targets.size()));
            reply.xselection.property = property;
        } else if (request.target == atom("TIMESTAMP")) {
            const long time = long(since);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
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
                XSelectInput(m_display, request.requestor, PropertyChangeMask);
                const long size = long(bytes.size());
                XChangeProperty(m_display, request.requestor, property, atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
            } else {
                XChangeProperty(m_display, request.requestor, property, target->first, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
            }
            reply.xselection.property = property;
        }
    }
    XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
}

void XwaylandClipboard::continueTransfer(unsigned long window, unsigned long property)
{
    for (qsizetype i = 0; i < m_transfers.size(); ++i) {
        Transfer* transfer = m_transfers.at(i);
        if (transfer->requestor != window || transfer->property != property)
            continue;
        // Each deletion asks for the next piece; an empty piece ends the transfer.
        const qsizetype length = qMin(incrementalChunk, transfer->data.size() - transfer->offset);
        XChangeProperty(m_display, window, property, transfer->type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(transfer->data.constData() + transfer->offset), int(length));
        transfer->offset += length;
        if (length == 0) {
            XSelectInput(m_display, window, NoEventMask);
            m_transfers.removeAt(i);
            delete transfer;
        }
        return;
    }
}
