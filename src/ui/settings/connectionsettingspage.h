#pragma once

#include "pairing/addressrow.h"
#include "ui/settings/pendingsettingspage.h"
#include "ui/settings/settingscontext.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <optional>

class PhoneRequestView;
class PhoneTrustSection;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

// Which addresses the pairing code offers, how the cloud relay is reached and which phones may type. Nothing here is
// applied until the window saves; the page only holds the user's choices. A new phone's request shows at the top and
// is answered at once, as everywhere else.
class ConnectionSettingsPage : public PendingSettingsPage {
    Q_OBJECT
public:
    // picked: the addresses ticked at opening; serverURL: the relay address at opening, to tell whether the relay
    // must connect anew.
    ConnectionSettingsPage(
        const SettingsContext& context, QSet<QString> picked, QString serverURL, QWidget* parent = nullptr);

    // The custom relay address must be one the relay client can reach.
    bool validate() override;
    // The relay's server, then the addresses and the relay switch through the model.
    bool apply() override;

    // The addresses to keep, in row order; the coordinator's current choice when there are no rows.
    QStringList addressesToKeep() const;
    bool hasRows() const { return !m_rows.isEmpty(); }
    bool cloudEnabled() const;
    bool production() const;
    // The custom relay address as typed (trimmed), or none when the field is empty.
    std::optional<QString> customServerURL() const;
    // Checks the custom address and shows the reason beside it; false when it cannot be saved.
    bool validateCustomServerURL();
    static std::optional<QString> customServerURLError(const QString& text);

    // Who may type: null without a model.
    PhoneRequestView* phoneRequest() const { return m_request; }
    PhoneTrustSection* phoneTrust() const { return m_trust; }
    // Forgets the phones marked for removal and writes the approval switch.
    void applyPhoneTrust();

    void selectAll();
    void selectNone();
    void refreshRows();

private:
    void rebuildRows();
    void updateCount();
    void updateRelayControls();
    void updateStatus();

    SettingsContext m_context;
    QString m_sessionServerURL;
    QSet<QString> m_picked;
    QSet<QString> m_earlierSelection;
    QList<AddressRow> m_rows;
    QLabel* m_count = nullptr;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QCheckBox* m_cloud = nullptr;
    QRadioButton* m_production = nullptr;
    QRadioButton* m_local = nullptr;
    QLineEdit* m_customURL = nullptr;
    QLabel* m_customURLError = nullptr;
    QLabel* m_phoneStatus = nullptr;
    QLabel* m_cloudStatus = nullptr;
    PhoneRequestView* m_request = nullptr;
    PhoneTrustSection* m_trust = nullptr;
};
