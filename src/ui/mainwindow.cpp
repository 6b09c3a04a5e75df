#include "ui/mainwindow.h"

#include "app/model/mainviewmodel.h"
#include "app/model/phonetrust.h"
#include "delivery/permissionstatus.h"
#include "ui/pairingview.h"
#include "ui/permissiongatetexts.h"
#include "ui/permissiongateview.h"
#include "ui/phonerequestview.h"
#include "ui/startupsetupsheet.h"
#include "ui/trayiconart.h"

#include <QApplication>
#include <QEvent>
#include <QHideEvent>
#include <QIcon>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>

MainWindow::MainWindow(MainViewModel& model, QWidget* parent)
    : MainWindow(model, PermissionStatus::shared(), parent)
{
}

MainWindow::MainWindow(MainViewModel& model, PermissionStatus& permission, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_permission(permission)
    , m_stack(new QStackedLayout(this))
    , m_gate(new PermissionGateView(model, permission, this))
    , m_pairing(new PairingView(model, this))
    , m_sheet(new StartupSetupSheet(model, this))
    , m_modelAlive(&model)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tessory"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("ltd.olvane.Tessory"), TrayIconArt::applicationIcon()));
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_gate);
    m_stack->addWidget(m_pairing);
    m_pairing->setWaylandSession(PermissionGateTexts::isWaylandSession());
    // The note is about XTest in a Wayland session; the Wayland backends reach every window.
    connect(&m_permission, &PermissionStatus::checkFinished, this, [this] {
        const PermissionFacts facts = m_permission.facts();
        m_pairing->setWaylandSession(
            facts.x11WindowsOnly || (PermissionGateTexts::isWaylandSession() && facts.input == QLatin1String("x11")));
    });

    connect(m_pairing, &PairingView::settingsRequested, this, &MainWindow::settingsRequested);
    connect(m_pairing, &PairingView::extraHeightChanged, this, &MainWindow::followSize);
    connect(&m_model, &MainViewModel::canShowPairingChanged, this, &MainWindow::followFace);
    connect(&m_model, &MainViewModel::canShowPairingChanged, this, &MainWindow::followSize);
    connect(&m_model, &MainViewModel::showLanEnvironmentNoticeChanged, this, &MainWindow::followSize);
    connect(&m_model, &MainViewModel::storageWarningChanged, this, &MainWindow::followSize);
    connect(&m_model, &MainViewModel::showStartupSetupChanged, this, &MainWindow::followSheet);
    connect(m_pairing->phoneRequest(), &PhoneRequestView::contentChanged, this, &MainWindow::followSize);
    connect(&m_model.phoneTrust(), &PhoneTrust::requestOpened, this, &MainWindow::bringRequestForward);
    // The periodic permission re-check: the window asks the model to read the fresh answer.
    connect(
        &m_permission, &PermissionStatus::refreshAccessibilityTrust, &m_model, &MainViewModel::refreshAccessibility);

    // Whichever of our windows comes to the front, the permission may have changed meanwhile.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window)
            m_model.refreshAccessibility();
    });

    QPointer<MainWindow> self(this);
    m_model.setOpenMainWindowAction([self] {
        if (self)
            self->present();
    });
    followFace();
    followSize();
}

MainWindow::~MainWindow()
{
    if (m_modelAlive)
        m_model.setOpenMainWindowAction({});
}

StartupSetupSheet* MainWindow::startupSetupSheet() const
{
    return m_sheet;
}

MainWindow::Face MainWindow::face() const
{
    return m_model.canShowPairing() ? Face::Pairing : Face::PermissionGate;
}

void MainWindow::present()
{
    // A window manager places a window mapped anew as it likes (openbox: centred); put it back where it was put away.
    if (isHidden() && m_putAwayAt && windowHandle())
        windowHandle()->setPosition(*m_putAwayAt);
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::bringRequestForward()
{
    // Hidden or minimised, the window stays put: the model asks through a notification then.
    if (face() != Face::Pairing || !isVisible() || isMinimized())
        return;
    raise();
    activateWindow();
}

void MainWindow::followFace()
{
    m_stack->setCurrentWidget(face() == Face::Pairing ? static_cast<QWidget*>(m_pairing) : m_gate);
}

void MainWindow::followSize()
{
    // The code keeps its size; each notice above it adds its own height.
    const int notices = face() == Face::Pairing ? m_pairing->fitNotices(windowWidth) : 0;
    setFixedSize(windowWidth, windowHeight + notices);
}

void MainWindow::followSheet()
{
    if (!m_sheet)
        return;
    const bool wanted = m_model.showStartupSetup() && isVisible() && !isMinimized();
    if (wanted && !m_sheet->isVisible()) {
        m_sheet->show();
        m_sheet->raise();
        m_sheet->activateWindow();
    } else if (!wanted && m_sheet->isVisible()) {
        m_sheet->hide();
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After the window is mapped, so that the sheet lands over it.
    QTimer::singleShot(0, this, &MainWindow::followSheet);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    m_putAwayAt = geometry().topLeft();
    // Hidden to the tray: the sheet comes back with the window.
    if (m_sheet)
        m_sheet->hide();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        QTimer::singleShot(0, this, &MainWindow::followSheet);
    QWidget::changeEvent(event);
}
