#pragma once

#include <QWidget>

class LanNoticeView;
class MainViewModel;
class QrCodeButton;
class QLabel;
class QToolButton;
class StatusBlock;

// The face shown once typing is possible: toolbar, the new-network notice, the pairing code and the connection
// status, all following the model.
class PairingView : public QWidget {
    Q_OBJECT
public:
    explicit PairingView(MainViewModel& model, QWidget* parent = nullptr);

    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* settingsButton() const { return m_settings; }
    LanNoticeView* lanNotice() const { return m_notice; }
    QrCodeButton* codeButton() const { return m_code; }
    StatusBlock* statusBlock() const { return m_status; }
    // In a Wayland session the toolbar says that only X11 windows receive text.
    void setWaylandSession(bool wayland);
    QLabel* waylandNote() const { return m_waylandNote; }

Q_SIGNALS:
    void settingsRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateStatus();
    void restyle();

    MainViewModel& m_model;
    QLabel* m_waylandNote;
    QToolButton* m_refresh;
    QToolButton* m_settings;
    LanNoticeView* m_notice;
    QrCodeButton* m_code;
    StatusBlock* m_status;
};
