#pragma once

#include <QString>
#include <QtGlobal>

// What a process of the desktop is, read from /proc: for a window's process, this says more than the window's names.
namespace ProcessFacts {

// The file name of the program the process runs (behind /proc/PID/exe); empty when it cannot be read.
QString executableName(qint64 pid);

// Whether the process's text fields drop key events whose text is a character beyond the BMP (a surrogate pair):
// KDE Frameworks 5's text editor component (KWrite, Kate, KDevelop) takes such characters only from an input method,
// though the key event carries them. Judged by the libraries the process has loaded.
bool dropsKeysBeyondBmp(qint64 pid);

} // namespace ProcessFacts
