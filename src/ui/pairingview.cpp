/*
 * Builds the pairing face as one column and keeps it in step with the model. Signals from the
 * model, its phone trust and the tabs lead to followCode, updateStatus and updateAddress, which
 * read the current values again instead of receiving them, so they may run in any order and more
 * than once. Clicks go the other way, into the model. Height is settled with the owner in two
 * steps: extraHeightChanged tells that a line has come or gone, and fitNotices then gives the
 * extra pixels for a width.
 */
#include "ui/pairingview.h"

#include "app/model/firewallhint.h"
#include "app/model/mainviewmodel.h"
#include "app/model/phonetrust.h"
#include "ui/browseraddressview.h"
#include "ui/codetabs.h"
#include "ui/connectionface.h"
#include "ui/lannoticeview.h"
#include "ui/permissiongatetexts.h"
#include "ui/phonerequestview.h"
#include "ui/qrcodebutton.h"
#include "ui/statusblock.h"
#include "ui/statuspalette.h"
#include "ui/storagenoticeview.h"
#include "ui/symbolicon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

// Signals report later changes only, so the constructor ends by running each follower once to fill
// in the present state. An extraHeightChanged emitted during these calls reaches no owner, which
// cannot have connected yet; the first height has to be asked for with fitNotices.
PairingView::PairingView(MainViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_waylandNote(new QLabel(PermissionGateTexts::waylandNote(), this))
    , m_tabs(new CodeTabs(this))
    , m_refresh(new QToolButton(this))
    , m_settings(new QToolButton(this))
    , m_request(new PhoneRequestView(model.phoneTrust(), this))
    , m_storage(new StorageNoticeView(this))
    , m_notice(new LanNoticeView(this))
    , m_code(new QrCodeButton(this))
    , m_address(new QLabel(this))
    , m_browserAddress(new BrowserAddressView(this))
    , m_status(new StatusBlock(this))
{
    m_refresh->setObjectName(QStringLiteral("refresh-code"));
    m_refresh->setAccessibleName(QStringLiteral("刷新二维码"));
    m_refresh->setToolTip(QStringLiteral("重新生成二维码并刷新网络地址"));
    m_settings->setObjectName(QStringLiteral("open-settings"));
    m_settings->setAccessibleName(QStringLiteral("设置"));
    m_settings->setToolTip(QStringLiteral("设置"));
    QFont noteFont = m_waylandNote->font();
    noteFont.setPixelSize(11);
    m_waylandNote->setFont(noteFont);
    m_waylandNote->setToolTip(PermissionGateTexts::waylandNoteDetail());
    // Hidden explicitly, because a child that was never hidden counts as visible to its parent
    // even before the window is shown, and setWaylandSession compares against that.
    m_waylandNote->hide();
    m_address->setObjectName(QStringLiteral("pairing-address"));
    m_address->setAlignment(Qt::AlignCenter);
    m_address->setTextFormat(Qt::PlainText);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont addressFont = m_address->font();
    addressFont.setPixelSize(12);
    m_address->setFont(addressFont);
    m_address->hide();
    m_browserAddress->hide();
    for (QToolButton* button : { m_refresh, m_settings }) {
        button->setAutoRaise(true);
        button->setIconSize(QSize(18, 18));
        button->setFixedSize(28, 28);
    }

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(2);
    toolbar->addWidget(m_tabs);
    toolbar->addStretch();
    toolbar->addWidget(m_refresh);
    toolbar->addWidget(m_settings);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);
    column->addLayout(toolbar);
    column->addWidget(m_waylandNote);
    column->addWidget(m_request);
    column->addWidget(m_storage);
    column->addWidget(m_notice);
    // The address belongs to the code, right under it.
    auto* code = new QVBoxLayout;
    // A tighter gap than the column's 8 pixels. addressLineHeight adds this same constant, so the
    // two have to change together.
    code->setSpacing(addressSpacing);
    // The code takes the height the other rows leave over. If the window did not grow by what
    // fitNotices answers, an appearing notice would shrink the code.
    code->addWidget(m_code, 1);
    code->addWidget(m_address);
    column->addLayout(code, 1);
    column->addWidget(m_browserAddress);
    column->addSpacing(2);
    column->addWidget(m_status);

    connect(m_refresh, &QToolButton::clicked, &m_model, &MainViewModel::rebuildPairingCode);
    connect(m_code, &QrCodeButton::clicked, &m_model, &MainViewModel::rebuildPairingCode);
    connect(m_settings, &QToolButton::clicked, this, &PairingView::settingsRequested);
    connect(m_notice, &LanNoticeView::clicked, &m_model, &MainViewModel::repairLanPairing);
    // Dismissing only writes the model's flag. The notice is hidden by follow, when the model
    // reports the change.
    connect(m_notice, &LanNoticeView::dismissRequested, this, [this] { m_model.setShowLanEnvironmentNotice(false); });
    connect(m_status, &StatusBlock::resumeRequested, this, [this] { m_model.phoneTrust().setPaused(false); });
    // A pause or a new request changes the status alone, so these two skip the code and the
    // address.
    connect(&m_model.phoneTrust(), &PhoneTrust::pausedChanged, this, &PairingView::updateStatus);
    connect(&m_model.phoneTrust(), &PhoneTrust::pendingRequestChanged, this, &PairingView::updateStatus);

    connect(
        m_browserAddress, &BrowserAddressView::regenerateRequested, &m_model, &MainViewModel::regenerateBrowserToken);
    connect(m_tabs, &CodeTabs::currentChanged, this, &PairingView::followCode);

    const auto follow = [this] {
        m_notice->setVisible(m_model.showLanEnvironmentNotice());
        followCode();
        updateStatus();
    };
    // One loop can hold these signals because they share one member pointer type; a signal with
    // other parameters needs its own connect. Each of them runs the whole of follow, which costs
    // little, as the height signal is sent only when a line's visibility really flips.
    for (auto signal : { &MainViewModel::showLanEnvironmentNoticeChanged, &MainViewModel::qrCodePayloadChanged,
             &MainViewModel::qrOverlayTextChanged, &MainViewModel::phoneStatusTextChanged,
             &MainViewModel::phoneStatusColorChanged, &MainViewModel::listenLineChanged,
             &MainViewModel::browserPageAddressChanged })
        connect(&m_model, signal, this, follow);
    connect(&m_model, &MainViewModel::pairingAddressesChanged, this, &PairingView::updateAddress);
    const auto followStorage
        = [this] { m_storage->setWarning(m_model.storageWarning(), m_model.storageWarningTitle()); };
    connect(&m_model, &MainViewModel::storageWarningChanged, this, followStorage);
    followStorage();
    follow();
    restyle();
}

