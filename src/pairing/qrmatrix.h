#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// A QR code's modules at error correction M, without quiet zone.
class QrMatrix {
public:
    // Nothing when the data does not fit a QR code.
    static std::optional<QrMatrix> encode(const QByteArray& data);

    int size() const { return m_size; }
    bool isDark(int x, int y) const { return m_modules[y * m_size + x]; }

    enum class TerminalColours {
        // Light modules drawn with block characters, for light-on-dark terminals.
        LightForeground,
        // Black on white set with ANSI colours (basic and 256-colour), whatever the terminal's own colours.
        Ansi,
    };
    // The code drawn with half blocks, two module rows a line, with a quiet zone around it.
    QString terminalText(TerminalColours colours = TerminalColours::LightForeground, int quietZone = 2) const;

private:
    int m_size = 0;
    QVector<bool> m_modules;
};
