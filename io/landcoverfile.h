#ifndef LANDCOVERFILE_H
#define LANDCOVERFILE_H

#include "io/rasterplacement.h"
#include "simulation/status.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class TerrainGrid;

// A terrain cell that no land-cover class covers (outside the raster, or
// on its nodata).
constexpr std::int64_t noLandCover = std::numeric_limits<std::int64_t>::min();

// Reads a raster of integer land-cover classes and gives each terrain cell
// (grid layout) the class of the raster cell holding its centre
// (placeOnTerrain), or noLandCover. Unreadable for a file that cannot be
// read as a raster; Invalid for a value that is not an integer or a raster
// that cannot be placed on the terrain.
Status readLandCover(const std::string& path, const TerrainGrid& terrain,
                     std::vector<std::int64_t>& classes);

// The same over a grid that holds rows of a terrain (a band of a shared
// run), reading only the raster's rows that its cells fall in; a read of
// them that fails is Unreadable, naming them, and only they are checked.
Status readLandCoverRows(const std::string& path, const TerrainGrid& grid, const TerrainRows& rows,
                         std::vector<std::int64_t>& classes);

#endif
