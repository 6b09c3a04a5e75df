// The services' callbacks: each holds the coordinator weakly and moves its work to the main thread.
#include "app/model/mainviewmodel.h"

#include "app/model/phonetrust.h"
#include "app/model/textdelivery.h"

#include <QPointer>
#include <QThread>

#include <memory>
#include <utility>

namespace {

// Calls the completion once; a completion that is dropped unanswered reports failure.
class CompletionOnce {
public:
    explicit CompletionOnce(DeliveryCompletion completion)
        : m_completion(std::move(completion))
    {
    }
    ~CompletionOnce()
    {
        if (m_completion)
            m_completion(false);
    }
    void complete(bool delivered)
    {
        if (DeliveryCompletion completion = std::exchange(m_completion, nullptr))
            completion(delivered);
    }

private:
    DeliveryCompletion m_completion;
};

} // namespace

void MainViewModel::installServerCallbacks()
{
    QPointer<MainViewModel> self(this);
    // The server calls from its own thread or the main thread; every callback only queues the work here.
    auto onMain = [self](auto work) {
        if (MainViewModel* model = self.data())
            QMetaObject::invokeMethod(model, std::move(work), Qt::QueuedConnection);
    };
    LanServer::Callbacks callbacks;
    callbacks.onListeningChange = [self](bool listening, const QString& line) {
        // Direct when it comes from this thread, so the code is never built before the port is known to be ours.
        if (MainViewModel* model = self.data())
            QMetaObject::invokeMethod(model, [self, listening, line] {
                if (self)
                    self->applyListening(listening, line);
            });
    };
    callbacks.onConnectionState = [self, onMain](LanServer::State state) {
        onMain([self, state] {
            if (!self)
                return;
            self->m_localConnectionState = state;
            if (state != LanServer::State::Connected)
                self->m_localPhoneDescription.reset();
            self->updatePhoneStatus();
        });
    };
    callbacks.onConnectionInfo = [self, onMain](const QString& name, const QString& detail, const QString& model) {
        onMain([self, name, detail, model] {
            if (!self)
                return;
            self->m_localPhoneDescription = connectionDescription(name, detail, model);
            self->updatePhoneStatus();
        });
    };
    installServerSessionCallbacks(callbacks);
    m_localServer->setCallbacks(std::move(callbacks));
}

void MainViewModel::installServerSessionCallbacks(LanServer::Callbacks& callbacks)
{
    QPointer<MainViewModel> self(this);
    using Session = LanServer::Session;
    // In the order the server reports, so a session starts before anything it brings and ends after. What it hands
    // over on this thread already (a session's start and end, the phone's identity, images, texts) runs at once, and
    // what comes from its own thread (previews) is queued once: one hop each, so nothing overtakes what came before
    // it, and a trusted phone is known before its first message is weighed.
    auto onMain = [self](auto work) {
        MainViewModel* model = self.data();
        if (!model)
            return;
        if (QThread::currentThread() == model->thread())
            work();
        else
            QMetaObject::invokeMethod(model, std::move(work), Qt::QueuedConnection);
    };
    callbacks.onSessionStarted = [self, onMain](const Session& session) {
        onMain([self, session] {
            if (self)
                self->m_trust->lanSessionStarted(session.id, session.address, session.browser);
        });
    };
    callbacks.onSessionEnded = [self, onMain](const Session& session) {
        onMain([self, session] {
            if (self)
                self->m_trust->lanSessionEnded(session.id);
        });
    };
    callbacks.onPhoneIdentity
        = [self, onMain](const Session& session, const QString& name, const QString& maker, const QString& model) {
              onMain([self, session, identity = PhoneIdentity::reported(name, maker, model)] {
                  if (self)
                      self->m_trust->lanIdentityReported(session.id, identity);
              });
          };
    callbacks.onInputPreview = [self, onMain](const Session& session, const InputPreviewMessage& message) {
        onMain([self, session, message] {
            if (self)
                self->handleLanPreview(session, message);
        });
    };
    callbacks.onImageReceived = [self, onMain](const Session& session, const QByteArray& bytes) {
        onMain([self, session, bytes] {
            if (self)
                self->handleImage(session, bytes);
        });
    };
    callbacks.onTextReceived
        = [self](const Session& session, const QString& text, const std::optional<QString>& mode,
              const std::optional<TextOptions>& options, const QString& messageId, DeliveryCompletion completion) {
              // Whatever happens to the queued work (the model goes away before it runs, a service drops it), the phone
              // still gets exactly one answer.
              auto once = std::make_shared<CompletionOnce>(std::move(completion));
              DeliveryCompletion answer = [once](bool delivered) { once->complete(delivered); };
              MainViewModel* model = self.data();
              if (!model) {
                  answer(false);
                  return;
              }
              // In its place among what the session brings (see onMain above).
              if (QThread::currentThread() == model->thread()) {
                  model->handleLanText(session, text, mode, options, messageId, answer);
                  return;
              }
              QMetaObject::invokeMethod(
                  model,
                  [self, session, text, mode, options, messageId, answer] {
                      if (self)
                          self->handleLanText(session, text, mode, options, messageId, answer);
                  },
                  Qt::QueuedConnection);
          };
}

void MainViewModel::installTrust()
{
    QPointer<MainViewModel> self(this);
    m_trust->releaseText = [self](const PhoneSource& source, PhoneText text) {
        if (!self) {
            text.completion(false);
        } else if (source.transport == PhoneTransport::Lan) {
            self->deliverLanText(std::move(text));
        } else {
            self->deliverRelayText(std::move(text));
        }
    };
    m_trust->closeLanSession = [self](quint64 session, const QString& reason) {
        if (self)
            self->m_localServer->closeSession(session, reason);
    };
    // The quick stop also stops what was already on its way.
    connect(m_trust.get(), &PhoneTrust::pausedChanged, this, [this] {
        if (m_trust->isPaused())
            m_textInput->cancelAll();
    });
    connect(m_trust.get(), &PhoneTrust::pendingRequestChanged, this, &MainViewModel::updatePhoneStatus);
}

void MainViewModel::installRelayCallbacks()
{
    QPointer<MainViewModel> self(this);
    RelayConnection::Callbacks callbacks;
    callbacks.onState = [self](RelayConnection::State state) {
        if (self)
            self->updateCloudStatus(state);
    };
    callbacks.onPeerChange = [self](const std::optional<RelayConnection::Peer>& peer) {
        if (!self)
            return;
        self->m_relayPeer = peer;
        self->m_trust->relayPeerChanged(
            peer ? std::optional<QString>(peer->deviceID) : std::nullopt, peer ? peer->name : std::nullopt);
        self->updatePhoneStatus();
    };
    callbacks.onRelayText = [self](const QString& json, const QString& fromDeviceId) {
        if (self)
            self->handleRelayText(json, fromDeviceId);
    };
    callbacks.onKeyRefused = [self](const QString&) {
        if (!self)
            return;
        self->m_relayKeyRefused = true;
        self->updateCloudStatus(RelayConnection::State::Disconnected);
    };
    m_relay->setCallbacks(std::move(callbacks));
}
