#pragma once

#include "platform/clock.h"
#include "preview/previewoverlay.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class InputPreviewPanel;
class LayerShellSurface;
class MotionPreference;

// The floating preview capsule at the bottom centre of the screen that held the pointer when it appeared. While
// shown it animates at 30 frames a second: width, scroll and opacity ease towards their targets and a glow pulses
// while the phone listens and briefly after each change of the text. Where the compositor offers the layer shell
// the capsule is drawn on a layer surface instead of the panel window, with the same drawing.
class LiveInputOverlay final : public QObject, public PreviewOverlay {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 680;
    static constexpr int sideMargin = 16;
    static constexpr int bottomDistance = 32;
    static constexpr qint64 frameIntervalMs = 33;

    explicit LiveInputOverlay(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~LiveInputOverlay() override;

    void show(const InputPreviewMessage& message) override;
    void hide() override;
    const InputPreviewState& state() const override { return m_state; }

    // One animation step; the timer runs it while shown.
    void tick();

    // Replaces the desktop's reduce-motion setting (tests, or a command-line option).
    void setReduceMotion(std::function<bool()> reduceMotion) { m_reduceMotion = std::move(reduceMotion); }
    // Replaces the work area of the screen under the pointer, read each time the capsule appears (tests).
    void setWorkAreaSource(std::function<QRect()> source) { m_workAreaSource = std::move(source); }

    InputPreviewPanel* panel() const { return m_panel.get(); }
    // Drawn on a layer surface rather than in the panel window.
    bool usesLayerShell() const;
    bool isShown() const;
    bool isAnimating() const;
    QRect workArea() const { return m_work; }
    double width() const { return m_width; }
    double offset() const { return m_offset; }
    double opacity() const { return m_opacity; }
    double textWidth() const { return m_textWidth; }

protected:
    InputPreviewState& mutableState() override { return m_state; }

private:
    static QRect screenUnderPointer();
    double largestWidth() const;
    void showWindow();
    void layerShellFailed();

    Clock& m_clock;
    std::unique_ptr<InputPreviewPanel> m_panel;
    std::unique_ptr<LayerShellSurface> m_layer;
    // A window on Qt's Wayland platform cannot be faded as a whole: the view paints with the opacity.
    bool m_paintOpacity = false;
    InputPreviewState m_state;
    std::unique_ptr<ClockTimer> m_timer;
    QPointer<MotionPreference> m_motion;
    std::function<bool()> m_reduceMotion;
    std::function<QRect()> m_workAreaSource;
    QRect m_work;
    double m_width = 86;
    double m_offset = 0;
    double m_opacity = 0;
    double m_lastFrame = 0;
    double m_textWidth = 0;
};
