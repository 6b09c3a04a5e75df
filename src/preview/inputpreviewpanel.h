#pragma once

#include <QWidget>

class LiveInputPreviewView;

// The floating window of the preview: frameless, translucent, above other windows, on every workspace, in no task
// list, and never taking focus or mouse input. Without a compositing manager translucency shows as black, so the
// window is cut to the capsule's shape instead.
class InputPreviewPanel final : public QWidget {
    Q_OBJECT
public:
    explicit InputPreviewPanel(QWidget* parent = nullptr);

    LiveInputPreviewView* content() const { return m_content; }
    // Whether the window is cut to the capsule (no compositing manager when it was last shown).
    bool isShaped() const { return m_shaped; }

protected:
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateShape();

    LiveInputPreviewView* m_content;
    bool m_shaped = false;
};
