#ifndef CELLLAYER_H
#define CELLLAYER_H

#include "io/rasterplacement.h"
#include "simulation/status.h"

#include <cstdint>
#include <string>
#include <vector>

class TerrainGrid;

// A layer of values over a terrain's cells taken from a raster file
// (roughness, land-cover classes): each terrain cell takes the value of the
// raster cell that contains its centre.
struct CellLayer {
    // Per terrain cell, grid layout (x + y * width); 0 where missing.
    std::vector<double> values;
    // 1 where the cell's centre lies outside the raster or on its nodata.
    std::vector<std::uint8_t> missing;
};

// Reads the first band of the raster at path over the terrain's cells.
//
// Where both grids are georeferenced, each terrain cell's centre goes
// through the terrain's transform to the map, into the raster's coordinate
// system when the two name different ones (through GDAL), and through the
// raster's inverse transform to the raster cell that contains it (a cell
// takes its west and north edges). Where either has no georeferencing the
// raster must have the terrain's size, and cells match one for one.
//
// Values are the band's own, unscaled. Fails with Unreadable when the file
// cannot be read at all, Invalid when it was read but cannot be laid over
// the terrain; the reason is French, for the user, and the layer is left
// as it was.
Status readCellLayer(const std::string& path, const TerrainGrid& terrain, CellLayer& layer);

// The same over a grid that holds rows of a terrain (a band of a shared
// run), reading only the raster's rows that its cells fall in. A read of
// those rows that fails is Unreadable, naming them; the raster's checks
// apply to them alone.
Status readCellLayerRows(const std::string& path, const TerrainGrid& grid, const TerrainRows& rows,
                         CellLayer& layer);

// Why rows [begin, end) of a raster (grid rows, 0 the south) could not be
// read, for a status: the file rows they are, and the reader's reason.
std::string unreadRows(int begin, int end, int height, const std::string& why);

#endif
