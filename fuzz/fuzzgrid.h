#ifndef FUZZGRID_H
#define FUZZGRID_H

// A small grid described by the first bytes of an input, for the targets
// whose files are read for a terrain (boundaries, gauges).

#include "fuzzsupport.h"

#include "terrain/terraingrid.h"

#include <algorithm>
#include <memory>
#include <string>

namespace fuzz {

// The bytes makeGrid reads.
const std::size_t gridBytes = 8;

// Up to 16 x 16 cells, sometimes georeferenced (with rotated or non-square
// cells), sometimes with cells without data, hashed ground and water.
inline std::unique_ptr<TerrainGrid> makeGrid(Bytes& bytes)
{
    const int width = 1 + int(bytes.pick(16));
    const int height = 1 + int(bytes.pick(16));
    auto grid = std::make_unique<TerrainGrid>(width, height, 0.0);
    const unsigned geo = bytes.pick(4);
    if (geo != 0) {
        const double t[6] = {100.0, 2.0, geo == 3 ? 0.5 : 0.0, 300.0, 0.0, geo == 2 ? -3.0 : -2.0};
        grid->geo.present = true;
        std::copy(t, t + 6, grid->geo.transform);
    }
    const unsigned holes = bytes.pick(4);
    const unsigned ground = bytes.next();
    const unsigned wet = bytes.next();
    const unsigned cellSize = bytes.next();
    const unsigned seed = bytes.next();
    if (holes != 0)
        grid->noData.assign(grid->altitude.size(), 0);
    for (std::size_t i = 0; i < grid->altitude.size(); ++i) {
        const unsigned hash = unsigned(i * 2654435761u) ^ (seed * 40503u);
        grid->altitude[i] = double((hash >> 8) % (1 + ground)) * 0.05;
        grid->water[i] = (hash >> 3) % 4 < wet % 5 ? double(wet % 7) * 0.1 : 0.0;
        if (holes != 0 && (hash >> 16) % 8 < holes) {
            grid->noData[i] = 1;
            grid->water[i] = 0.0;
        }
    }
    grid->cellSizeX = 0.5 + (cellSize % 8);
    grid->cellSizeY = 0.5 + (cellSize / 8 % 8);
    return grid;
}

// A fuzz input read as a grid (its first gridBytes) and the text of a file
// laid over it (the rest).
struct GridAndText {
    std::unique_ptr<TerrainGrid> grid;
    std::string text;
};

inline GridAndText gridAndText(const std::uint8_t* data, std::size_t size)
{
    Bytes bytes(data, size < gridBytes ? size : gridBytes);
    GridAndText input;
    input.grid = makeGrid(bytes);
    if (size > gridBytes)
        input.text.assign(reinterpret_cast<const char*>(data) + gridBytes, size - gridBytes);
    return input;
}

} // namespace fuzz

#endif
