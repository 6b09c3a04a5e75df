#pragma once

#include <QWidget>

// Text that outside input supplies (a phone's name, its relay id): wrapped anywhere onto at most a given number of
// lines and cut with an ellipsis after them, so that no length of text can push the layout around. The lines read
// in the widget's direction whatever characters the text begins with; the whole text is the tooltip.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines = 1, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The lines as drawn at the current width (the last one cut when the text does not fit).
    QStringList shownLines() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    int m_maxLines;
};
