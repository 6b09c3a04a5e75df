#include "preview/inputpreviewpanel.h"

#include "preview/liveinputpreviewview.h"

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

void InputPreviewPanel::resizeEvent(QResizeEvent*)
{
    m_content->setGeometry(rect());
}
