#pragma once

#include <QWidget>

class LiveInputPreviewView;

// The floating window of the preview: frameless, translucent, above other windows, and never taking focus or
// mouse input.
class InputPreviewPanel final : public QWidget {
    Q_OBJECT
public:
    explicit InputPreviewPanel(QWidget* parent = nullptr);

    LiveInputPreviewView* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    LiveInputPreviewView* m_content;
};
