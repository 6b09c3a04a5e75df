/*
 * Draws the block that shows the connection's state: an icon, a title, a subtitle and a resume
 * button on a tinted rounded background. setStatus() and setWaitingHint() store what they are
 * given and call restyle(), which derives the texts, colours and icon from the stored values. The
 * same function answers palette changes, so those values must be set before it runs. The
 * background is painted separately in paintEvent() from the same status colour.
 */
#include "ui/statusblock.h"

#include "ui/statuspalette.h"
#include "ui/symbolicon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

StatusBlock::StatusBlock(QWidget* parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_title(new QLabel(this))
    , m_subtitle(new QLabel(this))
    , m_resume(new QToolButton(this))
{
    setFixedHeight(blockHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_icon->setFixedSize(40, 40);
    m_icon->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPixelSize(13);
    m_subtitle->setFont(subtitleFont);
    // As narrow as its word, so that the lines beside it keep their room.
    m_resume->setText(QStringLiteral("恢复"));
    m_resume->setObjectName(QStringLiteral("resume-input"));
    m_resume->setAccessibleName(QStringLiteral("恢复输入"));
    m_resume->setToolTip(QStringLiteral("恢复输入"));
    m_resume->hide();
    connect(m_resume, &QToolButton::clicked, this, &StatusBlock::resumeRequested);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->setContentsMargins(0, 0, 0, 0);
    // This stretch and the one after the subtitle share the spare height, which keeps the two
    // lines centred in the fixed block.
    lines->addStretch();
    lines->addWidget(m_title);
    lines->addWidget(m_subtitle);
    lines->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    row->addWidget(m_icon);
    row->addLayout(lines, 1);
    row->addWidget(m_resume);
    restyle();
}

void StatusBlock::setStatus(ConnectionFace::Face face, MainViewModel::StatusColor colour, const QString& detail)
{
    // Stored first, because title() and restyle() below read the new face.
    m_face = face;
    m_colour = colour;
    setToolTip(detail);
    setAccessibleName(title());
    setAccessibleDescription(detail);
    // Only the paused state can be resumed, so the button is hidden for every other face.
    m_resume->setVisible(face == ConnectionFace::Paused);
    restyle();
}

QString StatusBlock::title() const
{
    return ConnectionFace::title(m_face);
}

void StatusBlock::setWaitingHint(const QString& hint)
{
    // Kept whatever the face is, so a hint given early appears once the face turns to Waiting. An
    // empty hint brings the usual subtitle back.
    m_waitingHint = hint;
    restyle();
}

QString StatusBlock::subtitle() const
{
    if (m_face == ConnectionFace::Waiting && !m_waitingHint.isEmpty())
        return m_waitingHint;
    return ConnectionFace::subtitle(m_face);
}

bool StatusBlock::textFits() const
{
    for (const QLabel* line : { m_title, m_subtitle }) {
        // Neither label wraps, so its size hint is the width of the whole text. The answer means
        // something only after the layout has given the labels their widths.
        if (line->width() < line->sizeHint().width())
            return false;
    }
    return true;
}

QColor StatusBlock::backgroundColour() const
{
    QColor tint = StatusPalette::colour(m_colour, palette());
    // The tint is stronger on a dark theme, about 41 of 255 against about 18 on a light one, where
    // less is enough to show.
    tint.setAlphaF(StatusPalette::isDark(palette()) ? 0.16f : 0.07f);
    return tint;
}

void StatusBlock::restyle()
{
    m_title->setText(title());
    m_subtitle->setText(subtitle());
    QPalette titlePalette = m_title->palette();
    // Takes the block's own text colour, so the title stays neutral while the icon and background
    // carry the status colour.
    titlePalette.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    m_title->setPalette(titlePalette);
    QPalette subtitlePalette = m_subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, StatusPalette::secondaryText(palette()));
    m_subtitle->setPalette(subtitlePalette);
    // The colour is part of the pixmap, so a new face, status colour, palette or pixel ratio needs
    // a new one; this runs for the first three.
    m_icon->setPixmap(SymbolIcon::pixmap(
        ConnectionFace::symbol(m_face), 26, StatusPalette::colour(m_colour, palette()), devicePixelRatioF()));
    // The labels repaint themselves, but the background drawn in paintEvent() needs this request.
    update();
}

void StatusBlock::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void StatusBlock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The corners outside the curve are not filled, so the parent's background shows there.
    shape.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(shape, backgroundColour());
}
