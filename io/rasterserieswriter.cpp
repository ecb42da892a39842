#include "io/rasterserieswriter.h"

#include "io/resultfiles.h"
#include "simulation/flowmodel.h"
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
std::string timeStem(double t, int decimals)
{
    char stem[64];
    if (decimals == 0)
        std::snprintf(stem, sizeof stem, "depth-%07lld", static_cast<long long>(std::llround(t)));
    else
        std::snprintf(stem, sizeof stem, "depth-%0*.*f", 8 + decimals, decimals, t);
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
const char* const velocityLayers[] = {"velocity-x", "velocity-y"};
const char* const budgetName = "budget.csv";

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
    files.push_back((fs::path(folder) / budgetName).string());
    if (plan.every > 0)
        for (long long k = plan.every; k <= plan.iterations && files.size() < 100000; k += plan.every)
            files.push_back(path(iterationStem(int(k))));
    if (plan.outputEvery > 0.0) {
        const int decimals = decimalsOf(plan.outputEvery);
        for (long long k = 1; k <= plan.timedOutputs() && files.size() < 100000; ++k)
            files.push_back(path(timeStem(plan.outputTime(k), decimals)));
    }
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
    if (overwrite)
        return Status::ok();
    for (const std::string& file : plannedFiles())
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

Status RasterSeriesWriter::writeDepths(const TerrainGrid& grid, int iteration, double time)
{
    return writeLayer(plan.timed ? timeStem(time, decimalsOf(plan.outputEvery))
                                 : iterationStem(iteration),
                      grid, grid.water);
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
    if (!budget)
        return budget;
    return plan.timed ? writeTimeLayers(grid, driver, model) : Status::ok();
}

Status RasterSeriesWriter::writeBudget(const std::string& file, const SimulationDriver& driver,
                                       double cellArea) const
{
    std::string error;
    if (!writeBudgetCsv(file, driver.history, cellArea, error, plan.timed))
        return Status::error(Status::Code::WriteFailed, file, error);
    return Status::ok();
}
