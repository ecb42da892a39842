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

#endif
