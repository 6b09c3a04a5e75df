/*
 * Lets the user decide whether new phones need approval and mark allowed phones for removal,
 * holding both choices until apply(). The PhoneTrust model owns the real state; its signals
 * refresh the switch, the store problem and the rows. Marks live in m_marked and not in the rows,
 * because rows are destroyed and built again whenever the list changes. The switch follows the
 * model until the user touches it, and again after apply(). The model is held by reference and
 * must outlive this widget.
 */
#include "ui/settings/phonetrustsection.h"

#include "app/model/phonetrust.h"
#include "ui/elidedlabel.h"
#include "ui/settings/settingsstyle.h"
#include "ui/settings/trustedphonerow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace SettingsStyle;

PhoneTrustSection::PhoneTrustSection(PhoneTrust& trust, QWidget* parent)
    : QWidget(parent)
    , m_trust(trust)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The switch beside the heading it governs: the page stays short enough for a 2× screen.
    auto* header = new QHBoxLayout;
    header->addWidget(heading(QStringLiteral("允许输入的手机"), this));
    header->addStretch();
    m_require = new QCheckBox(QStringLiteral("新手机须经允许才能输入"), this);
    m_require->setObjectName(QStringLiteral("settings-require-phone-approval"));
    header->addWidget(m_require);
    layout->addLayout(header);
    m_offWarning = new QLabel(PhoneTrust::approvalOffWarning(), this);
    m_offWarning->setObjectName(QStringLiteral("settings-approval-off-warning"));
    m_offWarning->setWordWrap(true);
    setTextColor(m_offWarning, statusColor(MainViewModel::StatusColor::Yellow, palette()));
    layout->addWidget(m_offWarning);

    // It names a file, whose path may be wider than the page and have nowhere to break.
    m_storeProblem = new ElidedLabel(4, this);
    m_storeProblem->setObjectName(QStringLiteral("settings-trusted-phones-problem"));
    QPalette problem = m_storeProblem->palette();
    problem.setColor(QPalette::WindowText, statusColor(MainViewModel::StatusColor::Red, palette()));
    m_storeProblem->setPalette(problem);
    layout->addWidget(m_storeProblem);

    m_rowsBox = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    layout->addWidget(m_rowsBox);

    // followApproval() blocks this signal when it sets the box, so a change coming from the model
    // does not count as the user's touch.
    connect(m_require, &QCheckBox::toggled, this, [this] {
        m_switchTouched = true;
        showWarning();
    });
    connect(&m_trust, &PhoneTrust::trustedPhonesChanged, this, &PhoneTrustSection::rebuildRows);
    connect(&m_trust, &PhoneTrust::requireApprovalChanged, this, &PhoneTrustSection::followApproval);
    connect(&m_trust, &PhoneTrust::storeProblemChanged, this, &PhoneTrustSection::followStoreProblem);
    followApproval();
    followStoreProblem();
    rebuildRows();
}

// Finds the rows among the direct children, which leaves out the caption of an empty list. The
// pointers are good only until the next rebuildRows(), which deletes the rows.
QList<TrustedPhoneRow*> PhoneTrustSection::rows() const
{
    return m_rowsBox->findChildren<TrustedPhoneRow*>(Qt::FindDirectChildrenOnly);
}

// m_marked can still hold phones that were removed elsewhere, so it is matched against the current
// list: marks A and B with trusted B and C give just B.
QSet<QString> PhoneTrustSection::markedKeys() const
{
    QSet<QString> still;
    for (const TrustedPhone& phone : m_trust.trustedPhones()) {
        if (m_marked.contains(phone.key()))
            still.insert(phone.key());
    }
    return still;
}

bool PhoneTrustSection::hasChanges() const
{
    // Compares values instead of using m_switchTouched, so a switch turned off and on again is no
    // change.
    return !markedKeys().isEmpty() || m_require->isChecked() != m_trust.requireApproval();
}

void PhoneTrustSection::apply()
{
    // The set is a separate copy made before the first forget(), so rebuilding the rows or a
    // shrinking list during the loop does not disturb it.
    for (const QString& key : markedKeys())
        m_trust.forget(key);
    m_marked.clear();
    m_trust.setRequireApproval(m_require->isChecked());
    // Cleared last: a change signal during the write above leaves the user's choice in place, and
    // from here the switch follows the model again.
    m_switchTouched = false;
}

void PhoneTrustSection::followApproval()
{
    // A choice the user made stays until saved or cancelled.
    if (!m_switchTouched) {
        const QSignalBlocker quiet(m_require);
        m_require->setChecked(m_trust.requireApproval());
    }
    // Needed here because the blocked signal cannot bring the warning up to date.
    showWarning();
}

void PhoneTrustSection::showWarning()
{
    // Said as soon as the switch is off, before saving, so the user reads it while deciding.
    m_offWarning->setVisible(!m_require->isChecked());
}

void PhoneTrustSection::followStoreProblem()
{
    const QString problem = m_trust.storeProblem();
    m_storeProblem->setText(problem);
    m_storeProblem->setVisible(!problem.isEmpty());
}

void PhoneTrustSection::rebuildRows()
{
    // A layout item does not own its widget, so both are deleted. Deletion is immediate, which
    // keeps old rows out of rows(), but also means that this must not run from inside a row's own
    // signal; the markChanged handler below therefore only edits m_marked.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<TrustedPhone> phones = m_trust.trustedPhones();
    if (phones.isEmpty()) {
        m_rowsLayout->addWidget(caption(QStringLiteral("还没有允许过手机。第一次连接的手机会在主窗口请求允许。"), m_rowsBox));
        return;
    }
    for (const TrustedPhone& phone : phones) {
        // Passes the remembered mark on, so a phone marked for removal stays marked when the list
        // changes before saving.
        auto* row = new TrustedPhoneRow(phone, m_marked.contains(phone.key()), m_rowsBox);
        connect(row, &TrustedPhoneRow::markChanged, this, [this](const QString& key, bool marked) {
            if (marked)
                m_marked.insert(key);
            else
                m_marked.remove(key);
        });
        m_rowsLayout->addWidget(row);
    }
}
