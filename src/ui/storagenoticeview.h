#pragma once

#include <QWidget>

class QLabel;

// The notice above the code while a settings or data folder cannot be written, or a settings file could not be
// read: what is lost at quit stays in view for the whole run, so it has no cross.
class StorageNoticeView : public QWidget {
    Q_OBJECT
public:
    explicit StorageNoticeView(QWidget* parent = nullptr);

    // The model's warning and its title; an empty warning hides the notice.
    void setWarning(const QString& warning, const QString& title = QStringLiteral("文件夹无法写入"));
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
