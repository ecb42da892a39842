#ifndef RAIN_H
#define RAIN_H

class TerrainGrid;

// Adds depth metres of water (negative: evaporation) to every interior cell
// of the grid, clamping each depth at 0.0. The first and last rows and
// columns are left alone. Rows are shared among OpenMP threads.
void addRain(TerrainGrid& grid, double depth);

#endif
