#pragma once

#include <QWidget>

class QLabel;

// The notice above the code while a settings or data folder cannot be written: what is lost at quit stays in view
// for the whole run, so it has no cross.
class StorageNoticeView : public QWidget {
    Q_OBJECT
public:
    explicit StorageNoticeView(QWidget* parent = nullptr);

    // The model's warning; empty hides the notice.
    void setWarning(const QString& warning);
    QString warning() const { return m_warning; }
    QString titleText() const;
    // The tint behind the notice on the current palette.
    QColor backgroundColour() const;
    // Whether the warning's lines all fit inside the notice as laid out now.
    bool textFits() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QString m_warning;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_text;
};
