#pragma once

#include <QAbstractButton>

class QLabel;
class QToolButton;

// The new-network notice above the code: pressing it asks for a fresh code to scan, its small cross dismisses it.
class LanNoticeView : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int noticeHeight = 44;

    explicit LanNoticeView(QWidget* parent = nullptr);

    QToolButton* dismissButton() const { return m_dismiss; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_text;
    QToolButton* m_dismiss;
};