// Points the code, its accessible name, the waiting hint and the address lines at the chosen tab.
// Switching to the browser tab with both addresses known emits extraHeightChanged twice: first as
// the browser address appears, then from updateAddress as the app's address line goes.
void PairingView::followCode()
{
    const bool browser = m_tabs->current() == CodeTabs::Code::Browser;
    const QString address = m_model.browserPageAddress();
    m_code->setPayload(browser ? address.toUtf8() : m_model.qrCodePayload());
    m_code->setOverlayText(m_model.qrOverlayText());
    m_code->setAccessibleName(
        browser ? QStringLiteral("浏览器输入二维码，点按刷新") : QStringLiteral("连接二维码，点按刷新"));
    // Set before the visibility changes, so that whoever answers extraHeightChanged measures the
    // new text.
    m_browserAddress->setAddress(address);
    m_status->setWaitingHint(browser ? QStringLiteral("用手机相机扫一扫，在浏览器里输入") : QString());
    const bool shown = browser && !address.isEmpty();
    // isVisibleTo ignores whether the view itself is on screen. With isVisible the comparison
    // would go wrong while this face is hidden behind another.
    if (m_browserAddress->isVisibleTo(this) != shown) {
        m_browserAddress->setVisible(shown);
        emit extraHeightChanged();
    }
    updateAddress();
}

// Not a pure query: it also fixes the heights of the request and the storage notice for this
// width, so pass the width the view will really have. Each shown row counts its height plus one
// column spacing. A request 60 high and a Wayland note 14 high, for example, give 60 + 8 + 14 + 8
// = 90, before the address line.
int PairingView::fitNotices(int viewWidth)
{
    const int spacing = layout()->spacing();
    const QMargins margins = layout()->contentsMargins();
    // The width left for wrapped text: a view 320 wide leaves 320 - 16 - 16 = 288.
    const int inner = viewWidth - margins.left() - margins.right();
    int extra = 0;
    if (m_model.phoneTrust().hasPendingRequest()) {
        m_request->setFixedHeight(m_request->heightForWidth(inner));
        extra += m_request->height() + spacing;
    }
    if (m_waylandNote->isVisibleTo(this))
        extra += m_waylandNote->sizeHint().height() + spacing;
    if (m_browserAddress->isVisibleTo(this))
        extra += m_browserAddress->sizeHint().height() + spacing;
    if (m_model.showLanEnvironmentNotice())
        extra += LanNoticeView::noticeHeight + spacing;
    if (!m_model.storageWarning().isEmpty()) {
        // Exactly as tall as its wrapped lines: the window is sized from this, so the code keeps its size.
        m_storage->setFixedHeight(m_storage->heightForWidth(inner));
        extra += m_storage->height() + spacing;
    }
    // The address line brings its own small gap, so no column spacing is added for it.
    return extra + addressLineHeight();
}

