#pragma once

#include <QFont>
#include <QRectF>
#include <QWidget>

#include <algorithm>

class QPainter;

// The capsule's content: microphone button, pulsing glow and the preview text on one scrolling line.
class LiveInputPreviewView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelHeight = 64;
    static constexpr int minimumWidth = 86;
    static constexpr int textLeft = 65;
    // Text area ends this far from the right edge.
    static constexpr int textRightInset = 19;

    explicit LiveInputPreviewView(QWidget* parent = nullptr);

    // The capsule's outline within a panel of the given width.
    static QRectF capsuleRect(qreal width) { return QRectF(1, 5, std::max<qreal>(width - 2, 0), 54); }
    // The font that draws and measures the text.
    static QFont textFont();
    // Draws the capsule into a width x 64 area at the painter's origin.
    static void paint(QPainter& painter, qreal width, const QString& text, qreal phase, qreal textOffset,
        const QFont& font = textFont());

    // Draws the current content into any painter (the panel's own window, or a surface drawn by hand).
    void render(QPainter& painter, qreal width) const;
    // Opacity applied while painting, where the window system cannot fade a whole window.
    void setPaintOpacity(qreal opacity) { m_paintOpacity = opacity; }

    QString text() const { return m_text; }
    // Returns the measured width of the new text.
    qreal setText(const QString& text);
    void setPhase(qreal phase) { m_phase = phase; }
    void setTextOffset(qreal offset) { m_textOffset = offset; }
    qreal phase() const { return m_phase; }
    qreal textOffset() const { return m_textOffset; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
    QString m_text;
    qreal m_phase = 0;
    qreal m_textOffset = 0;
    qreal m_paintOpacity = 1;
};
