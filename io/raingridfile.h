#ifndef RAINGRIDFILE_H
#define RAINGRIDFILE_H

#include "io/rasterplacement.h"
#include "simulation/raingrids.h"
#include "simulation/status.h"

#include <string>

class TerrainGrid;

// Reads rain grids (rates in mm/h) and places them on a terrain, as
// RainGrids holds them. The file is either
//  - a CSV with '#' comments and the header "time_s,file": one raster per
//    row (any raster the terrain readers open; a relative name from the
//    CSV's folder), times in seconds strictly increasing, every raster on
//    the grid of the first; or
//  - a NetCDF file with a CF time dimension ("seconds", "minutes" or
//    "hours since" a date; its first time is second 0 of the run), the
//    rates in `variable` (empty: the only variable on time x y x x).
// Each terrain cell takes the rain cell holding its centre
// (placeOnTerrain); nodata reads as NaN, no rain. Statuses: Unreadable for
// a file that cannot be opened, Invalid for one whose content cannot be
// used (the reason names the line or the value), Usage for a variable the
// file does not hold (or none given where several could be meant).
Status readRainGrids(const std::string& path, const std::string& variable,
                     const TerrainGrid& terrain, RainGrids& grids);

// The same over a grid that holds rows of a terrain (a band of a shared
// run): each rain raster placed from its header, then only its rows that
// the grid's cells fall in read, so that grids holds those rows alone. A
// read of them that fails is Unreadable, naming them; the rasters' checks
// apply to them alone.
Status readRainGridRows(const std::string& path, const std::string& variable,
                        const TerrainGrid& grid, const TerrainRows& rows, RainGrids& grids);

#endif
