/*
 * Draws a two-part switch and remembers which code is chosen. The segments are exclusive checkable
 * buttons, and whichever one turns on leads to setCurrent, the single place where the choice is
 * stored and announced. The container paints the track behind them, and each segment paints its
 * own pill, focus ring and text.
 */
#include "ui/codetabs.h"

#include "ui/statuspalette.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int tabHeight = 26;
// Gap between the track's edge and the segments, which leaves them 26 - 2 * 2 = 22 pixels of
// height.
constexpr int inset = 2;

// One segment: its text, on a raised pill of the window's base colour while chosen.
class Segment : public QAbstractButton {
public:
    Segment(const QString& text, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        // Exclusive among the buttons of the same parent: checking one unchecks the other, and
        // clicking the checked one leaves it checked.
        setAutoExclusive(true);
        setCursor(Qt::PointingHandCursor);
        // Clicking a segment does not move the focus to it; the Tab key does.
        setFocusPolicy(Qt::TabFocus);
        QFont small = font();
        small.setPixelSize(12);
        setFont(small);
    }

    // Leaves 24 pixels beside the text. The width is measured in the widget's own font, so it
    // stays the same when the chosen segment is painted bolder.
    QSize sizeHint() const override { return { fontMetrics().horizontalAdvance(text()) + 24, tabHeight - 2 * inset }; }

protected:
    // A ring only when the keyboard brought the focus here, not when the window handed it over on showing.
    void focusInEvent(QFocusEvent* event) override
    {
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            QPainterPath pill;
            // The half-pixel inset keeps the 0.6-pixel outline inside the widget, since only 0.3
            // of it lies outside the path.
            pill.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p.fillPath(pill, palette().color(QPalette::Base));
            p.setPen(QPen(palette().color(QPalette::Mid), 0.6));
            p.drawPath(pill);
        }
        if (hasFocus() && m_keyboardFocus) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
        // The weight changes on a copy; setting it on the widget would alter its size hint with
        // every choice.
        QFont face = font();
        face.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        p.setFont(face);
        p.setPen(isChecked() ? palette().color(QPalette::ButtonText) : StatusPalette::secondaryText(palette()));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_keyboardFocus = false;
};

} // namespace

CodeTabs::CodeTabs(QWidget* parent)
    : QWidget(parent)
    , m_app(new Segment(QStringLiteral("手机端"), this))
    , m_browser(new Segment(QStringLiteral("用浏览器输入"), this))
{
    setFixedHeight(tabHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_app->setObjectName(QStringLiteral("code-app"));
    m_app->setToolTip(QStringLiteral("用手机端扫码连接"));
    m_browser->setObjectName(QStringLiteral("code-browser"));
    m_browser->setToolTip(QStringLiteral("没有手机端？用手机相机扫码，在浏览器里输入"));
    // Checked before the signals are connected, so the initial state, which matches m_current's
    // default, is not announced.
    m_app->setChecked(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(0);
    row->addWidget(m_app);
    row->addWidget(m_browser);

    // A switch makes both buttons emit toggled; only the one that turned on may act.
    connect(m_app, &QAbstractButton::toggled, this, [this](bool on) {
        if (on)
            setCurrent(Code::App);
    });
    connect(m_browser, &QAbstractButton::toggled, this, [this](bool on) {
        if (on)
            setCurrent(Code::Browser);
    });
}

QAbstractButton* CodeTabs::button(Code code) const
{
    return code == Code::App ? m_app : m_browser;
}

void CodeTabs::setCurrent(Code code)
{
    // When this changes the button, toggled fires at once and calls setCurrent again. That inner
    // call stores the code and emits the signal; the outer one then finds the code already current
    // and returns, so listeners hear of each change once. After a mouse click the button is
    // already checked and the code below runs directly.
    button(code)->setChecked(true);
    if (code == m_current)
        return;
    m_current = code;
    update();
    emit currentChanged(code);
}

void CodeTabs::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        // The keys name a side instead of stepping, so Right on the browser segment changes
        // nothing.
        setCurrent(event->key() == Qt::Key_Left ? Code::App : Code::Browser);
        // The focus follows the choice, and the Tab reason makes the segment show its keyboard
        // ring.
        button(m_current)->setFocus(Qt::TabFocusReason);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CodeTabs::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor track = palette().color(QPalette::Mid);
    track.setAlphaF(StatusPalette::isDark(palette()) ? 0.45f : 0.28f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, track);
}
