#pragma once

#include <QImage>
#include <QString>

// The pairing code as an image: black modules on white with a quiet zone of four modules, scaled to the width
// without smoothing.
class QrImage {
public:
    static constexpr int quietZone = 4;
    static constexpr int pairingWidth = 512;

    // A null image when the text does not fit a QR code.
    static QImage render(const QString& text, int width = pairingWidth);
};
