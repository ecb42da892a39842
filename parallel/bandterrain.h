#ifndef BANDTERRAIN_H
#define BANDTERRAIN_H

#include "parallel/bandshare.h"

#include <memory>
#include <string>

class TerrainGrid;

// Finishes the rows a process read of an elevation raster (readRasterRows)
// as readRaster finishes a whole terrain, from every band's own rows: no
// cell with data anywhere, or altitudes beyond what the view draws, give the
// reason (French, the same on every process); otherwise the cells without
// data lie at the lowest altitude of the whole terrain, and no mask is kept
// when the terrain has no such cell. Returns the reason, or empty.
std::string finishBandRows(const BandShare& share, TerrainGrid& kept);

// The outline of the whole terrain for what reads places and sizes on it
// (a boundary file, the cell size of a geographic raster): its width,
// height, georeferencing and every band's cells without data, but a single
// row of altitudes and depths, so that no process holds the terrain's values.
// Never to be stepped or drawn.
std::unique_ptr<TerrainGrid> terrainOutline(const BandShare& share, const TerrainGrid& kept);

#endif
