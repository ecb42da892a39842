// Fuzz target: a boundary file read for a small grid, then a few steps of
// the inertial model with those boundaries. The first eight bytes describe
// the grid (size, georeferencing, cells without data, ground, water); the
// rest is the file's text. Any crash, sanitizer report or broken invariant
// is a fault.

#include "fuzzsupport.h"

#include "simulation/boundaryconditions.h"
#include "simulation/inertialmodel.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using fuzz::require;

namespace {

const std::size_t gridBytes = 8;

std::unique_ptr<TerrainGrid> makeGrid(fuzz::Bytes& bytes)
{
    const int width = 1 + int(bytes.pick(16));
    const int height = 1 + int(bytes.pick(16));
    auto grid = std::make_unique<TerrainGrid>(width, height, 0.0);
    const unsigned geo = bytes.pick(4);
    if (geo != 0) {
        // A georeferenced grid, sometimes with rotated or non-square cells.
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

void checkSeries(const TimeSeries& s)
{
    require(s.times.size() == s.values.size());
    for (std::size_t i = 0; i < s.times.size(); ++i) {
        require(std::isfinite(s.times[i]) && std::isfinite(s.values[i]));
        require(i == 0 || s.times[i] > s.times[i - 1]);
    }
}

void checkRead(const BoundaryConditions& b, const TerrainGrid& grid)
{
    using Kind = BoundaryConditions::Kind;
    for (const auto& edge : b.edges) {
        checkSeries(edge.series);
        if (edge.kind == Kind::Closed)
            require(edge.series.times.empty());
        if (edge.kind == Kind::Level || edge.kind == Kind::Discharge)
            require(!edge.series.times.empty());
        if (edge.kind == Kind::Free)
            for (double slope : edge.series.values)
                require(slope > 0.0);
    }
    require(b.sources.size() <= BoundaryConditions::maxSources);
    for (const auto& source : b.sources) {
        checkSeries(source.discharge);
        require(!source.discharge.times.empty() && !source.cells.empty());
        for (std::size_t k = 0; k < source.cells.size(); ++k) {
            require(source.cells[k] < grid.altitude.size() && !grid.isNoData(source.cells[k]));
            require(k == 0 || source.cells[k] > source.cells[k - 1]);
        }
    }
    for (const auto& site : b.levels) {
        checkSeries(site.level);
        require(!site.level.times.empty() && !site.cells.empty());
        for (std::size_t k = 0; k < site.cells.size(); ++k) {
            require(site.cells[k] < grid.altitude.size() && !grid.isNoData(site.cells[k]));
            require(k == 0 || site.cells[k] > site.cells[k - 1]);
        }
    }
    // Stretches lie on their edge, apart from each other.
    for (std::size_t i = 0; i < b.stretches.size(); ++i) {
        const auto& s = b.stretches[i];
        checkSeries(s.condition.series);
        require(s.begin >= 0 && s.begin < s.end
                && s.end <= BoundaryConditions::edgeLength(s.edge, grid.width, grid.height));
        for (std::size_t j = 0; j < i; ++j)
            require(b.stretches[j].edge != s.edge || b.stretches[j].end <= s.begin || s.end <= b.stretches[j].begin);
    }
}

bool untouched(const BoundaryConditions& b)
{
    for (const auto& edge : b.edges)
        if (edge.kind != BoundaryConditions::Kind::Closed || !edge.series.times.empty())
            return false;
    return b.sources.empty() && b.levels.empty() && b.stretches.empty();
}

void checkWater(const TerrainGrid& grid, const InertialModel& model)
{
    for (std::size_t i = 0; i < grid.water.size(); ++i) {
        require(std::isfinite(grid.water[i]) && grid.water[i] >= 0.0);
        require(!grid.isNoData(i) || grid.water[i] == 0.0);
    }
    require(std::isfinite(model.time) && std::isfinite(model.inflowVolume)
            && std::isfinite(model.outflowVolume));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Bytes bytes(data, size < gridBytes ? size : gridBytes);
    std::unique_ptr<TerrainGrid> grid = makeGrid(bytes);
    const std::string text = size > gridBytes
        ? std::string(reinterpret_cast<const char*>(data) + gridBytes, size - gridBytes)
        : std::string();

    BoundaryConditions boundaries;
    std::string error;
    if (!boundaries.read(text, *grid, &error)) {
        require(!error.empty() && error.find('\n') == std::string::npos);
        require(untouched(boundaries));
        return 0;
    }
    checkRead(boundaries, *grid);

    InertialSettings settings;
    settings.cellSizeX = grid->cellSizeX;
    settings.cellSizeY = grid->cellSizeY;
    settings.rainMmPerHour = size > 0 ? double(data[0] % 3) * 20.0 : 0.0;
    InertialModel model(settings);
    model.boundaries = boundaries;
    model.reset(*grid);
    for (int k = 0; k < 4; ++k) {
        const double dt = model.step(*grid, 30.0);
        require(std::isfinite(dt) && dt >= 0.0);
        checkWater(*grid, model);
    }
    return 0;
}
