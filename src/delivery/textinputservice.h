#pragma once

#include "delivery/textinputqueue.h"
#include "delivery/textoptions.h"
#include "platform/cancellablewait.h"
#include "platform/inputbackend.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class KeystrokeTyper;
class PasteboardDelivery;
class PermissionStatus;
class ReceiptJournal;

// Puts received text into the frontmost application: one bounded queue, one consumer on the main thread, every
// completion called exactly once, at most one delivery per message id. Main thread only.
class TextInputService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        Clock* clock = nullptr; // Clock::system() when null
        PermissionStatus* permission = nullptr; // PermissionStatus::shared() when null
        QString journalPath; // Paths::receiptsFile() when empty
        // The user's "type instead of paste" setting; AppConfig::shared().typeKeys() when empty.
        std::function<bool()> typeKeysSetting;
    };

    // Installs the backend's permission probe into the permission status it uses.
    explicit TextInputService(InputBackend backend, QObject* parent = nullptr);
    TextInputService(InputBackend backend, Dependencies dependencies, QObject* parent = nullptr);
    ~TextInputService() override;

    // Queues the text (through the receipt journal when it has a message id); the completion tells the outcome.
    bool deliver(const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options,
        const QString& messageId, DeliveryCompletion completion);
    void cancelAll();
    bool hasPendingInput() const { return !m_queue.requests.isEmpty(); }

    // Where the desktop does not say which window has the focus, a text is typed or pasted only if it starts this
    // soon after it arrived: the user is then still where they were when they spoke. Pastes and the permission
    // re-check take a fraction of this; a text that waited behind a typed one of more than about 150 characters
    // is past it, and the user may have moved on in the meantime.
    static constexpr qint64 unknownFocusStartMs = 2000;
    // Texts that arrive before the first permission check has answered wait for it this long at most.
    static constexpr qint64 firstPermissionAnswerMs = 5000;

    // --type-keys: paste-mode texts are typed key by key, whatever the configuration says.
    void setTypeKeysOverride(bool typeKeys) { m_typeKeysOverride = typeKeys; }
    bool typesKeysInsteadOfPasting() const;

    bool isJournalReady() const;
    ReceiptJournal& journal() const { return *m_journal; }
    const TextInputQueue& queue() const { return m_queue; }
    PermissionStatus& permission() const { return *m_permission; }

Q_SIGNALS:
    // A text was left on the clipboard instead of going into a window that could not be known (the rule above).
    void textLeftOnClipboard();

private:
    bool enqueue(const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options,
        DeliveryCompletion completion);
    void startConsumer();
    QCoro::Task<void> runConsumer(QString generation);
    bool shouldContinue(const QString& generation) const;
    void failRun(const QString& generation);
    void finishRun(const QString& generation);
    void reportMissingPermission();
    bool permissionRefused() const;
    QString whyStopped(const QString& generation) const;
    QCoro::Task<bool> awaitPermission(CancellableWait& wait);
    static void logRefusal(const TextInputQueue& queue, const TextInputQueue::Refused& refused);
    bool keysCarryEverything(const QString& text, const std::optional<FrontmostApp>& target);
    bool tooLateForUnknownFocus(const TextInputQueue::Request& request, const std::optional<FrontmostApp>& noted) const;
    void completeReceipt(const QString& messageId, bool delivered);

    InputBackend m_backend;
    Clock& m_clock;
    PermissionStatus* m_permission;
    std::function<bool()> m_typeKeysSetting;
    bool m_typeKeysOverride = false;
    std::unique_ptr<ReceiptJournal> m_journal;
    QHash<QString, QList<DeliveryCompletion>> m_receiptCallbacks;
    std::unique_ptr<KeystrokeTyper> m_typer;
    std::unique_ptr<PasteboardDelivery> m_pasteboard;
    TextInputQueue m_queue;
    QList<DeliveryCompletion> m_completionQueue;
    bool m_consumerRunning = false;
    QPointer<CancellableWait> m_consumerWait;
    QString m_consumerGeneration;
};
