/*
 * Shows one pending request of PhoneTrust as a tinted panel and sends the user's answer back under
 * the id on display. follow() is where the panel takes on the state of m_trust: the constructor,
 * pendingRequestChanged and both buttons lead there, and it fills the lines, shows or hides the
 * panel and emits contentChanged. Two timers run beside it: m_tick refreshes the countdown, and
 * m_armTimer enables 允许 again after arm() has disabled it. The constructor must create both timers
 * before its first follow(), which uses them.
 */
#include "ui/phonerequestview.h"

#include "app/model/phonetrust.h"
#include "platform/clock.h"
#include "ui/elidedlabel.h"
#include "ui/isolatedtext.h"
#include "ui/statuspalette.h"
#include "ui/symbolicon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {

void setPixelSize(QWidget* widget, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget->setFont(font);
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

PhoneRequestView::PhoneRequestView(PhoneTrust& trust, QWidget* parent)
    : QWidget(parent)
    , m_trust(trust)
    , m_icon(new QLabel(this))
    , m_title(new QLabel(QStringLiteral("新手机请求输入"), this))
    , m_phone(new ElidedLabel(2, this))
    , m_via(new ElidedLabel(1, this))
    , m_detail(new QLabel(this))
    , m_hint(new QLabel(this))
    , m_countdown(new QLabel(this))
    // 拒绝 first: the focus chain reaches it before 允许.
    , m_reject(new QPushButton(QStringLiteral("拒绝"), this))
    , m_approve(new QPushButton(QStringLiteral("允许"), this))
{
    setObjectName(QStringLiteral("phone-request"));
    setAccessibleName(m_title->text());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The wrapped hint makes the height depend on the width, so the layout has to ask for
    // heightForWidth instead of taking one fixed height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_icon->setFixedSize(22, 22);
    m_icon->setAlignment(Qt::AlignCenter);
    setPixelSize(m_title, 13, QFont::DemiBold);
    setPixelSize(m_phone, 13);
    m_phone->setObjectName(QStringLiteral("phone-request-phone"));
    m_via->setObjectName(QStringLiteral("phone-request-via"));
    for (QLabel* label : { m_detail, m_hint, m_countdown })
        label->setTextFormat(Qt::PlainText);
    for (QWidget* small : { static_cast<QWidget*>(m_via), static_cast<QWidget*>(m_detail),
             static_cast<QWidget*>(m_hint), static_cast<QWidget*>(m_countdown) })
        setPixelSize(small, 12);
    m_hint->setWordWrap(true);
    m_hint->setText(QStringLiteral("这台手机没有报告身份：允许只对本次连接有效"));
    // Neither button takes the focus from a click or is pressed by Return: a key meant for another window never
    // answers a request.
    for (QPushButton* button : { m_reject, m_approve }) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
    }
    m_reject->setObjectName(QStringLiteral("phone-request-reject"));
    m_approve->setObjectName(QStringLiteral("phone-request-approve"));

    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(6);
    heading->addWidget(m_title);
    heading->addStretch();
    heading->addWidget(m_countdown);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(6);
    buttons->addStretch();
    buttons->addWidget(m_reject);
    buttons->addWidget(m_approve);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addLayout(heading);
    lines->addWidget(m_phone);
    lines->addWidget(m_via);
    lines->addWidget(m_detail);
    lines->addWidget(m_hint);
    lines->addLayout(buttons);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(lines, 1);

    QPointer<PhoneRequestView> self(this);
    m_armTimer = trust.clock().createTimer(this, [self] {
        if (self)
            self->m_approve->setEnabled(true);
    });
    m_tick = trust.clock().createTimer(this, [self] {
        if (self)
            self->updateCountdown();
    });
    // The answer goes to m_shownId, the request the user has read, not to whatever is pending at
    // the moment of the click. follow() then takes up what is pending now.
    connect(m_reject, &QPushButton::clicked, this, [this] {
        if (m_shownId)
            m_trust.reject(m_shownId);
        follow();
    });
    connect(m_approve, &QPushButton::clicked, this, [this] {
        if (m_shownId)
            m_trust.approve(m_shownId);
        follow();
    });
    connect(&m_trust, &PhoneTrust::pendingRequestChanged, this, &PhoneRequestView::follow);
    restyle();
    follow();
}

// Defined here because unique_ptr needs the complete ClockTimer to delete it, and the header only
// declares that class.
PhoneRequestView::~PhoneRequestView() = default;

