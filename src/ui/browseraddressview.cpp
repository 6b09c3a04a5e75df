/*
 * Shows an address in a selectable fixed-width label, with a copy and a regenerate button stacked
 * beside it. The stored address is what gets copied, while the label holds a version broken for
 * reading. Regenerating only passes the click on as a signal; a new address comes in through
 * setAddress. Colours are derived from the widget's palette at the end of construction and again
 * whenever that palette changes.
 */
#include "ui/browseraddressview.h"

#include "ui/statuspalette.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString copyText = QStringLiteral("复制");

} // namespace

BrowserAddressView::BrowserAddressView(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_copy(new QToolButton(this))
    , m_regenerate(new QToolButton(this))
    , m_copiedReset(new QTimer(this))
{
    m_label->setObjectName(QStringLiteral("browser-address"));
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_label->setAccessibleName(QStringLiteral("浏览器地址"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_label->setFont(mono);

    m_copy->setObjectName(QStringLiteral("copy-browser-address"));
    m_copy->setText(copyText);
    m_copy->setToolTip(QStringLiteral("复制浏览器地址"));
    m_regenerate->setObjectName(QStringLiteral("regenerate-browser-token"));
    m_regenerate->setText(QStringLiteral("重新生成"));
    m_regenerate->setToolTip(QStringLiteral("生成新的地址：用旧地址打开的网页会断开，需重新扫码"));
    for (QToolButton* button : { m_copy, m_regenerate }) {
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        QFont small = button->font();
        small.setPixelSize(12);
        button->setFont(small);
    }

    m_copiedReset->setSingleShot(true);
    m_copiedReset->setInterval(1500);
    // Puts the button's wording back 1.5 seconds after the last copy; starting a running timer
    // restarts it, so a second click prolongs the confirmation.
    connect(m_copiedReset, &QTimer::timeout, this, [this] { m_copy->setText(copyText); });
    connect(m_copy, &QToolButton::clicked, this, [this] {
        // Copies the member, not the label's text, which may contain a line break that is not part
        // of the address.
        QApplication::clipboard()->setText(m_address);
        m_copy->setText(QStringLiteral("已复制"));
        m_copiedReset->start();
    });
    connect(m_regenerate, &QToolButton::clicked, this, &BrowserAddressView::regenerateRequested);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(m_copy, 0, Qt::AlignRight);
    buttons->addWidget(m_regenerate, 0, Qt::AlignRight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The stretch gives spare width to the address, while the buttons keep their own size.
    row->addWidget(m_label, 1);
    row->addLayout(buttons);
    restyle();
}

void BrowserAddressView::setAddress(const QString& address)
{
    m_address = address;
    // The token on a line of its own: neither half is cut, and the whole still reads as one address.
    const qsizetype hash = address.indexOf(u'#');
    // The hash sign opens the second line: "page#key" has it at index 4 and becomes "page" above
    // "#key". Without one, the address is shown unchanged.
    m_label->setText(hash < 0 ? address : address.first(hash) + u'\n' + address.sliced(hash));
    // With no address, a click would replace the clipboard's content with nothing.
    m_copy->setEnabled(!address.isEmpty());
}

void BrowserAddressView::restyle()
{
    const QColor link = palette().color(QPalette::Highlight);
    for (QToolButton* button : { m_copy, m_regenerate }) {
        QPalette tinted = button->palette();
        tinted.setColor(QPalette::ButtonText, link);
        button->setPalette(tinted);
    }
    // A darker() factor below 100 brightens: 80 divides the colour's value by 0.8, while 130
    // divides it by 1.3. The address thus gets lighter on a dark palette and darker on a light
    // one, standing out more than ordinary secondary text.
    QPalette text = m_label->palette();
    text.setColor(QPalette::WindowText,
        StatusPalette::secondaryText(palette()).darker(StatusPalette::isDark(palette()) ? 80 : 130));
    m_label->setPalette(text);
}

void BrowserAddressView::changeEvent(QEvent* event)
{
    // restyle() sets palettes on the children only, so it does not trigger this event on the
    // widget again.
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}
