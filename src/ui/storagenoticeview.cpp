/*
 * Shows a warning as an icon beside a title and wrapped text on a rounded tint, and stays out of
 * view while the warning is empty. The constructor builds the layout and leaves the widget hidden;
 * setWarning then fills the labels and decides whether it shows. The colours come from the
 * widget's own palette: restyle bakes them into the icon and the text label and runs again on a
 * palette change, while the tint is worked out at each paint.
 */
#include "ui/storagenoticeview.h"

#include "ui/statuspalette.h"
#include "ui/symbolicon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// A folder path has no spaces to wrap at and may hold a name wider than the notice: a zero-width space between
// each two of its characters lets it break anywhere instead of running out of the notice. Chinese text breaks
// between its characters anyway, and keeps its own rules at punctuation.
QString wrappable(const QString& text)
{
    // Printable ASCII without the space. For "/a b" only "/" and "a" get a break between them,
    // since the space is a break already.
    const auto inPath = [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; };
    QString out;
    // At most one break follows each character, so twice the length is enough room.
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out.append(text.at(i));
        if (i + 1 < text.size() && inPath(text.at(i)) && inPath(text.at(i + 1)))
            out.append(QChar(0x200b));
    }
    return out;
}

} // namespace

StorageNoticeView::StorageNoticeView(QWidget* parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_title(new QLabel(QStringLiteral("文件夹无法写入"), this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("storage-notice"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_icon->setFixedSize(22, 22);
    m_icon->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    QFont textFont = m_text->font();
    textFont.setPixelSize(12);
    m_text->setFont(textFont);
    m_text->setWordWrap(true);
    // Without this, a folder name that looks like markup could be taken for rich text and lose
    // characters on screen.
    m_text->setTextFormat(Qt::PlainText);

    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    lines->addWidget(m_title);
    lines->addWidget(m_text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(lines, 1);
    hide();
    restyle();
}

void StorageNoticeView::setWarning(const QString& warning, const QString& title)
{
    // The member, the tooltip and the accessible description keep the warning as given; the label
    // alone gets the zero-width spaces, so they don't end up in what warning() returns.
    m_warning = warning;
    m_title->setText(title);
    m_text->setText(wrappable(warning));
    setToolTip(warning);
    setAccessibleName(titleText());
    setAccessibleDescription(warning);
    setVisible(!warning.isEmpty());
    updateGeometry();
}

QString StorageNoticeView::titleText() const
{
    return m_title->text();
}

QColor StorageNoticeView::backgroundColour() const
{
    QColor tint = StatusPalette::colour(MainViewModel::StatusColor::Yellow, palette());
    tint.setAlphaF(StatusPalette::isDark(palette()) ? 0.18f : 0.12f);
    return tint;
}

bool StorageNoticeView::textFits() const
{
    const QRect text = m_text->geometry();
    // The height test finds lines cut off at the bottom; the width test finds a run that cannot
    // wrap and sticks out at the side.
    return rect().contains(text) && text.height() >= m_text->heightForWidth(text.width())
        && m_text->fontMetrics().boundingRect(text, Qt::TextWordWrap, m_text->text()).width() <= text.width();
}

void StorageNoticeView::restyle()
{
    const QColor accent = StatusPalette::colour(MainViewModel::StatusColor::Yellow, palette());
    m_icon->setPixmap(SymbolIcon::pixmap(QStringLiteral("exclamationmark"), 18, accent, devicePixelRatioF()));
    // The dimmed colour goes into the label's palette, not the widget's. Changing the widget's own
    // palette here would send another PaletteChange and call restyle again.
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, StatusPalette::secondaryText(palette()));
    m_text->setPalette(textPalette);
    update();
}

void StorageNoticeView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void StorageNoticeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, backgroundColour());
}