void PhoneRequestView::follow()
{
    if (!m_trust.hasPendingRequest()) {
        // With the shown request forgotten, the next one counts as changed even if it comes from
        // the same phone, and updateCountdown() does nothing.
        m_shownId = 0;
        m_shownPhone.clear();
        m_tick->stop();
        m_armTimer->stop();
        setVisible(false);
        Q_EMIT contentChanged();
        return;
    }
    const PhoneRequest request = m_trust.pendingRequest();
    // Must be worked out before m_shownId and m_shownPhone are overwritten below; afterwards both
    // comparisons would find no difference.
    const bool changed = request.id != m_shownId || request.summary() != m_shownPhone;
    m_shownId = request.id;
    m_shownPhone = request.summary();
    m_phone->setText(IsolatedText::phone(request.identity));
    m_via->setText(request.viaText());

    QStringList details;
    if (request.waitingTexts > 0)
        details << QStringLiteral("已有 %1 条文字等待").arg(request.waitingTexts);
    // The count includes the request on display: 3 pending give 2 others, 1 pending gives 0 and no
    // text.
    if (const int others = m_trust.pendingRequestCount() - 1; others > 0)
        details << QStringLiteral("另有 %1 台手机等待").arg(others);
    m_detail->setText(details.join(QStringLiteral(" · ")));
    m_detail->setVisible(!details.isEmpty());
    m_hint->setVisible(!request.remembersPhone);
    setAccessibleDescription(request.summary());
    updateCountdown();
    // follow() also runs for updates of a request already shown; a running tick is then left alone
    // and keeps its rhythm.
    if (!m_tick->isActive())
        m_tick->start(1000, true);
    // Inside a hidden window this brings no showEvent and isVisible() stays false, so nothing is
    // armed here; showEvent() does it once the window appears.
    setVisible(true);
    // What the user reads must not change under a click: another phone, or the same one now named, is armed anew.
    if (changed && isVisible())
        arm();
    Q_EMIT contentChanged();
}

void PhoneRequestView::arm()
{
    // Disabling a focused button makes Qt move the focus on by itself; handing it to 拒绝 first
    // keeps the keyboard on this request.
    if (m_approve->hasFocus())
        m_reject->setFocus(Qt::OtherFocusReason);
    m_approve->setEnabled(false);
    m_armTimer->start(armDelayMs);
}

// Runs on each tick, from follow() and from restyle(), since the colour depends on the palette as
// well as on the time. With urgentSeconds at 10, 11 seconds still show in the secondary colour and
// 10 in the error colour.
void PhoneRequestView::updateCountdown()
{
    if (!m_shownId)
        return;
    const int seconds = m_trust.secondsLeft(m_shownId);
    m_countdown->setText(QStringLiteral("%1 秒后自动拒绝").arg(seconds));
    setTextColour(m_countdown,
        seconds <= urgentSeconds ? StatusPalette::errorText(palette()) : StatusPalette::secondaryText(palette()));
}

QString PhoneRequestView::detailText() const
{
    // isVisibleTo(this) asks whether the line itself is switched on, so its text is reported even
    // while the window is hidden.
    return m_detail->isVisibleTo(this) ? m_detail->text() : QString();
}

QString PhoneRequestView::hintText() const
{
    return m_hint->isVisibleTo(this) ? m_hint->text() : QString();
}

QString PhoneRequestView::countdownText() const
{
    return m_countdown->text();
}

QColor PhoneRequestView::backgroundColour() const
{
    QColor tint = StatusPalette::colour(MainViewModel::StatusColor::Yellow, palette());
    tint.setAlphaF(StatusPalette::isDark(palette()) ? 0.18f : 0.12f);
    return tint;
}

// Each shown child must lie inside the panel and be as high as its text needs at its present
// width; after that the title, detail and countdown must be as wide as their single line. m_hint
// is left out of the width check because it wraps.
bool PhoneRequestView::textFits() const
{
    for (const QWidget* child : { static_cast<const QWidget*>(m_title), static_cast<const QWidget*>(m_phone),
             static_cast<const QWidget*>(m_via), static_cast<const QWidget*>(m_detail),
             static_cast<const QWidget*>(m_hint), static_cast<const QWidget*>(m_countdown),
             static_cast<const QWidget*>(m_reject), static_cast<const QWidget*>(m_approve) }) {
        if (!child->isVisibleTo(this))
            continue;
        if (!rect().contains(child->geometry()))
            return false;
        if (child->hasHeightForWidth() && child->height() < child->heightForWidth(child->width()))
            return false;
    }
    const auto fitsOneLine
        = [](const QLabel* label) { return label->fontMetrics().horizontalAdvance(label->text()) <= label->width(); };
    return fitsOneLine(m_title) && (!m_detail->isVisibleTo(this) || fitsOneLine(m_detail)) && fitsOneLine(m_countdown);
}

// The icon's pixmap and the labels' colours are fixed when set, so a palette change needs them
// made again. Only children get a new palette here, which is why changeEvent() does not set itself
// off again.
void PhoneRequestView::restyle()
{
    const QColor accent = StatusPalette::colour(MainViewModel::StatusColor::Yellow, palette());
    m_icon->setPixmap(SymbolIcon::pixmap(QStringLiteral("iphone"), 18, accent, devicePixelRatioF()));
    for (QWidget* secondary : { static_cast<QWidget*>(m_via), static_cast<QWidget*>(m_detail) })
        setTextColour(secondary, StatusPalette::secondaryText(palette()));
    setTextColour(m_hint, accent);
    updateCountdown();
    update();
}

void PhoneRequestView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void PhoneRequestView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Coming into view (the window shown, or the request appearing) counts as new to the eye.
    arm();
}

void PhoneRequestView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, backgroundColour());
}
