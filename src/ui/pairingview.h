#pragma once

#include <QWidget>

class BrowserAddressView;
class CodeTabs;
class LanNoticeView;
class MainViewModel;
class PhoneRequestView;
class QrCodeButton;
class QLabel;
class QToolButton;
class StatusBlock;
class StorageNoticeView;

// The face shown once typing is possible: toolbar, a new phone's request, the storage and new-network notices, the
// pairing code and the connection status, all following the model.
class PairingView : public QWidget {
    Q_OBJECT
public:
    explicit PairingView(MainViewModel& model, QWidget* parent = nullptr);

    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* settingsButton() const { return m_settings; }
    LanNoticeView* lanNotice() const { return m_notice; }
    StorageNoticeView* storageNotice() const { return m_storage; }
    PhoneRequestView* phoneRequest() const { return m_request; }
    QrCodeButton* codeButton() const { return m_code; }
    StatusBlock* statusBlock() const { return m_status; }
    CodeTabs* codeTabs() const { return m_tabs; }
    BrowserAddressView* browserAddress() const { return m_browserAddress; }
    // In a Wayland session the toolbar says that only X11 windows receive text.
    void setWaylandSession(bool wayland);
    QLabel* waylandNote() const { return m_waylandNote; }
    // Lays the notices the model shows out for this width and says how much taller than its bare face the view
    // needs to be for them, the Wayland note and the browser page's address.
    int fitNotices(int viewWidth);

Q_SIGNALS:
    void settingsRequested();
    // What fitNotices answers has changed.
    void extraHeightChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateStatus();
    void followCode();
    void restyle();

    MainViewModel& m_model;
    QLabel* m_waylandNote;
    CodeTabs* m_tabs;
    QToolButton* m_refresh;
    QToolButton* m_settings;
    PhoneRequestView* m_request;
    StorageNoticeView* m_storage;
    LanNoticeView* m_notice;
    QrCodeButton* m_code;
    BrowserAddressView* m_browserAddress;
    StatusBlock* m_status;
};
