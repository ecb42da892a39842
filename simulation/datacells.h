#ifndef DATACELLS_H
#define DATACELLS_H

#include <cstddef>

class TerrainGrid;

// The cells with data of a grid, as the physical models count them for
// their rain and their boundaries: in all, along each edge (indexed by
// BoundaryConditions::Edge), and the lowest bed with data along each edge
// (infinite where an edge has none).
struct DataCells {
    std::size_t total = 0;
    int alongEdge[4] = {0, 0, 0, 0};
    double lowestOnEdge[4] = {0.0, 0.0, 0.0, 0.0};

    static DataCells of(const TerrainGrid& grid);
};

#endif
