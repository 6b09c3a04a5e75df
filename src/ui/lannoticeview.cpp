/*
 * Makes one large button out of an icon, two lines of text and a small cross. Pressing the body
 * emits the button's inherited clicked signal, while the cross has a click of its own that becomes
 * dismissRequested. The labels are passive, the background is painted by hand according to the
 * button's state, and the palette-dependent parts are refreshed by restyle.
 */
#include "ui/lannoticeview.h"

#include "ui/statuspalette.h"
#include "ui/symbolicon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

LanNoticeView::LanNoticeView(QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(new QLabel(this))
    , m_title(new QLabel(QStringLiteral("发现新的局域网环境"), this))
    , m_text(new QLabel(QStringLiteral("点此刷新二维码，再用手机重新扫码"), this))
    , m_dismiss(new QToolButton(this))
{
    setAccessibleName(QStringLiteral("刷新二维码并重新扫码配对"));
    setToolTip(QStringLiteral("点此刷新二维码，再用手机重新扫码"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(noticeHeight);
    // Has Qt repaint when the pointer enters or leaves, which the hover shade in paintEvent relies
    // on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_icon->setFixedSize(22, 22);
    m_icon->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    QFont textFont = m_text->font();
    textFont.setPixelSize(12);
    m_text->setFont(textFont);
    // Mouse events pass through the labels to the button beneath, so the whole area reacts. The
    // cross is left out because it must receive its own clicks.
    for (QLabel* label : { m_icon, m_title, m_text })
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_dismiss->setAutoRaise(true);
    m_dismiss->setAccessibleName(QStringLiteral("关闭新局域网提示"));
    m_dismiss->setToolTip(QStringLiteral("关闭新局域网提示"));
    m_dismiss->setIconSize(QSize(12, 12));
    m_dismiss->setFixedSize(22, 22);
    // Otherwise the cross would inherit the notice's pointing hand.
    m_dismiss->setCursor(Qt::ArrowCursor);
    connect(m_dismiss, &QToolButton::clicked, this, &LanNoticeView::dismissRequested);

    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    lines->addWidget(m_title);
    lines->addWidget(m_text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(8);
    row->addWidget(m_icon);
    // The text column takes the spare width and keeps the cross at the far end.
    row->addLayout(lines, 1);
    row->addWidget(m_dismiss, 0, Qt::AlignTop);
    restyle();
}

QSize LanNoticeView::sizeHint() const
{
    // Only the width is a preference; the height is fixed in the constructor.
    return { 288, noticeHeight };
}

void LanNoticeView::restyle()
{
    const QColor accent = palette().color(QPalette::Highlight);
    // The images are requested in a specific colour, so they do not follow the palette by
    // themselves and have to be made again here.
    m_icon->setPixmap(SymbolIcon::pixmap(QStringLiteral("wifi"), 18, accent, devicePixelRatioF()));
    m_dismiss->setIcon(
        SymbolIcon::icon(QStringLiteral("xmark"), 12, StatusPalette::secondaryText(palette()), devicePixelRatioF()));
    // Only the child's palette is changed, so this does not bring another palette event to the
    // notice and restart restyle().
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, StatusPalette::secondaryText(palette()));
    m_text->setPalette(textPalette);
    // The background takes its colour from the palette while painting and needs a repaint to pick
    // up the new one.
    update();
}

void LanNoticeView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QAbstractButton::changeEvent(event);
}

void LanNoticeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    // Pressed wins over hovered: the highlight is painted at 28% opacity while held down, 20%
    // under the pointer and 14% at rest.
    fill.setAlphaF(isDown() ? 0.28f : (underMouse() ? 0.2f : 0.14f));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, fill);
    // The focus ring strokes the same path as the fill, so the two share their rounded corners.
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawPath(shape);
    }
}
