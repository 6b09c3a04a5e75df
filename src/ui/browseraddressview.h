#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QTimer;

// The browser page's address written out under its code, for a phone whose camera does not open it: the address
// on one line and its token on the next, selectable, with buttons to copy it and to make a new token.
class BrowserAddressView : public QWidget {
    Q_OBJECT
public:
    explicit BrowserAddressView(QWidget* parent = nullptr);

    void setAddress(const QString& address);
    QString address() const { return m_address; }
    QLabel* label() const { return m_label; }
    QToolButton* copyButton() const { return m_copy; }
    QToolButton* regenerateButton() const { return m_regenerate; }

Q_SIGNALS:
    void regenerateRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QString m_address;
    QLabel* m_label;
    QToolButton* m_copy;
    QToolButton* m_regenerate;
    QTimer* m_copiedReset;
};
