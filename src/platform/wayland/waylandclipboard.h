#pragma once

#include "platform/clipboard.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class WaylandConnection;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

// The clipboard (and the primary selection where the compositor has it) through the compositor's data-control
// protocol, which needs no window and no focus. What is set here is served from the event loop until another
// owner replaces it. Also reads the current selection, for anyone who needs what the clipboard holds.
// Main thread only.
class WaylandClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    static constexpr int readTimeoutMs = 2000;
    // Text types offered: Qt pastes nothing unless the charset is named; X11 clients through Xwayland ask for
    // the older names.
    static QStringList textTypes();

    explicit WaylandClipboard(std::shared_ptr<WaylandConnection> connection, QObject* parent = nullptr);
    ~WaylandClipboard() override;

    bool isValid() const;

    bool setText(const QString& text) override;
    bool setPrimaryText(const QString& text) override;
    bool setImage(const QByteArray& bytes, const QString& mimeType) override;
    quint64 changeCount() const override { return m_changeCount; }

    // The types the clipboard offers now (empty when it is empty).
    QStringList offeredTypes() const;
    // The clipboard's content in mimeType; none when it is not offered or did not arrive within timeoutMs.
    std::optional<QByteArray> read(const QString& mimeType, int timeoutMs = readTimeoutMs);
    // The clipboard's text, from the best text type offered.
    std::optional<QString> readText(int timeoutMs = readTimeoutMs);

private:
    struct Source;

    bool offer(const QHash<QString, QByteArray>& data, bool primary);
    void dropSource(Source* source);
    void onSelection(zwlr_data_control_offer_v1* offer, bool primary);

    static void onDataOffer(void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void onSelectionEvent(void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void onPrimarySelectionEvent(
        void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void onFinished(void* data, zwlr_data_control_device_v1* device);
    static void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType);
    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType, int32_t fd);
    static void onCancelled(void* data, zwlr_data_control_source_v1* source);

    std::shared_ptr<WaylandConnection> m_connection;
    zwlr_data_control_device_v1* m_device = nullptr;
    // Offers announced and not yet replaced, with the types each offers.
    QHash<zwlr_data_control_offer_v1*, QStringList> m_offerTypes;
    zwlr_data_control_offer_v1* m_selection = nullptr;
    zwlr_data_control_offer_v1* m_primary = nullptr;
    // What this process serves, until another owner replaces it.
    Source* m_source = nullptr;
    Source* m_primarySource = nullptr;
    quint64 m_changeCount = 0;
    bool m_settingOwn = false;
};
