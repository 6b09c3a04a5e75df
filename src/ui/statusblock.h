#pragma once

#include "app/model/mainviewmodel.h"
#include "ui/connectionface.h"

#include <QWidget>

class QLabel;
class QToolButton;

// The connection status under the code: an icon and two lines on a rounded tint of the status colour; while input
// is paused, a button that resumes it.
class StatusBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr int blockHeight = 68;

    explicit StatusBlock(QWidget* parent = nullptr);

    // The detail (what the model said) is the tooltip and the accessible description.
    void setStatus(ConnectionFace::Face face, MainViewModel::StatusColor colour, const QString& detail);
    // What to scan with while waiting, when it is not the phone app (empty: the app).
    void setWaitingHint(const QString& hint);
    ConnectionFace::Face face() const { return m_face; }
    MainViewModel::StatusColor colour() const { return m_colour; }
    QString title() const;
    QString subtitle() const;
    // The tint behind the block on the current palette.
    QColor backgroundColour() const;
    QToolButton* resumeButton() const { return m_resume; }
    // Whether both lines show whole as laid out now.
    bool textFits() const;

Q_SIGNALS:
    void resumeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    ConnectionFace::Face m_face = ConnectionFace::Waiting;
    MainViewModel::StatusColor m_colour = MainViewModel::StatusColor::Red;
    QString m_waitingHint;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
    QToolButton* m_resume;
};
