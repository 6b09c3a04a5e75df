/*
 * Breaks a text into a limited number of lines for a given width and paints them. Height
 * calculation, the elision test and painting all go through linesFor, so they agree on the breaks
 * at the same width. Changes of text, font or direction announce new geometry, because each can
 * alter the number of lines.
 */
#include "ui/elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_maxLines(qMax(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList ElidedLabel::linesFor(int width) const
{
    if (m_text.isEmpty() || width <= 0)
        return {};
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With two lines allowed, the first passes (0 + 1 < 2) and is stored as it is; the second
        // does not (1 + 1 < 2 fails), so everything from its start on is elided and the loop ends.
        // With one line allowed, the whole text goes straight to elision.
        if (lines.size() + 1 < m_maxLines) {
            lines.append(m_text.mid(line.textStart(), line.textLength()));
            continue;
        }
        // The last line allowed takes the rest of the text, cut to fit.
        lines.append(fontMetrics().elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width));
        break;
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::shownLines() const
{
    return linesFor(width());
}

bool ElidedLabel::isElided() const
{
    // Uncut lines are consecutive slices and join back into the text; an ellipsis breaks the
    // match. At zero width there are no lines, so a non-empty text counts as elided.
    return shownLines().join(QString()) != m_text;
}

QSize ElidedLabel::sizeHint() const
{
    const int natural = fontMetrics().horizontalAdvance(m_text) + 1;
    // Long text asks for no more than 40 average characters and takes its further room in height.
    const int width = qMin(natural, fontMetrics().averageCharWidth() * 40);
    return { width, heightForWidth(width) };
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Independent of the text, so a long name cannot force a wider window.
    return { fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing() };
}

int ElidedLabel::heightForWidth(int width) const
{
    // Empty text still takes one line's height, so the layout does not jump when text arrives.
    return fontMetrics().lineSpacing() * qMax<qsizetype>(1, linesFor(width).size());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    // The paragraph reads in the window's direction: a name that begins right to left stays at the line's start
    // instead of flipping the line.
    const int direction = layoutDirection() == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    const int spacing = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : shownLines()) {
        p.drawText(
            QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | direction, line);
        y += spacing;
    }
}

void ElidedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
