/*
 * Writes a simulation's results as one raster per layer and output, with a budget file beside
 * them, under names that encode the layer and the second or iteration. open() comes first: it
 * stores the plan and folder that the other methods read, and fixes the names of the listed times.
 * Depths and snapshots follow during the run, then close() writes the final layers, the budget
 * and, for a timed plan, its further layers. The same naming helpers serve to list planned files,
 * write them and classify names found in the folder, so a change to a name's form affects all
 * three.
 */
#include "io/rasterserieswriter.h"

#include "io/outputfolder.h"
#include "io/resultfiles.h"
#include "simulation/flowmodel.h"
#include "simulation/outputlayers.h"
#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>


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
    // Scales by ten until the value is whole within a relative 1e-6, which absorbs binary
    // rounding: 0.25 gives 0.25, 2.5, then 25, so 2 decimals.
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

// close() writes these for every plan, timed or not, so layerUse calls them planned without a
// condition.
const ResultLayer finalLayers[] = {ResultLayer::Altitude, ResultLayer::Depth,
                                   ResultLayer::MaxDepth, ResultLayer::Surface};
// writeTimeLayers spells these names out again; a name changed here must change there too, or the
// file written would no longer match the plan.
const char* const timeLayers[] = {"velocity", "max-time", "arrival"};
const char* const infiltratedLayer = "infiltrated";
// The order matters: writeTimeLayers puts the east component in the first and the north one in the
// second.
const char* const velocityLayers[] = {"velocity-x", "velocity-y"};
const char* const budgetName = "budget.csv";
const SnapshotLayer snapshotLayers[] = {SnapshotLayer::Level, SnapshotLayer::VelocityX,
                                        SnapshotLayer::VelocityY};

// Whether text is a number as the names of outputs write one: digits,
// then a point and digits if any.
bool isStemNumber(const std::string& text)
{
    // Without a point, whole is the entire text. An empty part is refused on either side, so "12"
    // and "12.5" pass while "12.", ".5" and "" do not.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string decimals = point == std::string::npos ? std::string() : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(whole) && (point == std::string::npos || digits(decimals));
}

} // namespace

long long ResultPlan::timedOutputs() const
{
    if (!(outputEvery > 0.0) || !(duration > 0.0))
        return 0;
    // The small factor recovers a last output lost to rounding: 0.3 / 0.1 gives just under 3 in
    // double, which floor alone would turn into 2.
    return static_cast<long long>(std::floor(duration / outputEvery * (1.0 + 1e-12)));
}

double ResultPlan::outputTime(long long k) const
{
    // The last output is held to the duration, which the product may exceed by rounding: 3 * 0.1
    // is slightly more than 0.3. Outputs count from 1.
    return k >= timedOutputs() ? std::min(duration, double(k) * outputEvery)
                               : double(k) * outputEvery;
}

