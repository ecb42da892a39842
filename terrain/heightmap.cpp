#include "terrain/heightmap.h"

#include <QImage>
#include <QString>

#include <cmath>

std::unique_ptr<TerrainGrid> gridFromHeightmap(const QImage& image, float zResolution)
{
    const int w = image.width();
    const int h = image.height();
    auto grid = std::make_unique<TerrainGrid>(w, h, 3.0);
    // One conversion up front gives the same colours as pixel() on every
    // format (palette entries included) and lets the rows be read directly.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const double z = zResolution;
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        double* cells = grid->altitude.data() + std::size_t(h - 1 - y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            cells[x] = qGray(row[x]) * z;
    }
    return grid;
}

float parseVerticalResolution(const QString& text)
{
    QString normalized = text;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const float z = normalized.toFloat();
    return std::isfinite(z) ? z : 0.0f;
}
