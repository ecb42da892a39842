#include "io/rasterserieswriter.h"

#include "io/resultfiles.h"
#include "simulation/flowmodel.h"
#include "simulation/outputlayers.h"
#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// After iteration k: the iteration on six digits.
std::string iterationStem(int iteration)
{
    char stem[32];
    std::snprintf(stem, sizeof stem, "depth-%06d", iteration);
    return stem;
}

// How many decimals tell the outputs every `every` seconds apart (0 for
// whole seconds, at most 9).
int decimalsOf(double every)
{
    double scaled = every;
    for (int d = 0; d < 9; ++d, scaled *= 10.0)
        if (std::fabs(scaled - std::round(scaled)) <= 1e-6 * std::max(1.0, std::fabs(scaled)))
            return d;
    return 9;
}

// At simulated second t: the second on seven digits, then as many
// decimals as tell outputs apart when they are not whole seconds apart.
std::string timeStem(double t, int decimals, const char* layer = "depth")
{
    char stem[96];
    if (decimals == 0)
        std::snprintf(stem, sizeof stem, "%s-%07lld", layer, static_cast<long long>(std::llround(t)));
    else
        std::snprintf(stem, sizeof stem, "%s-%0*.*f", layer, 8 + decimals, decimals, t);
    return stem;
}

// Whether anything at all is at path, a dangling link included.
bool taken(const std::string& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

const ResultLayer finalLayers[] = {ResultLayer::Altitude, ResultLayer::Depth,
                                   ResultLayer::MaxDepth, ResultLayer::Surface};
const char* const timeLayers[] = {"velocity", "max-time", "arrival"};
const char* const infiltratedLayer = "infiltrated";
const char* const velocityLayers[] = {"velocity-x", "velocity-y"};
const char* const budgetName = "budget.csv";
const SnapshotLayer snapshotLayers[] = {SnapshotLayer::Level, SnapshotLayer::VelocityX,
                                        SnapshotLayer::VelocityY};

} // namespace

long long ResultPlan::timedOutputs() const
{
    if (!(outputEvery > 0.0) || !(duration > 0.0))
        return 0;
    return static_cast<long long>(std::floor(duration / outputEvery * (1.0 + 1e-12)));
}

double ResultPlan::outputTime(long long k) const
{
    return k >= timedOutputs() ? std::min(duration, double(k) * outputEvery)
                               : double(k) * outputEvery;
}

