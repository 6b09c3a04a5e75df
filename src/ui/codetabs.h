#pragma once

#include <QWidget>

class QAbstractButton;

// The choice above the pairing code between the phone app's code and the browser page's, as two segments of one
// rounded control. Left and Right move between them.
class CodeTabs : public QWidget {
    Q_OBJECT
public:
    enum class Code { App, Browser };

    explicit CodeTabs(QWidget* parent = nullptr);

    Code current() const { return m_current; }
    void setCurrent(Code code);
    QAbstractButton* button(Code code) const;

Q_SIGNALS:
    void currentChanged(CodeTabs::Code code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Code m_current = Code::App;
    QAbstractButton* m_app;
    QAbstractButton* m_browser;
};
