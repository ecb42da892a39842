// Fuzz target: a gauge file read for a small grid, then its gauges read on
// a few steps of the inertial model. The first eight bytes describe the
// grid (fuzzgrid.h); the rest is the file's text. Any crash, sanitizer
// report or broken invariant is a fault.

#include "fuzzgrid.h"
#include "fuzzsupport.h"

#include "simulation/gaugeset.h"
#include "simulation/forcing.h"
#include "simulation/inertialflow.h"
#include "simulation/inertialmodel.h"
#include "terrain/terraingrid.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

using fuzz::require;

namespace {

// Every gauge on the grid: names unique and fair, a point on a cell with
// data, a line's faces on the grid's edges with their length as weight.
void checkRead(const GaugeSet& set, const TerrainGrid& grid)
{
    require(set.gauges.size() <= GaugeSet::maxGauges && set.samples.empty());
    std::set<std::string> names;
    for (const GaugeSet::Gauge& g : set.gauges) {
        require(!g.name.empty() && names.insert(g.name).second);
        for (char c : g.name)
            require(c != '"' && c != ',' && c != '#' && static_cast<unsigned char>(c) >= 0x20);
        if (!g.line) {
            require(g.cell < grid.altitude.size() && !grid.isNoData(g.cell) && g.faces.empty());
            continue;
        }
        require(!g.faces.empty());
        for (const GaugeSet::Face& f : g.faces) {
            require(f.x >= 0 && f.y >= 0);
            if (f.south)
                require(f.x < grid.width && f.y <= grid.height
                        && std::fabs(f.weight) == grid.cellSizeX);
            else
                require(f.x <= grid.width && f.y < grid.height
                        && std::fabs(f.weight) == grid.cellSizeY);
        }
    }
}

void checkSample(const GaugeSet& set)
{
    const GaugeSet::Sample& s = set.samples.back();
    require(s.readings.size() == set.gauges.size());
    for (const GaugeSet::Reading& r : s.readings)
        require(std::isfinite(r.depth) && r.depth >= 0.0 && std::isfinite(r.level)
                && std::isfinite(r.speed) && r.speed >= 0.0 && std::isfinite(r.discharge));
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

    GaugeSet set;
    set.gauges.push_back({"before", false, 0, {}});
    GaugeSet::Error error;
    if (!set.read(text, *grid, &error)) {
        // Refused with a reason, the gauges as they were.
        require(error.problem != GaugeSet::Problem::None);
        require(error.line >= 0 && (error.line == 0 || error.line <= 1 + int(text.size())));
        require(set.gauges.size() == 1 && set.gauges[0].name == "before");
        return 0;
    }
    require(error.problem == GaugeSet::Problem::None);
    checkRead(set, *grid);

    InertialSettings settings;
    settings.cellSizeX = grid->cellSizeX;
    settings.cellSizeY = grid->cellSizeY;
    InertialModel model(settings);
    InertialFlow flow(model);
    flow.reset(*grid);
    const Forcing rain = Forcing::uniform(20.0);
    double time = 0.0;
    for (int k = 0; k < 3; ++k) {
        set.sample(*grid, flow, time);
        checkSample(set);
        time += flow.step(*grid, rain, 30.0).dt;
    }
    return 0;
}