std::vector<double> ResultPlan::outputTimes() const
{
    std::vector<double> all;
    for (long long k = 1; k <= timedOutputs(); ++k)
        all.push_back(outputTime(k));
    // Listed times at or before 0 or past the end are dropped, here and in nameListedTimes alike.
    for (double t : times)
        if (t > 0.0 && t <= duration)
            all.push_back(t);
    std::sort(all.begin(), all.end());
    // Sorting first brings equal times together, so a listed time that equals a multiple of
    // outputEvery exactly is one output. Times that differ by rounding both stay; nameListedTimes
    // refuses them if they share a name.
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
    // The conditions here mirror those of nameUse and layerUse: a file listed here but not planned
    // there would be classed as stale.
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
    // The bound on the list's size keeps a very small step over a long run from filling memory;
    // past it the list is cut short.
    if (plan.every > 0)
        for (long long k = plan.every; k <= plan.iterations && files.size() < 100000; k += plan.every)
            files.push_back(path(iterationStem(int(k))));
    // With a regular interval alone, times are computed one by one under the same bound. Listed
    // times need outputTimes() instead, which merges and sorts both kinds.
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
        // Snapshots go layer by layer, all the times of one before the next, under a higher bound
        // because the list already holds the depths.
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

// The order matters: path() needs the folder, nameListedTimes needs the plan, and the callback
// given to prepareOutputFolder looks names up in listedTimes. Times that clash are refused before
// the folder's contents are examined.
Status RasterSeriesWriter::open(const std::string& where, const ResultPlan& what, bool overwrite)
{
    plan = what;
    const Status made = makeOutputFolder(where, &folder);
    if (!made)
        return made;
    const Status named = nameListedTimes();
    if (!named)
        return named;
    return prepareOutputFolder(folder, overwrite,
                               [this](const std::string& name) { return nameUse(name); });
}

// The names of the listed output times, refused where two outputs would
// share one: listed seconds, or a listed second and a multiple of
// outputEvery, too close together for the names' decimals.
Status RasterSeriesWriter::nameListedTimes()
{
    listedTimes.clear();
    if (!plan.timed)
        return Status::ok();
    const int decimals = timeDecimals();
    std::vector<std::pair<std::string, double>> listed;
    // Each time is paired with its name so that sorting places equal names side by side. The same
    // time listed twice is then an identical pair and is dropped, not taken for a clash.
    for (double t : plan.times)
        if (t > 0.0 && t <= plan.duration)
            listed.push_back({timeStem(t, decimals, ""), t});
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string& number = listed[i].first;
        const double every = everyOutputNamed(number);
        // Neighbours that still share a name are different times: 10 and 10.0000001 both count as
        // whole and become "-0000010". A multiple of outputEvery with this name is accepted only
        // if it is exactly the same time, since both are then one output.
        if ((i > 0 && listed[i - 1].first == number) || (every >= 0.0 && every != listed[i].second))
            return Status::error(Status::Code::Invalid, path("depth" + number),
                                 "two output times share this name");
        // Names are added in sorted order, which the binary search in timePlanned relies on.
        if (listedTimes.empty() || listedTimes.back() != number)
            listedTimes.push_back(number);
    }
    return Status::ok();
}

// Files beside the rasters first: budget, gauges and the caller's; then
// hidden temporaries and GDAL's side files, by the raster they belong to.
OutputName RasterSeriesWriter::nameUse(const std::string& name) const
{
    if (name == budgetName)
        return OutputName::Planned;
    if (name == gaugesFileName)
        return plan.gauges ? OutputName::Planned : OutputName::Stale;
    if (std::find(plan.extraFiles.begin(), plan.extraFiles.end(), name) != plan.extraFiles.end())
        return OutputName::Planned;
    // A temporary is judged by the file it was to become: a leftover if that name is one of this
    // writer's, planned or stale, and otherwise not its own.
    if (const std::string original = temporaryOf(name); !original.empty())
        return nameUse(original) == OutputName::Other ? OutputName::Other : OutputName::Leftover;
    const std::string extension = rasterExtension(format);
    if (endsWith(name, extension))
        return layerUse(name.substr(0, name.size() - extension.size()));
    std::string suffix;
    const std::string raster = rasterOfSideFile(name, extension, &suffix);
    if (raster.empty())
        return OutputName::Other;
    const OutputName use = layerUse(raster.substr(0, raster.size() - extension.size()));
    if (use == OutputName::Other)
        return use;
    // An ASCII grid's coordinate system is replaced or removed with the grid
    // (writeRaster); GDAL writes no other side file.
    const bool written = format == RasterFormat::AsciiGrid && suffix == ".prj";
    // Only an ASCII grid's .prj follows its raster as planned. Any other side file of a known
    // raster is stale even when the raster is planned, since it would describe the earlier
    // contents.
    return use == OutputName::Planned && written ? OutputName::Planned : OutputName::Stale;
}

