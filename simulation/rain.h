#ifndef RAIN_H
#define RAIN_H

class TerrainGrid;

// Adds depth metres of water (negative: evaporation) to every interior cell
// of the grid that carries data, clamping each depth at 0.0. The first and
// last rows and columns are left alone. Rows are shared among OpenMP
// threads. Returns the change of the grid's total water (depth-metres summed
// over cells), summed row by row in order, so the same whatever the threads.
double addRain(TerrainGrid& grid, double depth);

#endif
