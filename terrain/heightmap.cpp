#include "terrain/heightmap.h"

#include "terrain/georeference.h"

#include <QImage>
#include <QString>

#include <cmath>
#include <limits>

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
        double* cells = grid->altitude.data() + std::size_t(GeoReference::gridRow(y, h)) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            cells[x] = qGray(row[x]) * z;
    }
    return grid;
}

// The view stores heights as floats: a resolution whose brightest relief
// (255 grey levels) overflows a float would draw infinite heights, so it is
// refused like text that is not a number.
float parseVerticalResolution(const QString& text)
{
    QString normalized = text;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const float z = normalized.toFloat();
    const double largest = std::numeric_limits<float>::max() / 255.0;
    return std::isfinite(z) && std::abs(double(z)) <= largest ? z : 0.0f;
}