// A raster's name without its extension: one of the layers, or a layer at
// an output time or iteration.
OutputName RasterSeriesWriter::layerUse(const std::string& stem) const
{
    // A layer this writer knows but the plan leaves out is stale, not Other, so that an earlier
    // run's files are told apart from files of another origin.
    const auto planned = [](bool yes) { return yes ? OutputName::Planned : OutputName::Stale; };
    for (ResultLayer layer : finalLayers)
        if (stem == layerName(layer))
            return OutputName::Planned;
    for (const char* layer : timeLayers)
        if (stem == layer)
            return planned(plan.timed);
    if (stem == infiltratedLayer)
        return planned(plan.timed && plan.infiltration);
    for (const char* layer : velocityLayers)
        if (stem == layer)
            return planned(plan.velocities);
    if (stem == "hazard" || stem == "hazard-class")
        return planned(plan.hazard);
    if (stem == "wet-duration")
        return planned(plan.wetDuration);
    for (SnapshotLayer layer : snapshotLayers) {
        const std::string prefix = std::string(snapshotName(layer)) + "-";
        if (stem.compare(0, prefix.size(), prefix) == 0 && isStemNumber(stem.substr(prefix.size())))
            return planned(plan.timed && plan.snapshots
                           && timePlanned(stem.substr(prefix.size() - 1)));
    }
    const std::string depth = "depth-";
    if (stem.compare(0, depth.size(), depth) != 0 || !isStemNumber(stem.substr(depth.size())))
        return OutputName::Other;
    const std::string number = stem.substr(depth.size() - 1);
    // A timed plan reads the number as a second, an untimed one as an iteration. A name of the
    // other kind is normally stale.
    return planned(plan.timed ? timePlanned(number) : iterationPlanned(stem));
}

// The second of the multiple of outputEvery whose name ends in "-TTTTTTT"
// (number), found from the number rather than among them all; -1 if none.
double RasterSeriesWriter::everyOutputNamed(const std::string& number) const
{
    const long long outputs = plan.timedOutputs();
    if (outputs <= 0)
        return -1.0;
    // Skips the hyphen and estimates the output's rank: "-0000007.5" with outputs every 2.5
    // seconds gives 3.
    const double k = std::round(std::strtod(number.c_str() + 1, nullptr) / plan.outputEvery);
    // Digits found in a folder can form a huge number, so the range is checked before the
    // conversion to an integer. The negated form also rejects NaN.
    if (!(k >= 0.0 && k <= double(outputs) + 1.0))
        return -1.0;
    const int decimals = timeDecimals();
    // The neighbours are tried too, since the decimals in a name are rounded and the last output
    // may be held to the duration. Comparing whole names also rejects other spellings, such as
    // "-10" for "-0000010".
    for (long long near = static_cast<long long>(k) - 1; near <= static_cast<long long>(k) + 1; ++near)
        if (near >= 1 && near <= outputs && timeStem(plan.outputTime(near), decimals, "") == number)
            return plan.outputTime(near);
    return -1.0;
}

// Whether "-TTTTTTT" (the end of a name at a second) is one of the plan's
// output times.
bool RasterSeriesWriter::timePlanned(const std::string& number) const
{
    return std::binary_search(listedTimes.begin(), listedTimes.end(), number)
        || everyOutputNamed(number) >= 0.0;
}

bool RasterSeriesWriter::iterationPlanned(const std::string& stem) const
{
    const std::string digits = stem.substr(std::strlen("depth-"));
    // The length is limited before the conversion so that atoll cannot overflow; ten digits fit
    // easily in a long long.
    if (plan.every <= 0 || digits.size() > 10 || digits.find('.') != std::string::npos)
        return false;
    const long long k = std::atoll(digits.c_str());
    // Rebuilding the name rejects other paddings: "depth-10" gives k = 10, but the file written is
    // "depth-000010". The bound on k comes before its conversion to int.
    return k >= plan.every && k <= plan.iterations && k % plan.every == 0
        && iterationStem(int(k)) == stem;
}

