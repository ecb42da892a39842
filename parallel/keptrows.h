#ifndef KEPTROWS_H
#define KEPTROWS_H

#include "simulation/boundaryconditions.h"
#include "terrain/terraingrid.h"

#include <memory>

// A band's rows of a terrain as a grid of their own: grid rows [begin, end)
// of whole, with its cells without data (the mask kept, even when the band
// has none), cell size and georeferencing (the whole terrain's: results are
// written in its place).
std::unique_ptr<TerrainGrid> keptRows(const TerrainGrid& whole, int begin, int end);

// The conditions of a terrain width x height cells as they apply to its
// rows [begin, end) held as a grid of their own: the south and north edges
// and their stretches only where they are the terrain's, closed where the
// rows are cut, the west and east stretches cut to the rows (their cells with data
// counted over the whole terrain first: BandShare::countStretchCells); each source
// and level keeps its cells (so a discharge shares among all of them), those
// outside the rows numbered past the grid, where no model reaches.
BoundaryConditions keptBoundaries(const BoundaryConditions& conditions, int width, int height,
                                  int begin, int end);

#endif
