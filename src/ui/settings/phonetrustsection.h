#pragma once

#include <QSet>
#include <QWidget>

class ElidedLabel;
class PhoneTrust;
class QCheckBox;
class QLabel;
class QVBoxLayout;
class TrustedPhoneRow;

// Who may type, on the connection page: whether a new phone needs the user's yes (with what turning that off means),
// and the phones already allowed. Like the rest of the window it only holds the user's choices until the window
// saves; cancelling leaves every phone and the switch as they were.
class PhoneTrustSection : public QWidget {
    Q_OBJECT
public:
    explicit PhoneTrustSection(PhoneTrust& trust, QWidget* parent = nullptr);

    QCheckBox* approvalSwitch() const { return m_require; }
    QLabel* approvalOffWarning() const { return m_offWarning; }
    ElidedLabel* storeProblemLabel() const { return m_storeProblem; }
    QList<TrustedPhoneRow*> rows() const;
    // Keys of the phones marked for removal that are still trusted.
    QSet<QString> markedKeys() const;
    bool hasChanges() const;

    // Forgets the marked phones and writes the switch.
    void apply();

private:
    void rebuildRows();
    void followApproval();
    void followStoreProblem();
    void showWarning();

    PhoneTrust& m_trust;
    QSet<QString> m_marked;
    // Whether the user has touched the switch; until then it follows the model.
    bool m_switchTouched = false;
    QCheckBox* m_require;
    QLabel* m_offWarning;
    ElidedLabel* m_storeProblem;
    QWidget* m_rowsBox;
    QVBoxLayout* m_rowsLayout;
};
