#pragma once

#include "platform/clipboard.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

class QSocketNotifier;

// The clipboard through an X11 selection owner on Xwayland, for desktops that give a background process no
// clipboard of their own (GNOME): Wayland applications read Xwayland's CLIPBOARD like any other. The owner is a
// window that is never mapped, served on the main thread from the X connection. Main thread only.
class XwaylandClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit XwaylandClipboard(const QString& displayName = {}, QObject* parent = nullptr);
    ~XwaylandClipboard() override;

    bool isConnected() const { return m_display != nullptr; }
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

    bool own(unsigned long selection, Offer offer);
    Offer textOffer(const QString& text) const;
    unsigned long atom(const char* name) const;
    unsigned long serverTime();
    void processEvents();
    void answer(void* request);
    void continueTransfer(unsigned long window, unsigned long property);

    struct _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    int m_xfixesEvent = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<unsigned long, Offer> m_offers;
    QHash<unsigned long, unsigned long> m_ownedSince;
    QList<Transfer*> m_transfers;
    quint64 m_changeCount = 0;
    qsizetype m_maximumPropertyBytes = 0;
};
