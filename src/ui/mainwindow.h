#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <optional>

class MainViewModel;
class PairingView;
class PermissionGateView;
class PermissionStatus;
class QStackedLayout;
class StartupSetupSheet;

// The main window: the permission gate or the pairing face, and the first-run sheet over either, all following the
// model. What closing does is the shell's business; this window leaves its close event alone.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    enum class Face { PermissionGate, Pairing };

    static constexpr int windowWidth = 320;
    static constexpr int windowHeight = 360;

    explicit MainWindow(MainViewModel& model, QWidget* parent = nullptr);
    // With the permission status the gate reads its facts from (the process-wide one by default).
    MainWindow(MainViewModel& model, PermissionStatus& permission, QWidget* parent = nullptr);
    ~MainWindow() override;

    Face face() const;
    PermissionGateView* permissionGate() const { return m_gate; }
    PairingView* pairingView() const { return m_pairing; }
    StartupSetupSheet* startupSetupSheet() const;
    // Shows, restores and raises the window (also what the model's open-main-window action does).
    void present();

Q_SIGNALS:
    // The gear button: open the settings window.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followFace();
    void followSize();
    void followSheet();
    void bringRequestForward();

    MainViewModel& m_model;
    PermissionStatus& m_permission;
    QStackedLayout* m_stack;
    PermissionGateView* m_gate;
    PairingView* m_pairing;
    QPointer<StartupSetupSheet> m_sheet;
    QPointer<MainViewModel> m_modelAlive;
    // Where the window stood when it was last hidden.
    std::optional<QPoint> m_putAwayAt;
};
