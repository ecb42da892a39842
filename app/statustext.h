#ifndef STATUSTEXT_H
#define STATUSTEXT_H

#include <QString>

class SimulationDriver;
class TerrainGrid;

// The water budget as the status bar shows it: the iteration count, the
// volumes stored, rained, evaporated, come in through the boundaries (when
// any did) and gone out in m³, the balance error, the flooded area and the
// deepest water.
QString budgetStatus(const SimulationDriver& driver, const TerrainGrid& grid, int iterationCount);

// The cell (i, j) of the grid as the status bar shows it under the mouse:
// column and row as the file numbers them, map coordinates when the grid is
// georeferenced, altitude, depth and water level.
QString probeStatus(const TerrainGrid& grid, int i, int j);

#endif
