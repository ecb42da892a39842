#ifndef RASTERPLACEMENT_H
#define RASTERPLACEMENT_H

#include "simulation/status.h"
#include "terrain/georeference.h"

#include <cstdint>
#include <vector>

class TerrainGrid;

// Where the cells of another raster (rain, land cover) lie on a terrain:
// for each terrain cell (grid layout), the cell of a width x height raster
// placed by geo (grid layout, x + y * width, row 0 the southern one) that
// holds the terrain cell's centre, or -1 where none does. Through both
// georeferencings, the centres reprojected when both name coordinate
// systems and these differ; a raster of the terrain's size where either
// has no georeferencing is taken cell for cell. A raster of another size
// without georeferencing on both sides, or centres that cannot be
// reprojected, is an Invalid status (reason in plain words).
Status placeOnTerrain(const GeoReference& geo, int width, int height, const TerrainGrid& terrain,
                      std::vector<std::int32_t>& cellOf);

// Where a grid's rows lie in the terrain they belong to: its row 0 is the
// terrain's grid row `first`, of `height` rows in all. A band of a run
// shared among processes is such a grid, with the whole terrain's
// georeferencing.
struct TerrainRows {
    int first = 0;
    int height = 0;
};

// placeOnTerrain for a grid that holds rows of a terrain: each of its cells
// placed as the terrain's cell at its place is, so that the cells get what
// they would in the whole terrain.
Status placeOnTerrainRows(const GeoReference& geo, int width, int height, const TerrainGrid& grid,
                          const TerrainRows& rows, std::vector<std::int32_t>& cellOf);

// The grid rows [begin, end) of a raster `width` cells wide that the cells
// of cellOf fall in (begin == end: none), and cellOf made to count from
// row begin, as in a read of those rows alone.
void keepRasterRows(std::vector<std::int32_t>& cellOf, int width, int& begin, int& end);

#endif
