/*
 * Slows key presses on request, mirrors the text through save() and announces the first focus on
 * stdout, once.
 */
#include "probewindow.h"

#include <QSaveFile>
#include <QThread>

#include <cstdio>

ProbeWindow::ProbeWindow(const QString& outputPath, int busyMs)
    : m_outputPath(outputPath)
    , m_busyMs(busyMs)
{
    connect(this, &QPlainTextEdit::textChanged, this, &ProbeWindow::save);
    save();
}

void ProbeWindow::keyPressEvent(QKeyEvent* event)
{
    if (m_busyMs > 0)
        QThread::msleep(ulong(m_busyMs));
    QPlainTextEdit::keyPressEvent(event);
}

void ProbeWindow::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    if (!m_announced) {
        m_announced = true;
        std::printf("focused\n");
        // A piped stdout is buffered in blocks: unflushed, the line would not reach a waiting
        // test.
        std::fflush(stdout);
    }
}

void ProbeWindow::save()
{
    // The old file is replaced at commit(), so a reader does not meet half a text.
    QSaveFile file(m_outputPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(toPlainText().toUtf8());
        file.commit();
    }
}
