/*
 * Draws the capsule, glow, microphone, indicator and scrolled text from values the overlay sets
 * before each frame. paintEvent() and the layer surface's painter both go through render(), so
 * both outputs look alike; each sets the opacity on its painter beforehand. paint() works from its
 * arguments alone. Its coordinates are fixed apart from those that depend on the width or the
 * scroll.
 */
#include "preview/liveinputpreviewview.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

QColor rgb(double r, double g, double b, double alpha = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}

QColor white(double level, double alpha)
{
    return rgb(level, level, level, alpha);
}

} // namespace

LiveInputPreviewView::LiveInputPreviewView(QWidget* parent)
    : QWidget(parent)
    , m_font(textFont())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, minimumWidth, panelHeight);
}

QFont LiveInputPreviewView::textFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Sized in pixels, as the capsule's coordinates are, so the system's font size does not push
    // the text out of its place.
    font.setPixelSize(21);
    font.setWeight(QFont::Medium);
    return font;
}

// Returns the width in the same font that paint() uses; the overlay derives capsule width and
// scroll from it, so the two must not differ.
qreal LiveInputPreviewView::setText(const QString& text)
{
    m_text = text;
    return text.isEmpty() ? 0 : QFontMetricsF(m_font).horizontalAdvance(text);
}

void LiveInputPreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!painter.isActive())
        return;
    painter.setOpacity(m_paintOpacity);
    render(painter, width());
}

void LiveInputPreviewView::render(QPainter& painter, qreal width) const
{
    paint(painter, width, m_text, m_phase, m_textOffset, m_font);
}

void LiveInputPreviewView::paint(
    QPainter& painter, qreal width, const QString& text, qreal phase, qreal textOffset, const QFont& font)
{
    // Balanced by the last restore(), so the caller's painter keeps its pen, brush and clip.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Capsule.
    const QRectF capsule = capsuleRect(width);
    painter.setPen(QPen(white(0.27, 0.75), 1));
    painter.setBrush(rgb(17 / 255.0, 18 / 255.0, 20 / 255.0, 0.98));
    painter.drawRoundedRect(capsule, 27, 27);

    // Maps the sine to 0 to 1; phase 0 gives 0.5.
    const double pulse = std::sin(phase) * 0.5 + 0.5;

    // Glow: a ring from radius 5 to 26, fading outwards, clipped to the button's surroundings.
    {
        painter.save();
        QPainterPath clip;
        clip.addEllipse(QRectF(6, 7, 50, 50));
        painter.setClipPath(clip, Qt::IntersectClip);
        const QPointF centre(31, 32);
        // The focal radius puts colour position 0 at radius 5 and position 1 at radius 26,
        // matching the ring's two edges.
        QRadialGradient gradient(centre, 26, centre, 5);
        gradient.setColorAt(0, rgb(0.05, 0.7, 1.0, 0.25 + 0.28 * pulse));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        QPainterPath ring;
        // Odd-even filling leaves the inner circle out, so the glow is a ring and not a disc.
        ring.setFillRule(Qt::OddEvenFill);
        ring.addEllipse(centre, 26, 26);
        ring.addEllipse(centre, 5, 5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawPath(ring);
        painter.restore();
    }

    // Button.
    painter.setPen(Qt::NoPen);
    painter.setBrush(rgb(12 / 255.0, 20 / 255.0, 28 / 255.0));
    painter.drawEllipse(QRectF(13, 14, 36, 36));

    // Microphone.
    QPen micPen(Qt::white, 1.8);
    painter.setPen(micPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(27, 19, 9, 17), 4.5, 4.5);
    micPen.setCapStyle(Qt::RoundCap);
    painter.setPen(micPen);
    QPainterPath stand;
    stand.moveTo(22.5, 29);
    stand.lineTo(22.5, 33);
    // The curve's lowest point is (31.5, 42), exactly where the stem begins; moving one means
    // moving the other.
    stand.cubicTo(22.5, 45, 40.5, 45, 40.5, 33);
    stand.lineTo(40.5, 29);
    stand.moveTo(31.5, 42);
    stand.lineTo(31.5, 46);
    stand.moveTo(27, 46);
    stand.lineTo(36, 46);
    painter.drawPath(stand);

    // Indicator.
    painter.setPen(Qt::NoPen);
    // The opacity runs from 0.55 to 1.0 in time with the glow.
    painter.setBrush(rgb(0.3, 0.85, 1.0, 0.55 + 0.45 * pulse));
    painter.drawEllipse(QRectF(37, 17, 4, 4));

    // Text, scrolled so that its end stays in view, fading out on the left once scrolled.
    painter.save();
    // A capsule too narrow for text gets an empty area instead of a negative width.
    const QRectF textArea(textLeft, 8, std::max<qreal>(width - textLeft - textRightInset, 0), 48);
    painter.setClipRect(textArea, Qt::IntersectClip);
    painter.setFont(font);
    painter.setPen(white(0.98, 1));
    const QFontMetricsF metrics(font);
    // drawText() takes the baseline, so the ascent is added to place the top of the line at 18.
    painter.drawText(QPointF(textLeft - textOffset, 18 + metrics.ascent()), text);
    // Painted over the text in nearly the capsule's own colour, so letters cut off at the left
    // edge dissolve into it over 15 pixels. Unscrolled text keeps its first letters clear.
    if (textOffset > 1) {
        QLinearGradient fade(QPointF(textLeft, 0), QPointF(textLeft + 15, 0));
        fade.setColorAt(0, white(0.07, 0.98));
        fade.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(QRectF(textLeft, textArea.top(), 15, textArea.height()), fade);
    }
    painter.restore();
    painter.restore();
}
