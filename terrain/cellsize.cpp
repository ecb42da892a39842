/*
 * Gives a grid its cell size in metres and reads a typed one. The raster's own transform wins over
 * the x and y passed in, and pixels measured in degrees are scaled by the metres per degree at the
 * grid's middle latitude.
 */
#include "terrain/cellsize.h"

#include "terrain/terraingrid.h"

#include <cmath>
#include <cstdlib>

namespace {

const double degrees = 3.14159265358979323846 / 180.0;

bool parseOne(std::string text, double& value)
{
    for (char& c : text)
        if (c == ',')
            c = '.';
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    // strtod consumed nothing: the text is empty or does not start with a number.
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // Anything left after the number but blanks refuses it, so "5 m" fails while "2,5 " gives 2.5.
    return *end == '\0' && std::isfinite(value) && value > 0.0;
}

} // namespace

// Series for the WGS 84 ellipsoid, good to a centimetre per degree.
double metresPerDegreeLatitude(double phi)
{
    const double p = phi * degrees;
    return 111132.92 - 559.82 * std::cos(2.0 * p) + 1.175 * std::cos(4.0 * p)
        - 0.0023 * std::cos(6.0 * p);
}

double metresPerDegreeLongitude(double phi)
{
    const double p = phi * degrees;
    return 111412.84 * std::cos(p) - 93.5 * std::cos(3.0 * p) + 0.118 * std::cos(5.0 * p);
}

void assignCellSize(TerrainGrid& grid, double x, double y)
{
    const GeoReference& geo = grid.geo;
    grid.cellSizeFromDegrees = false;
    if (!geo.present) {
        grid.cellSizeX = x;
        grid.cellSizeY = y;
        return;
    }
    // A north-up raster has a negative pixel height; sizes are kept positive.
    const double dx = std::abs(geo.transform[1]);
    const double dy = std::abs(geo.transform[5]);
    if (!geo.geographic) {
        grid.cellSizeX = dx;
        grid.cellSizeY = dy;
        return;
    }
    // Half-way down the west edge. GeoReference::pixelToMap gives the same
    // bits but for a non-finite column rotation, which would make it NaN.
    const double centre = geo.transform[3] + 0.5 * grid.height * geo.transform[5];
    // At latitude 60 a degree is about 55800 m east-west but 111412 m north-south, so a pixel of
    // 0.001 degrees becomes about 55.8 by 111.4 m.
    grid.cellSizeX = dx * metresPerDegreeLongitude(centre);
    grid.cellSizeY = dy * metresPerDegreeLatitude(centre);
    grid.cellSizeFromDegrees = true;
}

bool parseCellSize(const std::string& text, double& x, double& y)
{
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) {
        if (!parseOne(text, x))
            return false;
        y = x;
        return true;
    }
    // A second semicolon stays in the y part and makes it fail. x may be overwritten even when
    // this returns false.
    return parseOne(text.substr(0, semicolon), x) && parseOne(text.substr(semicolon + 1), y);
}