// A plan with checkpoints opens the stream through openKept, the counterpart of markBudget and
// resumeBudget, which take a position in the stream and start again from it.
Status RasterSeriesWriter::streamBudget(double cellArea)
{
    const std::string file = (fs::path(folder) / budgetName).string();
    return plan.checkpoints ? budgetStream.openKept(file, cellArea, plan.timed)
                            : budgetStream.open(file, cellArea, plan.timed);
}

Status RasterSeriesWriter::markBudget(BudgetStream::Mark* mark)
{
    return budgetStream.mark(mark);
}

Status RasterSeriesWriter::resumeBudget(double cellArea, const BudgetStream::Mark& mark)
{
    return budgetStream.resume((fs::path(folder) / budgetName).string(), cellArea, plan.timed, mark);
}

// Null until the stream is open. The pointer refers to a member, so it must not outlive this
// writer or be deleted.
BudgetSink* RasterSeriesWriter::budgetRows()
{
    return budgetStream.isOpen() ? &budgetStream : nullptr;
}

// Without a noData mask the grid's own is used. A failure becomes a WriteFailed status that
// carries the file's path and the message from writeRaster.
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
    // One count of decimals, the largest needed, serves all the names of a run: outputs every 10
    // seconds and a listed 2.5 give "depth-0000010.0" and "depth-0000002.5". Mixed counts would
    // break the comparison of names in nameListedTimes.
    int decimals = plan.outputEvery > 0.0 ? decimalsOf(plan.outputEvery) : 0;
    for (double t : plan.times)
        decimals = std::max(decimals, decimalsOf(t));
    return decimals;
}

Status RasterSeriesWriter::writeDepths(const TerrainGrid& grid, const FlowModel& model,
                                       int iteration, double time)
{
    (void)model;
    // The iteration is ignored in a timed plan and the time in an untimed one.
    return writeLayer(plan.timed ? timeStem(time, timeDecimals()) : iterationStem(iteration),
                      grid, grid.water);
}

Status RasterSeriesWriter::writeSnapshot(const TerrainGrid& grid, const FlowModel& model,
                                         double time)
{
    // The 0 stands in for an iteration that a timed plan does not use. Call this for timed plans
    // only, or each snapshot would be named as iteration 0.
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
    // hazard holds the values themselves and hazard-class whole numbers, hence the byte raster.
    // Both names are repeated in plannedFiles and layerUse.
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
    // Arrival needs a mask of its own: a negative time means that water never came, which also
    // happens on cells with valid terrain. The layers after it use the grid's mask.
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
        // A model may return a layer of another size, such as an empty one. Zeros take its place,
        // because a layer must hold one value per grid cell and the plan already lists the file.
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
    // Final layers come first, then the budget, then the layers of a timed plan. The first failure
    // is returned at once, and what was written before it stays.
    for (ResultLayer layer : finalLayers) {
        const Status status =
            writeLayer(layerName(layer), grid, resultLayer(grid, driver.maxDepth, layer));
        if (!status)
            return status;
    }
    const Status budget = writeBudget((fs::path(folder) / budgetName).string(), driver,
                                      grid.cellSizeX * grid.cellSizeY);
    // An untimed plan ends here with the budget's own status, success included.
    if (!budget || !plan.timed)
        return budget;
    const Status status = writeTimeLayers(grid, driver, model);
    return status ? writeStudyLayers(grid, driver, model) : status;
}

Status RasterSeriesWriter::writeBudget(const std::string& file, const SimulationDriver& driver,
                                       double cellArea) const
{
    // Both the stream and the driver's history are handed over, as the budget's rows may have been
    // written during the run through budgetRows().
    return writeBudgetFile(file, budgetStream, driver.history, cellArea, plan.timed);
}