int PairingView::addressLineHeight() const
{
    return m_address->isHidden() ? 0 : m_address->sizeHint().height() + addressSpacing;
}

// Repeating the present state returns early and does not make the owner resize.
void PairingView::setWaylandSession(bool wayland)
{
    if (m_waylandNote->isVisibleTo(this) == wayland)
        return;
    m_waylandNote->setVisible(wayland);
    emit extraHeightChanged();
}

void PairingView::updateStatus()
{
    const PhoneTrust& trust = m_model.phoneTrust();
    const ConnectionFace::Face face = ConnectionFace::from(m_model.phoneStatusText(), m_model.qrOverlayText(),
        m_model.listenLine(), trust.isPaused(), trust.hasPendingRequest());
    // A pause overrides the model's colour. Its own text comes first and the phone's status stays
    // readable on the next line.
    if (face == ConnectionFace::Paused) {
        m_status->setStatus(
            face, MainViewModel::StatusColor::Yellow, trust.pausedStatusText() + u'\n' + m_model.phoneStatusText());
        return;
    }
    if (face == ConnectionFace::AwaitingApproval) {
        m_status->setStatus(face, MainViewModel::StatusColor::Yellow, m_model.phoneStatusText());
        return;
    }
    // The listener's line names the port and how to pick another one; while waiting, a firewall may be why.
    QString detail = m_model.phoneStatusText();
    // Here the listener's line replaces the phone status, while the waiting face keeps that status
    // and puts the firewall hint after a blank line.
    if (face == ConnectionFace::LanUnavailable)
        detail = m_model.listenLine();
    else if (face == ConnectionFace::Waiting)
        detail += QStringLiteral("\n\n") + FirewallHint::text(m_model.port());
    m_status->setStatus(face, m_model.phoneStatusColor(), detail);
}

// An empty list stands both for the browser tab and for a model without addresses; either way the
// line is emptied and hidden. With two addresses the line shows the first, and the tooltip gives
// the count 2 and both of them.
void PairingView::updateAddress()
{
    // The app's code only: the browser page's code has its own address line.
    const QStringList addresses
        = m_tabs->current() == CodeTabs::Code::Browser ? QStringList() : m_model.pairingAddresses();
    if (addresses.isEmpty()) {
        m_address->clear();
        m_address->setToolTip({});
    } else {
        m_address->setText(QStringLiteral("地址 %1 · 端口 %2").arg(addresses.first()).arg(m_model.port()));
        // A single address sets an empty tooltip, which removes the one left from a longer list.
        m_address->setToolTip(addresses.size() > 1 ? QStringLiteral("二维码包含 %1 个地址：%2")
                                                         .arg(addresses.size())
                                                         .arg(addresses.join(QStringLiteral("、")))
                                                   : QString());
    }
    // Sized with its text, so that the window grows by what the line takes.
    if (m_address->isVisibleTo(this) != !addresses.isEmpty()) {
        // A new address in a line already shown keeps the one-line height, so nothing is emitted
        // for it.
        m_address->setVisible(!addresses.isEmpty());
        emit extraHeightChanged();
    }
}

// The icons are drawn in the palette's text colour, and the labels hold a colour of their own that
// no longer follows the parent's palette. Both have to be set again whenever the palette changes.
void PairingView::restyle()
{
    const QColor ink = palette().color(QPalette::ButtonText);
    const qreal ratio = devicePixelRatioF();
    m_refresh->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise"), 18, ink, ratio));
    m_settings->setIcon(SymbolIcon::icon(QStringLiteral("gearshape"), 18, ink, ratio));
    for (QLabel* label : { m_waylandNote, m_address }) {
        QPalette note = label->palette();
        note.setColor(QPalette::WindowText, StatusPalette::secondaryText(palette()));
        label->setPalette(note);
    }
}

// restyle sets palettes on the child labels only, never on this view, so it does not trigger
// itself again.
void PairingView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}
