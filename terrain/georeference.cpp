/*
 * Converts between pixel positions, map points and cell indices. Each conversion to or from map
 * points starts from mapTransform(), so grids with and without georeferencing share the same
 * arithmetic, and fileRow() flips between north-first and south-first rows.
 */
#include "terrain/georeference.h"

#include <algorithm>
#include <cmath>

namespace {

double determinant(const std::array<double, 6>& t)
{
    return t[1] * t[5] - t[2] * t[4];
}

} // namespace

std::array<double, 6> GeoReference::mapTransform(int height) const
{
    if (present)
        return {transform[0], transform[1], transform[2], transform[3], transform[4], transform[5]};
    return {0.0, 1.0, 0.0, double(height), 0.0, -1.0};
}

bool GeoReference::invertible(int height) const
{
    const std::array<double, 6> t = mapTransform(height);
    for (double v : t)
        if (!std::isfinite(v))
            return false;
    const double d = determinant(t);
    // Finite terms can still overflow in the products or cancel to zero, so the determinant is
    // tested as well.
    return std::isfinite(d) && d != 0.0;
}

void GeoReference::pixelToMap(double column, double row, int height, double* x, double* y) const
{
    const std::array<double, 6> t = mapTransform(height);
    *x = t[0] + column * t[1] + row * t[2];
    *y = t[3] + column * t[4] + row * t[5];
}

void GeoReference::cellCentre(int x, int y, int height, double* mapX, double* mapY) const
{
    // Without georeferencing and 10 rows high, cell (0, 0) is file row 9, so its centre is at row
    // 9.5 and map y 10 - 9.5 = 0.5.
    pixelToMap(x + 0.5, fileRow(y, height) + 0.5, height, mapX, mapY);
}

bool GeoReference::mapToPixel(double x, double y, int width, int height, double* column,
                              double* row) const
{
    const std::array<double, 6> t = mapTransform(height);
    const double d = determinant(t);
    const double dx = x - t[0];
    const double dy = y - t[3];
    // Cramer's rule on the transform's 2 x 2 part, once its origin is subtracted.
    const double c = (dx * t[5] - dy * t[2]) / d;
    const double r = (dy * t[1] - dx * t[4]) / d;
    // Negated so that NaN is refused too; the outputs are then left untouched.
    if (!(c >= 0.0 && c < double(width) && r >= 0.0 && r < double(height)))
        return false;
    *column = c;
    *row = r;
    return true;
}

std::size_t GeoReference::cellAtPixel(double column, double row, int width, int height)
{
    // A position interpolated between two inside the grid may round onto its
    // far edge.
    const int x = std::min(int(column), width - 1);
    // With 10 rows, a row of exactly 10.0 is clamped to 9 before the flip, giving grid row 0
    // instead of -1.
    const int y = fileRow(std::min(int(row), height - 1), height);
    return std::size_t(x) + std::size_t(y) * std::size_t(width);
}
