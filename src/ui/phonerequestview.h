#pragma once

#include <QWidget>

#include <memory>

class ClockTimer;
class ElidedLabel;
class PhoneTrust;
class QLabel;
class QPushButton;

// The request of a phone the user has not allowed yet: the phone as it describes itself, how it came, what waits,
// and 允许 / 拒绝 for exactly the request shown. Hidden while no phone waits. 允许 takes a click only once the
// request has been in view for a moment, so that a click aimed at what was there before never lets a phone in.
class PhoneRequestView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 armDelayMs = 1000;
    // From here on the countdown is shown in red.
    static constexpr int urgentSeconds = 10;

    explicit PhoneRequestView(PhoneTrust& trust, QWidget* parent = nullptr);
    ~PhoneRequestView() override;

    // The request the buttons answer; 0 while none is shown.
    quint64 shownRequestId() const { return m_shownId; }
    QPushButton* approveButton() const { return m_approve; }
    QPushButton* rejectButton() const { return m_reject; }
    ElidedLabel* phoneLabel() const { return m_phone; }
    ElidedLabel* viaLabel() const { return m_via; }
    QString detailText() const;
    QString hintText() const;
    QString countdownText() const;
    // The tint behind the request on the current palette.
    QColor backgroundColour() const;
    // Whether every line lies inside the panel as laid out now.
    bool textFits() const;

Q_SIGNALS:
    // Its height for a given width may have changed (lines appeared or went).
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    void updateCountdown();
    void arm();
    void restyle();

    PhoneTrust& m_trust;
    quint64 m_shownId = 0;
    QString m_shownPhone;
    QLabel* m_icon;
    QLabel* m_title;
    ElidedLabel* m_phone;
    ElidedLabel* m_via;
    QLabel* m_detail;
    QLabel* m_hint;
    QLabel* m_countdown;
    QPushButton* m_reject;
    QPushButton* m_approve;
    std::unique_ptr<ClockTimer> m_armTimer;
    std::unique_ptr<ClockTimer> m_tick;
};
