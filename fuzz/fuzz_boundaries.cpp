// Fuzz target: a boundary file read for a small grid, then a few steps of
// the inertial model with those boundaries. The first eight bytes describe
// the grid (size, georeferencing, cells without data, ground, water); the
// rest is the file's text. Any crash, sanitizer report or broken invariant
// is a fault.

#include "fuzzgrid.h"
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

// Shared by edges, sources, level sites and stretches. An empty series passes, so callers that
// need at least one entry require that themselves.
void checkSeries(const TimeSeries& s)
{
    require(s.times.size() == s.values.size());
    for (std::size_t i = 0; i < s.times.size(); ++i) {
        require(std::isfinite(s.times[i]) && std::isfinite(s.values[i]));
        // Times must strictly increase: 0, 60, 120 passes, while 0, 60, 60 fails at i = 2. The
        // first entry has no predecessor, and i == 0 short-circuits before the i - 1 index would
        // wrap.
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
        // A Free edge may have no series at all, since the loop then checks nothing; any slope it
        // does give must be above zero.
        if (edge.kind == Kind::Free)
            for (double slope : edge.series.values)
                require(slope > 0.0);
    }
    require(b.sources.size() <= BoundaryConditions::maxSources);
    for (const auto& source : b.sources) {
        checkSeries(source.discharge);
        require(!source.discharge.times.empty() && !source.cells.empty());
        for (std::size_t k = 0; k < source.cells.size(); ++k) {
            // The bounds test comes first so that isNoData is only asked about an index inside the
            // grid.
            require(source.cells[k] < grid.altitude.size() && !grid.isNoData(source.cells[k]));
            // Strictly ascending cells also rule out duplicates: 3, 7, 7 fails at k = 2, so no
            // cell counts twice within one source.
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
        // A stretch is the half-open range [begin, end): it holds at least one cell, and end may
        // equal the edge's length.
        require(s.begin >= 0 && s.begin < s.end
                && s.end <= BoundaryConditions::edgeLength(s.edge, grid.width, grid.height));
        // Each pair is compared once, against earlier stretches only. On one edge [0, 3) and [3,
        // 5) may touch, but [0, 4) and [3, 5) fail, as neither ends before the other begins.
        for (std::size_t j = 0; j < i; ++j)
            require(b.stretches[j].edge != s.edge || b.stretches[j].end <= s.begin || s.end <= b.stretches[j].begin);
    }
}

// True while the object still looks as constructed, which is how a refused read must leave it.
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
        // Cells without data must stay at exactly zero, so no step may leave water there.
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
    fuzz::GridAndText input = fuzz::gridAndText(data, size);
    std::unique_ptr<TerrainGrid> grid = std::move(input.grid);
    const std::string text = std::move(input.text);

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
    // The first byte also picks the rain: 0, 20 or 40 mm/h. A byte of 5 gives 5 % 3 = 2, hence 40.
    // Empty input has no byte to read and gets no rain.
    settings.rainMmPerHour = size > 0 ? double(data[0] % 3) * 20.0 : 0.0;
    InertialModel model(settings);
    model.boundaries = boundaries;
    model.reset(*grid);
    for (int k = 0; k < 4; ++k) {
        const double dt = model.step(*grid, 30.0);
        require(std::isfinite(dt) && dt >= 0.0);
        // Checked after every step, so a bad depth stops the run at the step that made it.
        checkWater(*grid, model);
    }
    return 0;
}
