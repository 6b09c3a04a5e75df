#include "pairing/qrmatrix.h"

#include <qrencode.h>

#include <memory>

std::optional<QrMatrix> QrMatrix::encode(const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;

    QrMatrix matrix;
    matrix.m_size = code->width;
    matrix.m_modules.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.m_modules.size(); ++i)
        matrix.m_modules[i] = code->data[i] & 1; // bit 0 is the module's colour; the others say what it is for
    return matrix;
}

QString QrMatrix::terminalText(TerminalColours colours, int quietZone) const
{
    const int total = m_size + 2 * quietZone;
    const bool ansi = colours == TerminalColours::Ansi;
    // With ANSI colours the glyphs draw the dark modules; otherwise they draw the light ones.
    const auto inked = [&](int x, int y) {
        const int mx = x - quietZone;
        const int my = y - quietZone;
        const bool dark = mx >= 0 && my >= 0 && mx < m_size && my < m_size && isDark(mx, my);
        return ansi ? dark : !dark;
    };

    QString text;
    for (int y = 0; y < total; y += 2) {
        // Black on white from the 256-colour cube where the terminal has it (a theme cannot remap those), the
        // basic black on white otherwise.
        if (ansi)
            text += QStringLiteral("\x1b[30;47m\x1b[38;5;16;48;5;231m");
        for (int x = 0; x < total; ++x) {
            const bool top = inked(x, y);
            const bool bottom = y + 1 < total ? inked(x, y + 1) : false;
            text += top ? (bottom ? u'█' : u'▀') : (bottom ? u'▄' : u' ');
        }
        if (ansi)
            text += QStringLiteral("\x1b[0m");
        text += u'\n';
    }
    return text;
}
