#pragma once

#include <QPlainTextEdit>

// A multi-line text field that can make every key press cost some milliseconds, like a busy application, and
// writes its whole text to a file after every change so a test can read back what arrived.
class ProbeWindow : public QPlainTextEdit {
    Q_OBJECT
public:
    ProbeWindow(const QString& outputPath, int busyMs);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void save();

    QString m_outputPath;
    int m_busyMs;
    bool m_announced = false;
};
