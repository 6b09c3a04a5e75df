#pragma once

#include "platform/clipboard.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

class QSocketNotifier;
class XlibConnection;

// The clipboard through an X11 selection owner on Xwayland, for desktops that give a background process no
// clipboard of their own (GNOME): Wayland applications read Xwayland's CLIPBOARD like any other. The owner is a
// window that is never mapped, served on the main thread from the X connection. In a Wayland session the compositor
// may restart Xwayland: what was offered goes with the old server, writes fail while none is reachable, and the next
// write after that connects to the new one. Main thread only.
class XwaylandClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit XwaylandClipboard(
        const QString& displayName = {}, QObject* parent = nullptr, Clock& clock = Clock::system());
    ~XwaylandClipboard() override;

    bool isConnected() const;
    bool setText(const QString& text) override;
    bool setPrimaryText(const QString& text) override;
    bool setImage(const QByteArray& bytes, const QString& mimeType) override;
    quint64 changeCount() const override { return m_changeCount; }
    // Whether this process still owns the clipboard.
    bool ownsClipboard() const;
    // Lets go of both selections (as when quitting), so nobody asks a window that is about to vanish.
    void release();

private:
    struct Offer {
        // By target atom: the bytes and the type they are answered with.
        QHash<unsigned long, QPair<unsigned long, QByteArray>> targets;
    };
    struct Transfer;

    struct _XDisplay* display() const;
    // The display ready for a write, connecting (again) when needed; null while the server is unreachable.
    struct _XDisplay* usableDisplay();
    void setUp(struct _XDisplay* display);
    // Forgets everything that lived on a server that went away, and closes its connection.
    bool dropIfLost();
    bool own(unsigned long selection, Offer offer);
    Offer textOffer(const QString& text) const;
    unsigned long atom(const char* name) const;
    unsigned long serverTime();
    void processEvents();
    void serveQueuedEventsLater() const;
    void answer(void* request);
    void continueTransfer(unsigned long window, unsigned long property);

    std::unique_ptr<XlibConnection> m_connection;
    quint64 m_setUpFor = 0;
    unsigned long m_window = 0;
    unsigned long m_clipboardAtom = 0;
    int m_xfixesEvent = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<unsigned long, Offer> m_offers;
    QHash<unsigned long, unsigned long> m_ownedSince;
    QList<Transfer*> m_transfers;
    quint64 m_changeCount = 0;
    qsizetype m_maximumPropertyBytes = 0;
};
