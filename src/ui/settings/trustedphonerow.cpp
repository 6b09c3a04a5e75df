/*
 * Shows one allowed phone with a button that marks it for removal and takes the mark back. The
 * constructor composes the detail line once; showMark() then switches between that line and the
 * removal notice and sets the strike-out, colours and button text to match. The row removes
 * nothing itself: it reports each click through markChanged().
 */
#include "ui/settings/trustedphonerow.h"

#include "ui/elidedlabel.h"
#include "ui/isolatedtext.h"
#include "ui/settings/settingsstyle.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace SettingsStyle;

TrustedPhoneRow::TrustedPhoneRow(const TrustedPhone& phone, bool marked, QWidget* parent)
    : QWidget(parent)
    , m_key(phone.key())
    , m_phone(new ElidedLabel(1, this))
    , m_details(new ElidedLabel(2, this))
    , m_remove(new QPushButton(this))
{
    m_phone->setText(IsolatedText::phone(phone.identity));
    QStringList parts { IsolatedText::of(phone.viaText()) };
    // A part with no time is left out together with its separator, so a phone never seen since
    // shows only how it comes and when it was allowed.
    if (const QString trusted = timeText(phone.trustedAtMs); !trusted.isEmpty())
        parts << QStringLiteral("允许于 ") + trusted;
    if (const QString seen = timeText(phone.lastSeenMs); !seen.isEmpty())
        parts << QStringLiteral("最近连接 ") + seen;
    m_detail = parts.join(QStringLiteral(" · "));
    m_remove->setAutoDefault(false);

    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    lines->addWidget(m_phone);
    lines->addWidget(m_details);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->addLayout(lines, 1);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    // showMark() flips m_marked first, so the signal carries the new state.
    connect(m_remove, &QPushButton::clicked, this, [this] {
        showMark(!m_marked);
        Q_EMIT markChanged(m_key, m_marked);
    });
    // Runs last because it needs m_detail and the labels' texts. It sends no signal, as the caller
    // already knows this mark.
    showMark(marked);
}

QString TrustedPhoneRow::timeText(qint64 msSinceEpoch)
{
    // Zero or less stands for no time and must not appear as a date around 1970.
    if (msSinceEpoch <= 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString TrustedPhoneRow::detailText() const
{
    return IsolatedText::plain(m_details->text());
}

void TrustedPhoneRow::showMark(bool marked)
{
    // Set before colourDetails(), which reads it to choose the colour.
    m_marked = marked;
    QFont font = m_phone->font();
    font.setStrikeOut(marked);
    m_phone->setFont(font);
    m_details->setText(marked ? QStringLiteral("保存后移除，它下次输入前会再次请求允许") : m_detail);
    colourDetails();
    m_remove->setText(marked ? QStringLiteral("撤销移除") : QStringLiteral("移除"));
    // The visible text is the same on every row, so the phone is added to tell the buttons apart
    // for a screen reader.
    m_remove->setAccessibleName(m_remove->text() + QStringLiteral(" ") + IsolatedText::plain(m_phone->text()));
}

void TrustedPhoneRow::colourDetails()
{
    QPalette details = m_details->palette();
    // Colours are worked out from the row's palette, since the label's own WindowText was already
    // replaced by an earlier call.
    details.setColor(QPalette::WindowText,
        m_marked ? statusColor(MainViewModel::StatusColor::Red, palette()) : secondaryColor(palette()));
    m_details->setPalette(details);
}

void TrustedPhoneRow::changeEvent(QEvent* event)
{
    // The label's colour was set explicitly and would not follow a theme change by itself.
    if (event->type() == QEvent::PaletteChange)
        colourDetails();
    QWidget::changeEvent(event);
}
