#ifndef STATUSTEXT_H
#define STATUSTEXT_H

#include <QString>

class SimulationDriver;
class TerrainGrid;

// The water budget as the status bar shows it: the iteration count, the
// volumes stored, rained, evaporated, taken in by the soil and come in
// through the boundaries (each when any did) and gone out in m³, the balance error, the flooded area and the
// deepest water.
QString budgetStatus(const SimulationDriver& driver, const TerrainGrid& grid, int iterationCount);

// The budget as the status bar's own row shows it: as budgetStatus without
// the iteration count (shown beside the probe) and the note on converted
// cells, every number in at most four significant digits and never with an
// exponent.
QString budgetLine(const SimulationDriver& driver, const TerrainGrid& grid);

// A number as budgetLine writes it: at most four significant digits and
// three decimals ("199.8", "0.009", "0" for what rounds to nothing), and
// thousands, millions, ... up to 10^12 as k, M, G, T after it ("12.25 k").
QString readableNumber(double value);

// The cell (i, j) of the grid as the status bar shows it under the mouse:
// column and row as the file numbers them, map coordinates when the grid is
// georeferenced, altitude, depth and water level.
QString probeStatus(const TerrainGrid& grid, int i, int j);

#endif
