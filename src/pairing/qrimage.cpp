/*
 * Draws a text's QR code into a square greyscale image by looking up, for each pixel, the module
 * that covers it.
 */
#include "pairing/qrimage.h"

#include "pairing/qrmatrix.h"

QImage QrImage::render(const QString& text, int width)
{
    if (width <= 0)
        return {};
    const std::optional<QrMatrix> matrix = QrMatrix::encode(text.toUtf8());
    if (!matrix)
        return {};

    // Each pixel takes the colour of the module it falls in: hard edges however the width divides.
    const int modules = matrix->size() + 2 * quietZone;
    QImage image(width, width, QImage::Format_Grayscale8);
    for (int py = 0; py < width; ++py) {
        // A 21-module code has 29 with its margins; at width 512, row 70 gives 3 - 4 = -1, still
        // margin, and row 71 gives 0, the first module row.
        const int my = int(qint64(py) * modules / width) - quietZone;
        uchar* line = image.scanLine(py);
        for (int px = 0; px < width; ++px) {
            const int mx = int(qint64(px) * modules / width) - quietZone;
            const bool dark
                = mx >= 0 && my >= 0 && mx < matrix->size() && my < matrix->size() && matrix->isDark(mx, my);
            line[px] = dark ? 0 : 255;
        }
    }
    return image;
}
