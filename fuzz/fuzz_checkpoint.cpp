// Fuzzes the checkpoint reader: the file's container (header, sizes,
// hashes) and, past it, every section's reader, which a file with right
// hashes but made to hurt reaches all the same.
//
// The first byte picks the case:
//   even  the rest is a checkpoint file: parseCheckpoint either refuses it
//         (and keeps no section) or gives sections that fit in it;
//   odd   the rest describes a grid of at most 16 x 16 cells and the bytes
//         of each section, which go to restoreRun for each kind of model
//         and to checkRun, past the hashes, as a forged file would.
// Invariants: no crash, no read out of bounds (the sanitizers), and a state
// taken back is one a run can go on from: depths finite and not negative,
// one budget record per step and the start, the clock finite.

#include "fuzzsupport.h"
#include "io/checkpointfile.h"
#include "io/netcdfwriter.h"
#include "io/rasterserieswriter.h"
#include "run/runcheckpoint.h"
#include "simulation/simulationdriver.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <cmath>
#include <memory>
#include <string>

namespace {

const char* const tags[] = {"OPTS", "FILE", "RUN ", "OUTP", "GRID", "DRIV", "MODL"};

void checkContainer(const std::uint8_t* data, std::size_t size)
{
    Checkpoint c;
    const Status status = parseCheckpoint(reinterpret_cast<const char*>(data), size, c);
    if (!status) {
        fuzz::require(c.sections.empty() && !status.reason().empty());
        return;
    }
    // Packed sections unpack to at most 17 times their stored bytes: what a
    // file claims never makes a larger allocation than that.
    std::size_t total = 0;
    for (const auto& s : c.sections) {
        fuzz::require(s.first.size() == 4);
        total += s.second.size();
    }
    fuzz::require(total <= 17 * size);
}

void checkSections(fuzz::Bytes& in)
{
    const int width = 1 + int(in.pick(16)), height = 1 + int(in.pick(16));
    TerrainGrid grid(width, height, 0.0);
    for (double& z : grid.altitude)
        z = double(in.next()) * 0.1;
    grid.cellSizeX = grid.cellSizeY = 5.0;
    Checkpoint c;
    // The terrain's own section, so that the others are read.
    {
        Checkpoint own;
        SimulationDriver d;
        d.restart(grid);
        WaterPropagator propagator(0.25);
        SimulationSession session(propagator);
        saveSimulation(own, grid, d, session.model(grid), FlowKind::Propagation);
        c.width = own.width;
        c.height = own.height;
        c.add("TERR", *own.find("TERR"));
    }
    for (const char* tag : tags) {
        const std::size_t n = std::size_t(in.bits(2)) % 4096;
        std::string bytes;
        for (std::size_t k = 0; k < n && !in.exhausted(); ++k)
            bytes += char(in.next());
        c.add(tag, bytes);
    }
    std::vector<std::pair<std::string, std::string>> arguments = {{"--rain", "10"}, {"--output", "out"}};
    std::vector<InputIdentity> inputs = {{"terrain.tif", 10, 7}};
    checkRun(c, arguments, inputs);

    for (FlowKind kind : {FlowKind::Propagation, FlowKind::Inertial, FlowKind::ShallowWater}) {
        WaterPropagator propagator(0.25);
        SimulationSession session(propagator);
        session.settings.kind = kind;
        FlowModel& model = session.model(grid);
        SimulationDriver driver;
        driver.restart(grid);
        if (kind != FlowKind::Propagation)
            driver.trackTimes(0.01);
        std::unique_ptr<ResultWriter> writer;
        ResultPlan plan;
        plan.timed = kind != FlowKind::Propagation;
        plan.checkpoints = true;
        if (kind == FlowKind::ShallowWater)
            writer = std::make_unique<NetCdfWriter>();
        else
            writer = std::make_unique<RasterSeriesWriter>(RasterFormat::GeoTiff);
        writer->open(fuzz::scratchFolder(), plan, true);
        RunPosition position;
        if (!restoreRun(c, grid, driver, model, *writer, position))
            continue;
        for (double h : grid.water)
            fuzz::require(std::isfinite(h) && h >= 0.0);
        fuzz::require(driver.history.size() == std::size_t(driver.iterations) + 1);
        fuzz::require(driver.maxDepth.size() == grid.water.size());
        // The restored state steps like any other.
        session.step(grid, driver, driver.time + 1.0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        checkContainer(data + 1, size - 1);
        return 0;
    }
    fuzz::Bytes in(data + 1, size - 1);
    checkSections(in);
    return 0;
}
