#ifndef CELLSIZE_H
#define CELLSIZE_H

#include <string>

class TerrainGrid;

// Sets the grid's cell size in metres: a projected raster's own, a
// geographic raster's degrees converted to metres at its centre latitude
// (WGS 84 ellipsoid), or else x by y as the user gave it.
void assignCellSize(TerrainGrid& grid, double x, double y);

// Reads a horizontal resolution as typed: one size, or "x; y"; a decimal
// comma reads as the point. False for anything but positive finite numbers.
bool parseCellSize(const std::string& text, double& x, double& y);

// Metres per degree of latitude and of longitude at latitude phi (degrees).
double metresPerDegreeLatitude(double phi);
double metresPerDegreeLongitude(double phi);

#endif
