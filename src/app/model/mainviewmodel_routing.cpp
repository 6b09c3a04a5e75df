// Inbound content: texts to the delivery service, images to the clipboard, previews to the overlay.
#include "app/model/imageclipboard.h"
#include "app/model/mainviewmodel.h"
#include "app/model/permissiongate.h"
#include "app/model/phonetrust.h"
#include "app/model/relaypayload.h"
#include "app/model/textdelivery.h"
#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "platform/charactercount.h"
#include "preview/previewoverlay.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace {

const QString notificationTitle = QStringLiteral("Tessory");
const QString copiedNotice = QStringLiteral("文字已复制，请按 Ctrl+V 粘贴");

} // namespace

int MainViewModel::characterCount(const QString& text)
{
    // The leading :: picks the free function from platform/charactercount.h; without it the member
    // would call itself.
    return int(::characterCount(text));
}

QString MainViewModel::textPreview(const QString& text)
{
    // The finder reads all it is given, and the preview needs only the beginning: a window that grows until it
    // holds the preview's characters, or the whole text. A boundary needs the code point after it, so the last two
    // units of a window that cuts the text decide nothing.
    for (qsizetype window = 4 * previewCharacters;; window *= 4) {
        // Example: a family emoji can take 11 units as one character, so 4 units per character may
        // not hold the preview. The window then grows to 16 per character, and so on until it
        // covers the text, where the loop surely ends.
        const bool whole = window >= text.size();
        const qsizetype length = whole ? text.size() : window;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), length);
        int count = 0;
        for (qsizetype next = finder.toNextBoundary(); next > 0 && (whole || next <= length - 2);
             next = finder.toNextBoundary()) {
            // The dots mark a real cut: a text that ends exactly at the last preview character
            // comes back unchanged.
            if (++count == previewCharacters)
                return next < text.size() ? text.left(next) + QStringLiteral("...") : text;
        }
        if (whole)
            return text;
    }
}

QString MainViewModel::permissionWord() const
{
    return m_services.permission->canPostEvents() ? QStringLiteral("true") : QStringLiteral("false");
}

void MainViewModel::retireOverlay()
{
    m_inputOverlay->retireAndHide();
}

// The completion travels with the text: it is answered here before start, otherwise moved into
// admitText, and must not be called here after that. Only a text that admitText hands back is
// delivered now.
void MainViewModel::handleLanText(const LanServer::Session& session, const CountedText& text,
    const std::optional<QString>& mode, const std::optional<TextOptions>& options, const QString& messageId,
    DeliveryCompletion completion)
{
    if (!m_isStarted) {
        completion(false);
        return;
    }
    // Runs before the trust check, so the preview disappears even when the text itself is not let
    // through.
    retireOverlay();
    if (auto admitted = m_trust->admitText(PhoneSource::lan(session.id, session.address),
            PhoneText { text.text, mode, options, messageId, std::move(completion), text.characters }))
        deliverLanText(std::move(*admitted));
}

void MainViewModel::deliverLanText(PhoneText text)
{
    // Checked again for the text as it stands at delivery; a text stopped here is still answered,
    // with a failure.
    if (!m_isStarted) {
        text.completion(false);
        return;
    }
    // A count of -1 means that nobody has counted yet, so the characters are counted here.
    Log(QStringLiteral("[Phone→Mac] 收到 %1 字 mode=%2 事件发送权限=%3")
            .arg(text.characters >= 0 ? text.characters : characterCount(text.text))
            .arg(text.mode.value_or(QStringLiteral("keyboard")), permissionWord()));
    // Follows the log line, which therefore shows the permission as it was before this refresh.
    refreshAccessibility();
    // The delivery's callback may run after this object is gone. The phone's completion is then
    // still called, and only the notice is skipped.
    QPointer<MainViewModel> self(this);
    const bool clipboardMode = text.mode && *text.mode == QLatin1String("clipboard");
    const QString preview = textPreview(text.text);
    m_textInput->deliver(text.text, text.mode, text.options, text.messageId,
        [self, clipboardMode, completion = std::move(text.completion)](bool delivered) {
            completion(delivered);
            if (clipboardMode && delivered && self)
                self->postUserNotification(notificationTitle, copiedNotice);
        });
    // Posted once the text is handed over, whatever result the callback reports; the copied notice
    // is a separate one and needs a successful delivery.
    postUserNotification(notificationTitle, preview);
}

void MainViewModel::handleLanPreview(const LanServer::Session& session, const InputPreviewMessage& message)
{
    // m_isStarted comes first, so the trust component is not asked about content that arrives
    // before the start.
    if (m_isStarted && m_trust->admitContent(PhoneSource::lan(session.id, session.address), QStringLiteral("预览")))
        m_inputOverlay->show(message);
}

