#pragma once

#include "platform/clock.h"
#include "preview/previewoverlay.h"

#include <QObject>

#include <memory>

// The preview without a display: it keeps the state (which tells whether the phone is listening) and lets it
// expire, drawing nothing.
class HeadlessPreviewOverlay final : public QObject, public PreviewOverlay {
    Q_OBJECT
public:
    explicit HeadlessPreviewOverlay(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~HeadlessPreviewOverlay() override;

    void show(const InputPreviewMessage& message) override;
    void hide() override;
    const InputPreviewState& state() const override { return m_state; }

protected:
    InputPreviewState& mutableState() override { return m_state; }

private:
    void check();

    Clock& m_clock;
    InputPreviewState m_state;
    bool m_shown = false;
    std::unique_ptr<ClockTimer> m_expiryTimer;
};
