/*
 * Shows why typing is not possible yet and offers one main button, whose meaning changes with the
 * state, beside a quit button. Changes in the model and finished permission checks all lead to
 * follow, which reads everything afresh and sets the texts and the button. A press goes to the
 * model or the permission status and changes no text here; the outcome comes back through those
 * same signals. The consent state is kept between runs because the facts are not gathered every
 * time.
 */
#include "ui/permissiongateview.h"

#include "app/model/mainviewmodel.h"
#include "delivery/permissionstatus.h"
#include "ui/statuspalette.h"
#include "ui/symbolicon.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The default facts source keeps a reference to the permission status, which therefore has to
// outlive this view. It is in place before the closing follow call, which may already use it.
PermissionGateView::PermissionGateView(MainViewModel& model, PermissionStatus& permission, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_permission(permission)
    , m_factsSource([&permission] { return PermissionGateTexts::gather(permission); })
    , m_icon(new QLabel(this))
    , m_step(new QLabel(PermissionGateTexts::stepLabel(), this))
    , m_title(new QLabel(this))
    , m_explanation(new QLabel(this))
    , m_primary(new QPushButton(this))
    , m_error(new QLabel(this))
    , m_quit(new QPushButton(PermissionGateTexts::quitButton(), this))
{
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedHeight(40);
    QFont stepFont = m_step->font();
    stepFont.setPixelSize(12);
    stepFont.setWeight(QFont::DemiBold);
    m_step->setFont(stepFont);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    QFont bodyFont = m_explanation->font();
    bodyFont.setPixelSize(12);
    m_explanation->setFont(bodyFont);
    m_error->setFont(bodyFont);
    for (QLabel* label : { m_step, m_title, m_explanation, m_error }) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    m_explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_primary->setObjectName(QStringLiteral("open-accessibility-authorization"));
    m_primary->setDefault(true);
    m_quit->setFlat(true);
    m_quit->setObjectName(QStringLiteral("quit-application"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 12, 22, 12);
    column->setSpacing(12);
    // Together with the stretch at the end this keeps the group centred, also when the error line
    // appears or goes.
    column->addStretch();
    column->addWidget(m_icon);
    column->addWidget(m_step);
    column->addWidget(m_title);
    column->addWidget(m_explanation);
    column->addWidget(m_primary, 0, Qt::AlignHCenter);
    column->addWidget(m_error);
    column->addWidget(m_quit, 0, Qt::AlignHCenter);
    column->addStretch();

    connect(m_primary, &QPushButton::clicked, this, &PermissionGateView::primaryPressed);
    connect(m_quit, &QPushButton::clicked, &m_model, &MainViewModel::quitApplication);
    for (auto signal : { &MainViewModel::accessibilityNeedsRestartChanged,
             &MainViewModel::isRestartingForAccessibilityChanged, &MainViewModel::accessibilityRestartErrorChanged,
             &MainViewModel::canShowPairingChanged, &MainViewModel::accessibilityWarningChanged })
        connect(&m_model, signal, this, &PermissionGateView::follow);
    // A finished check can alter the facts, such as the consent state, so the gate listens here as
    // well as to the model.
    connect(&m_permission, &PermissionStatus::checkFinished, this, &PermissionGateView::follow);
    restyle();
    follow();
}

// The new source is asked at once if the gate is needed, so it must hold a callable: an empty
// std::function throws when called.
void PermissionGateView::setFactsSource(std::function<DesktopInputFacts()> source)
{
    m_factsSource = std::move(source);
    follow();
}

QString PermissionGateView::titleText() const
{
    return m_title->text();
}

QString PermissionGateView::explanationText() const
{
    return m_explanation->text();
}

// Asks whether the label was put away, not whether it is on screen, so a set error is returned
// even before the view is shown.
QString PermissionGateView::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

// Safe to repeat, as it derives every text from the current state. While pairing can be shown, the
// explanation and m_consent keep their last values.
void PermissionGateView::follow()
{
    const bool needsRestart = m_model.accessibilityNeedsRestart();
    m_title->setText(PermissionGateTexts::title(needsRestart));
    // The desktop is only looked at while the gate is what the window shows.
    if (!m_model.canShowPairing()) {
        const DesktopInputFacts facts = m_factsSource();
        // Before a check has finished the consent is not relied on, so a waiting state cannot
        // disable the button too early.
        m_consent = facts.checked ? facts.consent : PermissionFacts::Consent::NotNeeded;
        m_explanation->setText(PermissionGateTexts::explanation(needsRestart, facts));
    }
    const bool restarting = m_model.isRestartingForAccessibility();
    m_primary->setText(PermissionGateTexts::primaryButton(restarting, needsRestart, m_consent));
    // A needed restart hides the consent from this test. With a restart due and consent still at
    // Waiting, the button reads as a restart and stays enabled; passing m_consent would grey it
    // out.
    m_primary->setEnabled(PermissionGateTexts::primaryEnabled(
        restarting, needsRestart ? PermissionFacts::Consent::NotNeeded : m_consent));
    const QString error = m_model.accessibilityRestartError();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

// The labels' colours are set explicitly and do not follow the parent's palette, and the icon is a
// finished pixmap, so a palette change has to renew them all.
void PermissionGateView::restyle()
{
    m_icon->setPixmap(SymbolIcon::pixmap(
        QStringLiteral("lock.shield"), 40, palette().color(QPalette::Highlight), devicePixelRatioF()));
    QPalette secondary = m_explanation->palette();
    secondary.setColor(QPalette::WindowText, StatusPalette::secondaryText(palette()));
    m_explanation->setPalette(secondary);
    m_step->setPalette(secondary);
    QPalette error = m_error->palette();
    error.setColor(QPalette::WindowText, StatusPalette::errorText(palette()));
    m_error->setPalette(error);
}

// Only child palettes are set by restyle, so handling this event does not raise it again for the
// view.
void PermissionGateView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

// Follows the same order as the label: when a restart is needed the button restarts, and no
// permission is requested.
void PermissionGateView::primaryPressed()
{
    if (m_model.accessibilityNeedsRestart()) {
        m_model.restartForAccessibility();
        return;
    }
    // On X11 nothing can be granted from here: ask again, so that a fixed display or a restarted X server shows at
    // once and the periodic re-check keeps watching. Where the desktop asks the user, this puts the question again.
    m_permission.requestPostEventPermission();
    // Comes after the request, so that the model refreshes with the new request already made.
    m_model.refreshAccessibility();
}