void MainViewModel::handleImage(const LanServer::Session& session, const QByteArray& bytes)
{
    // An image carries no completion, so unlike a text it is dropped here without an answer.
    if (!m_isStarted || !m_trust->admitContent(PhoneSource::lan(session.id, session.address), QStringLiteral("图片")))
        return;
    putImageOnClipboard(bytes, false);
}

void MainViewModel::putImageOnClipboard(const QByteArray& bytes, bool viaRelay)
{
    // A failed write is not tried again; the log and the notification both report it.
    const bool ok = m_services.imageClipboard->setImage(bytes);
    Log(QStringLiteral("%1 图片已%2系统剪贴板 · %3 字节")
            .arg(viaRelay ? QStringLiteral("[Relay→Mac]") : QStringLiteral("[Phone→Mac]"),
                ok ? QStringLiteral("写入") : QStringLiteral("拒绝写入"))
            .arg(bytes.size()));
    QString body;
    if (viaRelay)
        body = ok ? QStringLiteral("已通过云端发送图片，可在电脑上粘贴") : QStringLiteral("云端图片无法写入剪贴板");
    else
        body = ok ? QStringLiteral("已通过手机发送图片，可在电脑上粘贴") : QStringLiteral("手机图片无法写入剪贴板");
    postUserNotification(notificationTitle, body);
}

void MainViewModel::handleRelayText(const QString& json, const QString& fromDeviceId)
{
    const RelayPayload payload = RelayPayload::read(json.toUtf8());
    const PhoneSource source = PhoneSource::relay(fromDeviceId);
    // Previews are dealt with before retireOverlay, which would hide the very overlay they update.
    // The branch returns even for a preview that is not shown, so it can't fall through to the
    // code for texts.
    if (payload.kind == RelayPayload::Kind::Preview) {
        if (m_isStarted && m_config.cloudEnabled() && payload.preview
            && m_trust->admitContent(source, QStringLiteral("预览")))
            m_inputOverlay->show(*payload.preview);
        return;
    }
    if (!m_isStarted || !m_config.cloudEnabled() || payload.kind == RelayPayload::Kind::Ignored)
        return;
    retireOverlay();

    if (payload.kind == RelayPayload::Kind::Image) {
        // The payload may be of the image kind and yet hold no bytes; then nothing reaches the
        // clipboard and no notification appears.
        if (payload.imageBytes && m_trust->admitContent(source, QStringLiteral("图片")))
            putImageOnClipboard(*payload.imageBytes, true);
        return;
    }

    if (!payload.text)
        return;
    const QString text = *payload.text;
    // An empty text is worth delivering only when the payload asks for Enter alone.
    if (text.isEmpty() && !payload.isEnterOnly())
        return;
    QPointer<MainViewModel> self(this);
    const QString messageId = payload.messageId;
    // Holds the message id and the device id by value, because the text may wait for the user's
    // answer long after this call returns. Without the view model or its relay, the
    // acknowledgement is silently dropped.
    DeliveryCompletion acknowledge = [self, messageId, fromDeviceId](bool delivered) {
        if (self && self->m_relay)
            self->m_relay->sendDeliveryAck(messageId, delivered, fromDeviceId);
    };
    // The characters field is left at its default of -1, as nothing has counted this text.
    if (auto admitted = m_trust->admitText(
            source, PhoneText { text, payload.mode, payload.options, messageId, std::move(acknowledge) }))
        deliverRelayText(std::move(*admitted));
}

void MainViewModel::deliverRelayText(PhoneText text)
{
    // The cloud setting is checked again, since it may have changed after the text was received.
    // The failure goes back through the acknowledgement.
    if (!m_isStarted || !m_config.cloudEnabled()) {
        text.completion(false);
        return;
    }
    Log(QStringLiteral("[Relay→Mac] 收到 %1 字 事件发送权限=%2").arg(characterCount(text.text)).arg(permissionWord()));
    refreshAccessibility();
    QPointer<MainViewModel> self(this);
    const bool clipboardMode = text.mode && *text.mode == QLatin1String("clipboard");
    const QString preview = textPreview(text.text);
    m_textInput->deliver(text.text, text.mode, text.options, text.messageId,
        [self, clipboardMode, acknowledge = std::move(text.completion)](bool delivered) {
            if (clipboardMode && delivered && self)
                self->postUserNotification(notificationTitle, copiedNotice);
            // Needs no check of self here: a relay acknowledgement makes its own before it touches
            // the relay.
            acknowledge(delivered);
        });
    postUserNotification(notificationTitle, QStringLiteral("已通过云端输入: ") + preview);
}
