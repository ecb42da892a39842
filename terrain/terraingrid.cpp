#include "terrain/terraingrid.h"

#include <cstddef>

TerrainGrid::TerrainGrid(int width, int height, double initialAltitude)
    : altitude(std::size_t(width) * std::size_t(height), initialAltitude),
      water(std::size_t(width) * std::size_t(height), 0.0),
      width(width),
      height(height),
      spacing(1.0f)
{
}

void TerrainGrid::markNoData(std::vector<std::uint8_t> mask)
{
    double lowest = 0.0;
    bool first = true;
    for (std::size_t i = 0; i < altitude.size(); ++i) {
        if (!mask[i] && (first || altitude[i] < lowest)) {
            lowest = altitude[i];
            first = false;
        }
    }
    for (std::size_t i = 0; i < altitude.size(); ++i)
        if (mask[i])
            altitude[i] = lowest;
    noData = std::move(mask);
}

void TerrainGrid::altitudeRange(double& minimum, double& maximum) const
{
    minimum = altitude[0];
    maximum = altitude[0];
    for (std::size_t i = 1; i < altitude.size(); ++i) {
        const double v = altitude[i];
        if (v < minimum)
            minimum = v;
        else if (v > maximum)
            maximum = v;
    }
}

// The test is made on the difference, not on target +/- maxStep: the two can
// round differently, and the band edges must stay inside (a difference of
// exactly maxStep leaves the cell alone).
bool TerrainGrid::clampToBand(int cell, double target, double maxStep)
{
    const double diff = altitude[cell] - target;
    if (diff > maxStep)
        altitude[cell] = target + maxStep;
    else if (diff < -maxStep)
        altitude[cell] = target - maxStep;
    else
        return false;
    return true;
}

// Neighbour k (0 left, 1 right, 2 above, 3 below) of a cell, or -1 outside.
int TerrainGrid::neighbour(int cell, int k) const
{
    const int x = cell % width;
    const int y = cell / width;
    switch (k) {
    case 0: return x > 0 ? cell - 1 : -1;
    case 1: return x < width - 1 ? cell + 1 : -1;
    case 2: return y > 0 ? cell - width : -1;
    default: return y < height - 1 ? cell + width : -1;
    }
}

int TerrainGrid::limitSlope(int x, int y, double target, double maxStep)
{
    const int start = x + y * width;
    if (!clampToBand(start, target, maxStep))
        return 0;

    int changes = 1;
    struct Visit {
        int cell;
        int neighboursDone;
    };
    std::vector<Visit> pending{{start, 0}};
    while (!pending.empty()) {
        Visit& top = pending.back();
        if (top.neighboursDone == 4) {
            pending.pop_back();
            continue;
        }
        const int cell = top.cell;
        const int n = neighbour(cell, top.neighboursDone++);
        // The target is the cell's altitude now: an earlier neighbour's
        // spreading may have come back and moved it.
        if (n >= 0 && clampToBand(n, altitude[cell], maxStep)) {
            pending.push_back({n, 0});
            ++changes;
        }
    }
    return changes;
}