std::vector<double> ResultPlan::outputTimes() const
{
    std::vector<double> all;
    for (long long k = 1; k <= timedOutputs(); ++k)
        all.push_back(outputTime(k));
    for (double t : times)
        if (t > 0.0 && t <= duration)
            all.push_back(t);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

std::unique_ptr<ResultWriter> makeRasterSeriesWriter(RasterFormat format)
{
    return std::make_unique<RasterSeriesWriter>(format);
}

RasterSeriesWriter::RasterSeriesWriter(RasterFormat format) : format(format)
{
}

std::string RasterSeriesWriter::path(const std::string& stem) const
{
    return (fs::path(folder) / (stem + rasterExtension(format))).string();
}

std::vector<std::string> RasterSeriesWriter::plannedFiles() const
{
    std::vector<std::string> files;
    for (ResultLayer layer : finalLayers)
        files.push_back(path(layerName(layer)));
    if (plan.timed)
        for (const char* stem : timeLayers)
            files.push_back(path(stem));
    if (plan.velocities)
        for (const char* stem : velocityLayers)
            files.push_back(path(stem));
    if (plan.timed && plan.infiltration)
        files.push_back(path(infiltratedLayer));
    files.push_back((fs::path(folder) / budgetName).string());
    if (plan.every > 0)
        for (long long k = plan.every; k <= plan.iterations && files.size() < 100000; k += plan.every)
            files.push_back(path(iterationStem(int(k))));
    if (plan.outputEvery > 0.0 && plan.times.empty()) {
        const int decimals = decimalsOf(plan.outputEvery);
        for (long long k = 1; k <= plan.timedOutputs() && files.size() < 100000; ++k)
            files.push_back(path(timeStem(plan.outputTime(k), decimals)));
    } else if (plan.timed) {
        for (double t : plan.outputTimes())
            files.push_back(path(timeStem(t, timeDecimals())));
    }
    if (plan.timed && plan.snapshots) {
        const std::vector<double> times = plan.outputTimes();
        for (SnapshotLayer layer : snapshotLayers)
            for (std::size_t k = 0; k < times.size() && files.size() < 400000; ++k)
                files.push_back(path(timeStem(times[k], timeDecimals(), snapshotName(layer))));
    }
    if (plan.hazard) {
        files.push_back(path("hazard"));
        files.push_back(path("hazard-class"));
    }
    if (plan.wetDuration)
        files.push_back(path("wet-duration"));
    if (plan.gauges)
        files.push_back((fs::path(folder) / gaugesFileName).string());
    for (const std::string& extra : plan.extraFiles)
        files.push_back((fs::path(folder) / extra).string());
    return files;
}

Status RasterSeriesWriter::open(const std::string& where, const ResultPlan& what, bool overwrite)
{
    folder = fs::path(where).lexically_normal().string();
    plan = what;
    std::error_code error;
    fs::create_directories(where, error);
    if (!fs::is_directory(where, error))
        return Status::error(Status::Code::CannotCreate, where, {});
    if (access(where.c_str(), W_OK) != 0)
        return Status::error(Status::Code::NotWritable, where, {});
    const std::vector<std::string> files = plannedFiles();
    if (plan.timed && !plan.times.empty()) {
        // Listed seconds too close together for the names' decimals.
        std::vector<std::string> names = files;
        std::sort(names.begin(), names.end());
        const auto twice = std::adjacent_find(names.begin(), names.end());
        if (twice != names.end())
            return Status::error(Status::Code::Invalid, *twice, "two output times share this name");
    }
    if (overwrite)
        return Status::ok();
    for (const std::string& file : files)
        if (taken(file))
            return Status::error(Status::Code::Exists, file, {});
    return Status::ok();
}

Status RasterSeriesWriter::writeLayer(const std::string& stem, const TerrainGrid& grid,
                                      const std::vector<double>& values,
                                      const std::vector<std::uint8_t>* noData) const
{
    std::string error;
    const std::string file = path(stem);
    if (writeRaster(file, grid, values, format, error, noData))
        return Status::ok();
    return Status::error(Status::Code::WriteFailed, file, error);
}

int RasterSeriesWriter::timeDecimals() const
{
    int decimals = plan.outputEvery > 0.0 ? decimalsOf(plan.outputEvery) : 0;
    for (double t : plan.times)
        decimals = std::max(decimals, decimalsOf(t));
    return decimals;
}

Status RasterSeriesWriter::writeDepths(const TerrainGrid& grid, const FlowModel& model,
                                       int iteration, double time)
{
    (void)model;
    return writeLayer(plan.timed ? timeStem(time, timeDecimals()) : iterationStem(iteration),
                      grid, grid.water);
}

Status RasterSeriesWriter::writeSnapshot(const TerrainGrid& grid, const FlowModel& model,
                                         double time)
{
    Status status = writeDepths(grid, model, 0, time);
    if (!plan.snapshots)
        return status;
    for (SnapshotLayer layer : snapshotLayers)
        if (status)
            status = writeLayer(timeStem(time, timeDecimals(), snapshotName(layer)), grid,
                                snapshotLayer(grid, model, layer));
    return status;
}

Status RasterSeriesWriter::writeGauges(const GaugeSet& gauges)
{
    return writeGaugesInto(folder, gauges);
}

Status RasterSeriesWriter::writeByteLayer(const std::string& stem, const TerrainGrid& grid,
                                          const std::vector<double>& values) const
{
    std::string error;
    const std::string file = path(stem);
    if (writeByteRaster(file, grid, values, format, error))
        return Status::ok();
    return Status::error(Status::Code::WriteFailed, file, error);
}

// The layers of a flood study: hazard and its classes, the wet time.
Status RasterSeriesWriter::writeStudyLayers(const TerrainGrid& grid, const SimulationDriver& driver,
                                            const FlowModel& model) const
{
    if (plan.hazard) {
        Status status = writeLayer("hazard", grid, hazardLayer(model, driver));
        if (!status)
            return status;
        status = writeByteLayer("hazard-class", grid, hazardClassLayer(model, driver));
        if (!status)
            return status;
    }
    if (plan.wetDuration)
        return writeLayer("wet-duration", grid, driver.wetDurations());
    return Status::ok();
}

// The physical model's own layers: the largest speed, the second of the
// maximum depth, and the second of arrival (nodata where it never came).
Status RasterSeriesWriter::writeTimeLayers(const TerrainGrid& grid, const SimulationDriver& driver,
                                           const FlowModel& model) const
{
    std::vector<std::uint8_t> never(grid.water.size(), 0);
    for (std::size_t i = 0; i < never.size(); ++i)
        never[i] = grid.isNoData(i) || driver.arrivalTime[i] < 0.0 ? 1 : 0;
    Status status = writeLayer("arrival", grid, driver.arrivalTime, &never);
    if (status)
        status = writeLayer("velocity", grid, model.maxSpeeds());
    if (status)
        status = writeLayer("max-time", grid, driver.maxTime);
    if (status && plan.infiltration) {
        std::vector<double> soaked = model.infiltrated();
        if (soaked.size() != grid.water.size())
            soaked.assign(grid.water.size(), 0.0);
        status = writeLayer(infiltratedLayer, grid, soaked);
    }
    if (status && plan.velocities) {
        std::vector<double> east, north;
        model.maxVelocities(east, north);
        status = writeLayer(velocityLayers[0], grid, east);
        if (status)
            status = writeLayer(velocityLayers[1], grid, north);
    }
    return status;
}

Status RasterSeriesWriter::close(const TerrainGrid& grid, const SimulationDriver& driver,
                                 const FlowModel& model)
{
    for (ResultLayer layer : finalLayers) {
        const Status status =
            writeLayer(layerName(layer), grid, resultLayer(grid, driver.maxDepth, layer));
        if (!status)
            return status;
    }
    const Status budget = writeBudget((fs::path(folder) / budgetName).string(), driver,
                                      grid.cellSizeX * grid.cellSizeY);
    if (!budget || !plan.timed)
        return budget;
    const Status status = writeTimeLayers(grid, driver, model);
    return status ? writeStudyLayers(grid, driver, model) : status;
}

Status RasterSeriesWriter::writeBudget(const std::string& file, const SimulationDriver& driver,
                                       double cellArea) const
{
    std::string error;
    if (!writeBudgetCsv(file, driver.history, cellArea, error, plan.timed))
        return Status::error(Status::Code::WriteFailed, file, error);
    return Status::ok();
}
