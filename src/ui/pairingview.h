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
    // Under the app's code, its first address and the port, small and selectable, for typing into the phone by hand.
    QLabel* addressLine() const { return m_address; }
    // What the address line adds to the view's height; 0 while it is not shown.
    int addressLineHeight() const;
    // In a Wayland session the toolbar says that only X11 windows receive text.
    void setWaylandSession(bool wayland);
    QLabel* waylandNote() const { return m_waylandNote; }
    // Lays the notices the model shows out for this width and says how much taller than its bare face the view
    // needs to be for them, the Wayland note, the app code's address line and the browser page's address.
    int fitNotices(int viewWidth);

Q_SIGNALS:
    void settingsRequested();
    // What fitNotices answers has changed.
    void extraHeightChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    static constexpr int addressSpacing = 2;

    void updateStatus();
    void followCode();
    void updateAddress();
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
    QLabel* m_address;
    BrowserAddressView* m_browserAddress;
    StatusBlock* m_status;
};
