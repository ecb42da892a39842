#ifndef TERRAINGRID_H
#define TERRAINGRID_H

#include "terrain/georeference.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A regular grid of width x height cells, each with a ground altitude and a
// water depth in metres. Cell (x, y) is element x + y * width of both layers.
class TerrainGrid
{
public:
    // Every altitude set to initialAltitude, every depth to 0.0, spacing 1.0.
    TerrainGrid(int width, int height, double initialAltitude);

    TerrainGrid(const TerrainGrid&) = delete;
    TerrainGrid& operator=(const TerrainGrid&) = delete;

    // Lowest and highest altitude over all cells (at least one cell).
    void altitudeRange(double& minimum, double& maximum) const;

    // Slope-limiting brush: clamps cell (x, y) into [target - maxStep,
    // target + maxStep] and, where a cell had to change, spreads the same
    // clamp to its neighbours around the cell's new altitude.
    //
    // The order is depth first and fixed: left, right, above (y - 1), below
    // (y + 1), each neighbour's whole spreading finished before the next one
    // starts, and each neighbour's target read from the cell at the moment it
    // is visited. Spreading returns to cells it changed before, so another
    // order gives other altitudes. Pending visits live on a heap stack, as the
    // chains of changes run far deeper than the call stack allows.
    // Returns the number of altitude changes made.
    int limitSlope(int x, int y, double target, double maxStep);

    // Takes mask (1: no data; the grid's size) as the cells without data and
    // puts them at the lowest altitude of the others, so that water runs
    // towards them and leaves there. Every cell must not be without data.
    void markNoData(std::vector<std::uint8_t> mask);

    // Whether cell i carries no data (outside the surveyed area, a void).
    bool isNoData(std::size_t i) const { return !noData.empty() && noData[i] != 0; }

    std::vector<double> altitude;
    std::vector<double> water;
    int width;
    int height;
    float spacing;
    // 1 for each cell without data, 0 for terrain; empty when every cell is
    // terrain (images and the synthetic terrains). Cells without data get no
    // rain and are not drawn; water reaching them leaves the terrain.
    std::vector<std::uint8_t> noData;
    // Where the grid lies, for a grid read from a georeferenced raster.
    GeoReference geo;
    // A cell's size on the ground in metres, across columns and rows: for
    // volumes and areas only, the view keeps one unit per cell.
    double cellSizeX = 1.0;
    double cellSizeY = 1.0;
    // Whether that size was converted from a geographic raster's degrees
    // (at the raster's centre latitude).
    bool cellSizeFromDegrees = false;

private:
    bool clampToBand(int cell, double target, double maxStep);
    int neighbour(int cell, int k) const;
};

#endif
