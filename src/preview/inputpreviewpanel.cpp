/*
 * Gives the preview view a top-level window that lets input through, keeping the view as large as
 * the window and the mask in step with the width. Whether a mask is needed is decided at each
 * show; resizes in between reuse that decision.
 */
#include "preview/inputpreviewpanel.h"

#include "platform/x11/x11panelwindow.h"
#include "preview/liveinputpreviewview.h"

#include <QPainterPath>

InputPreviewPanel::InputPreviewPanel(QWidget* parent)
    : QWidget(parent,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::WindowTransparentForInput)
    , m_content(new LiveInputPreviewView(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(LiveInputPreviewView::minimumWidth, LiveInputPreviewView::panelHeight);
}

void InputPreviewPanel::showEvent(QShowEvent*)
{
    // Before the map: the window manager reads the states then, and compositing may have started or stopped since
    // the last show.
    X11PanelWindow::markStickyOutsideTaskLists(winId());
    m_shaped = !X11PanelWindow::isCompositing();
    updateShape();
}

bool InputPreviewPanel::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    X11PanelWindow::followNativeEvent(winId(), eventType, message);
    return QWidget::nativeEvent(eventType, message, result);
}

void InputPreviewPanel::resizeEvent(QResizeEvent*)
{
    // The overlay's animation changes the width while the panel is shown, so the mask has to be
    // cut anew on each resize.
    m_content->setGeometry(rect());
    updateShape();
}

void InputPreviewPanel::updateShape()
{
    if (!m_shaped) {
        clearMask();
        return;
    }
    QPainterPath capsule;
    // The radius matches the one the view paints with; another value would clip the outline or
    // leave bare corners.
    capsule.addRoundedRect(LiveInputPreviewView::capsuleRect(width()), 27, 27);
    setMask(QRegion(capsule.toFillPolygon().toPolygon()));
}
