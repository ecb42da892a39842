/*
 * Saves a run into named checkpoint sections and restores it from them. Each save function writes
 * its values in a fixed order that its restore counterpart must read back identically, with
 * nothing left over. A resumed run is first compared with the recorded options, input files,
 * terrain and soil; the state of model, driver and writer is restored after that. Hashes stand in
 * for the large arrays that only need comparing. Missing or unreadable sections are reported
 * through broken, which names the section.
 */
#include "run/runcheckpoint.h"

#include "io/resultwriter.h"
#include "simulation/cellsources.h"
#include "simulation/flowmodel.h"
#include "simulation/gaugeset.h"
#include "simulation/simulationdriver.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>

namespace {

// Options and files are few; these bounds only stop a corrupt count.
const std::size_t mostEntries = 4096;
// The longest text accepted for one option or path: 1,048,576 bytes.
const std::size_t mostText = 1 << 20;

// Hashes the raw bytes of the elements, so equality is bitwise: 0.0 and -0.0 give different
// hashes. T must be a plain type without padding.
template <typename T>
std::uint64_t hashOf(const std::vector<T>& values)
{
    return contentHash(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

Status broken(const char* section)
{
    return Status::error(Status::Code::Invalid, {},
                         std::string("section ") + section + " absente ou illisible");
}

// The soil a model steps with, as bytes: each method and a hash of which
// cell takes which, so that a checkpoint is resumed on the soil it was
// taken on (a land cover rebuilt from the same files gives the same).
std::string soilKind(const CellSources& soil)
{
    const InfiltrationSettings& s = soil.methods();
    StateWriter w;
    // The count comes first, so lists of different lengths differ from their first value on.
    w.putU64(s.methods.size());
    for (const InfiltrationMethod& m : s.methods) {
        w.putU64(std::uint64_t(m.kind));
        for (double v : {m.rate, m.conductivity, m.suction, m.deficit, m.curveNumber})
            w.putDouble(v);
    }
    // The flag tells a soil without a cell map from one whose map happens to hash to 0.
    w.putU64(s.methodCells ? 1 : 0);
    w.putU64(s.methodCells ? hashOf(*s.methodCells) : 0);
    return w.bytes;
}

// Whether the checkpoint's soil fits the model's, before anything is
// changed: refused when it was taken on another soil, or when it is
// missing (a checkpoint of a version that did not keep it) and the soil
// takes water in. On success *state is the soil's own bytes (none for a
// model without a soil or a checkpoint without one).
Status checkSoil(const Checkpoint& c, const FlowModel& model, std::string* state)
{
    const CellSources* soil = model.soil();
    const std::string* saved = c.find("SOIL");
    state->clear();
    // A model without a soil ignores a SOIL section rather than refusing it.
    if (!soil)
        return Status::ok();
    if (!saved)
        return soil->infiltrates()
            ? Status::error(Status::Code::Invalid, {},
                            "état sans celui des sols (version antérieure) : il ne reprend pas "
                            "un calcul avec infiltration")
            : Status::ok();
    const std::string kind = soilKind(*soil);
    // The section is the bytes of soilKind followed by the soil's state. If the kind takes 100
    // bytes of a section of 500, those 100 must match and the other 400 are the state.
    if (saved->size() < kind.size() || saved->compare(0, kind.size(), kind) != 0)
        return Status::error(Status::Code::Invalid, {},
                             "état pris avec une autre infiltration ou une autre occupation du sol");
    state->assign(*saved, kind.size(), std::string::npos);
    return Status::ok();
}

} // namespace

Status identifyInputs(const std::vector<std::string>& paths, std::vector<InputIdentity>& inputs)
{
    // On failure the list holds the files identified before the one that failed.
    inputs.clear();
    for (const std::string& path : paths) {
        InputIdentity input{path, 0, 0};
        const Status status = fileIdentity(path, input.size, input.hash);
        if (!status)
            return status;
        inputs.push_back(input);
    }
    return Status::ok();
}

void saveSimulation(Checkpoint& c, const TerrainGrid& grid, const SimulationDriver& driver,
                    const FlowModel& model, FlowKind kind)
{
    // The empty section has to exist first: setTerrain only fills a TERR section that is already
    // there.
    c.add("TERR", std::string());
    setTerrain(c, terrainIdentity(grid));
    // The three large sections are gathered side by side: copying into
    // fresh memory costs its page faults more than the copy, and those
    // spread over the cores.
    StateWriter water, d, m;
#pragma omp parallel sections
    {
#pragma omp section
        // Each section writes to a StateWriter of its own and only reads the simulation, so no
        // lock is needed. Nothing else may change grid, driver or model meanwhile.
        water.putLayer(grid.water);
#pragma omp section
        driver.saveState(d);
#pragma omp section
        {
            // The kind leads the section: savedKind reads it alone, and restoreSimulation steps
            // over it.
            m.putU64(std::uint64_t(kind));
            model.saveState(m);
        }
    }
    // The parallel block has ended and all three writers are complete. Adding them here keeps the
    // section order fixed, whichever finished first.
    c.add("GRID", std::move(water));
    c.add("DRIV", std::move(d));
    c.add("MODL", std::move(m));
    StateWriter taken;
    driver.saveInfiltration(taken);
    c.add("DINF", std::move(taken.bytes));
    if (const CellSources* soil = model.soil()) {
        StateWriter w;
        // The kind goes before the state because checkSoil compares it as a prefix and cuts it
        // off.
        w.bytes = soilKind(*soil);
        soil->saveState(w);
        c.add("SOIL", std::move(w));
    }
}

Status checkTerrain(const Checkpoint& c, const TerrainGrid& grid)
{
    // Hashes the whole terrain at each call; a caller that already has the identity can use the
    // other overload.
    return checkTerrain(c, terrainIdentity(grid));
}

TerrainIdentity terrainIdentity(const TerrainGrid& grid)
{
    // A mask without a cell in it is no mask: a band of a terrain read
    // by bands drops it where one process that read it whole keeps it.
    const bool masked = std::any_of(grid.noData.begin(), grid.noData.end(),
                                    [](std::uint8_t m) { return m != 0; });
    // A mask of zeros only is hashed as an empty vector, so it gives the same identity as no mask.
    return {std::uint64_t(grid.width), std::uint64_t(grid.height), grid.cellSizeX, grid.cellSizeY,
            hashOf(grid.altitude), hashOf(masked ? grid.noData : std::vector<std::uint8_t>())};
}

Status checkTerrain(const Checkpoint& c, const TerrainIdentity& t)
{
    // Sizes are compared first, as they give the most telling message and need no section.
    if (c.width != t.width || c.height != t.height)
        return Status::error(Status::Code::OtherTerrain, {},
                             "état d'un terrain de " + std::to_string(c.width) + " × "
                                 + std::to_string(c.height) + " cellules, celui-ci en a "
                                 + std::to_string(t.width) + " × " + std::to_string(t.height));
    const std::string* terrain = c.find("TERR");
    if (!terrain)
        return broken("TERR");
    // Read in the order in which setTerrain writes: both cell sizes, then both hashes.
    StateReader r(*terrain);
    const double x = r.getDouble(), y = r.getDouble();
    const std::uint64_t altitudes = r.getU64(), noData = r.getU64();
    if (!r.ok())
        return broken("TERR");
    // Compared without tolerance: a cell size that differs in its last bit counts as another
    // terrain.
    if (x != t.cellSizeX || y != t.cellSizeY)
        return Status::error(Status::Code::OtherTerrain, {}, "état d'un terrain à d'autres cellules");
    if (altitudes != t.altitudes || noData != t.noData)
        return Status::error(Status::Code::OtherTerrain, {},
                             "état d'un terrain aux autres altitudes ou cellules sans données");
    return Status::ok();
}

void setTerrain(Checkpoint& c, const TerrainIdentity& t)
{
    c.width = t.width;
    c.height = t.height;
    StateWriter terrain;
    terrain.putDouble(t.cellSizeX);
    terrain.putDouble(t.cellSizeY);
    terrain.putU64(t.altitudes);
    terrain.putU64(t.noData);
    // Replaces the contents in place. A checkpoint without a TERR section gets the width and
    // height but no section.
    for (auto& section : c.sections)
        if (section.first == "TERR")
            section.second = terrain.bytes;
}

// The map is made from the layers recorded at this moment, so call it after the last layer has
// been added.
void addLayerMap(Checkpoint& c)
{
    c.add("LAYR", layerMapBytes(c.layers));
}

bool savedKind(const Checkpoint& c, FlowKind& kind)
{
    const std::string* m = c.find("MODL");
    if (!m)
        return false;
    StateReader r(*m);
    const std::uint64_t k = r.getU64();
    // The number is checked before the cast, so kind receives only values from 0 to flowKinds - 1.
    // On failure kind is left alone.
    if (!r.ok() || k >= std::uint64_t(flowKinds))
        return false;
    kind = FlowKind(k);
    return true;
}

Status restoreSimulation(const Checkpoint& c, TerrainGrid& grid, SimulationDriver& driver,
                         FlowModel& model)
{
    // The checks that change nothing come first: terrain, presence of the sections, water depths
    // and soil.
    const Status terrain = checkTerrain(c, grid);
    if (!terrain)
        return terrain;
    const std::string* water = c.find("GRID");
    const std::string* d = c.find("DRIV");
    const std::string* m = c.find("MODL");
    if (!water || !d || !m)
        return broken(!water ? "GRID" : !d ? "DRIV" : "MODL");
    // Depths are read aside, and grid.water takes them only at the very end. The count must match
    // the grid's cells exactly.
    std::vector<double> depths;
    StateReader w(*water);
    if (!w.getArray(depths, grid.water.size()) || !w.done())
        return broken("GRID");
    // Written as !(h >= 0.0) so that NaN is refused along with negative depths.
    for (double h : depths)
        if (!(h >= 0.0) || !std::isfinite(h))
            return broken("GRID");
    std::string soilState;
    // Has to precede the reset: a checkpoint taken on another soil is then refused with the model
    // still intact.
    const Status soil = checkSoil(c, model, &soilState);
    if (!soil)
        return soil;
    // From here on model and driver are changed. A failure below leaves them partly restored,
    // while grid.water still holds its old depths.
    model.reset(grid);
    StateReader dr(*d);
    if (!driver.restoreState(dr, grid.water.size()) || !dr.done())
        return broken("DRIV");
    StateReader mr(*m);
    // Steps over the flow kind that saveSimulation put before the model's state; the caller can
    // check it with savedKind.
    mr.getU64();
    if (!model.restoreState(mr) || !mr.done())
        return broken("MODL");
    // A checkpoint from before the driver kept the infiltration apart had none.
    if (const std::string* taken = c.find("DINF")) {
        StateReader ir(*taken);
        if (!driver.restoreInfiltration(ir) || !ir.done())
            return broken("DINF");
    }
    // A missing SOIL section gets this far only if the soil takes no water in, and the soil is
    // then left as it is.
    if (model.soil() && c.find("SOIL")) {
        StateReader sr(soilState);
        if (!model.soil()->restoreState(sr) || !sr.done())
            return broken("SOIL");
    }
    // Nothing can fail after the swap, so the grid gets its new water only with a complete
    // restore.
    grid.water.swap(depths);
    return Status::ok();
}

Checkpoint saveRun(const std::vector<std::pair<std::string, std::string>>& arguments,
                   const std::vector<InputIdentity>& inputs, const TerrainGrid& grid,
                   const SimulationDriver& driver, const FlowModel& model, FlowKind kind,
                   const ResultWriter& writer, const RunPosition& position)
{
    Checkpoint c;
    StateWriter options;
    // Each list is preceded by its count, which checkRun needs to know how many entries to read.
    options.putU64(arguments.size());
    for (const auto& [name, value] : arguments) {
        options.putText(name);
        options.putText(value);
    }
    c.add("OPTS", std::move(options.bytes));
    StateWriter files;
    files.putU64(inputs.size());
    for (const InputIdentity& input : inputs) {
        files.putText(input.path);
        files.putU64(input.size);
        files.putU64(input.hash);
    }
    c.add("FILE", std::move(files.bytes));
    StateWriter run;
    // Output count, then checkpoint count: restoreRun reads them in this order.
    run.putI64(position.outputs);
    run.putI64(position.checkpoints);
    c.add("RUN ", std::move(run.bytes));
    StateWriter output;
    writer.saveState(output);
    c.add("OUTP", std::move(output.bytes));
    // Adds the terrain, water, driver, model and soil sections, and sets the checkpoint's width
    // and height.
    saveSimulation(c, grid, driver, model, kind);
    return c;
}

Status checkRun(const Checkpoint& c,
                const std::vector<std::pair<std::string, std::string>>& arguments,
                const std::vector<InputIdentity>& inputs)
{
    const std::string* options = c.find("OPTS");
    const std::string* files = c.find("FILE");
    if (!options || !files)
        return broken(!options ? "OPTS" : "FILE");
    StateReader o(*options);
    const std::uint64_t count = o.getU64();
    // The count is bounded before the vector is sized from it, so a corrupt one cannot ask for
    // huge memory.
    if (!o.ok() || count > mostEntries)
        return broken("OPTS");
    std::vector<std::pair<std::string, std::string>> recorded(static_cast<std::size_t>(count));
    for (auto& [name, value] : recorded)
        if (!o.getText(name, mostText) || !o.getText(value, mostText))
            return broken("OPTS");
    // The first option, in the order of the arguments, set on one side only
    // or to another value.
    for (std::size_t k = 0; k < std::max(recorded.size(), arguments.size()); ++k) {
        // Options are compared by position, so the same options in another order count as
        // different.
        const bool both = k < recorded.size() && k < arguments.size();
        if (both && recorded[k] == arguments[k])
            continue;
        // With a=1, b=2 recorded and a=1, c=3, b=2 given now, the second place differs and c is
        // reported, as absent from the checkpoint. When the arguments have run out, the recorded
        // option is named instead.
        const auto& which = k < arguments.size() ? arguments[k] : recorded[k];
        std::string was = "absente";
        // The recorded value is searched by name, since it may stand at another place. An empty
        // value is shown as absent, and the last non-empty one wins if a name is repeated.
        for (const auto& r : recorded)
            if (r.first == which.first && !r.second.empty())
                was = "« " + r.second + " »";
        return Status::error(Status::Code::OptionDiffers, which.first, was);
    }
    StateReader f(*files);
    const std::uint64_t fileCount = f.getU64();
    if (!f.ok() || fileCount > mostEntries)
        return broken("FILE");
    for (std::uint64_t k = 0; k < fileCount; ++k) {
        InputIdentity was;
        if (!f.getText(was.path, mostText))
            return broken("FILE");
        was.size = f.getU64();
        was.hash = f.getU64();
        if (!f.ok())
            return broken("FILE");
        // Null when fewer files are given now than were recorded; the recorded path is then
        // reported.
        const InputIdentity* now = k < inputs.size() ? &inputs[std::size_t(k)] : nullptr;
        if (!now || now->path != was.path || now->size != was.size || now->hash != was.hash)
            return Status::error(Status::Code::InputChanged, was.path, {});
    }
    // The loop matched each recorded file, so a difference means more files now than then. The
    // list is therefore not empty, and back() names the last of them.
    if (fileCount != inputs.size())
        return Status::error(Status::Code::InputChanged, inputs.back().path, {});
    return Status::ok();
}

Status restoreRun(const Checkpoint& c, TerrainGrid& grid, SimulationDriver& driver,
                  FlowModel& model, ResultWriter& writer, RunPosition& position)
{
    // The section's name has a trailing blank that pads it to four characters; the lookup needs
    // it, the message drops it.
    const std::string* run = c.find("RUN ");
    const std::string* output = c.find("OUTP");
    if (!run || !output)
        return broken(!run ? "RUN" : "OUTP");
    StateReader r(*run);
    const long long outputs = r.getI64(), checkpoints = r.getI64();
    if (!r.done() || outputs < 0 || checkpoints < 0)
        return broken("RUN");
    // Goes before the writer, whose restoreState is handed the grid and so sees the restored
    // water.
    const Status simulation = restoreSimulation(c, grid, driver, model);
    if (!simulation)
        return simulation;
    StateReader o(*output);
    const Status written = writer.restoreState(o, grid);
    if (!written)
        return written;
    if (!o.done())
        return broken("OUTP");
    // Set last, so the caller's position stays as it was on failure.
    position.outputs = outputs;
    position.checkpoints = checkpoints;
    return Status::ok();
}

void saveGauges(Checkpoint& c, long long gaugesDone, const GaugeSet& gauges)
{
    StateWriter w;
    w.putI64(gaugesDone);
    gauges.saveSamples(w);
    c.add("GAUG", std::move(w.bytes));
}

Status restoreGauges(const Checkpoint& c, long long& gaugesDone, GaugeSet& gauges)
{
    const std::string* saved = c.find("GAUG");
    if (!saved)
        return broken("GAUG");
    StateReader r(*saved);
    const long long done = r.getI64();
    // The order matters: a bad or negative count is refused before the gauges are touched. The
    // final test refuses leftover bytes, but by then the samples have been restored.
    if (!r.ok() || done < 0 || !gauges.restoreSamples(r) || !r.done())
        return broken("GAUG");
    gaugesDone = done;
    return Status::ok();
}

void saveBudgetMark(Checkpoint& c, const BudgetStream::Mark& mark)
{
    StateWriter w;
    w.putU64(mark.bytes);
    w.putU64(mark.hash);
    c.add("BUDG", std::move(w.bytes));
}

Status restoreBudgetMark(const Checkpoint& c, bool& found, BudgetStream::Mark& mark)
{
    const std::string* saved = c.find("BUDG");
    // A checkpoint without a budget mark is valid: found is false and mark keeps its value. With a
    // damaged section found is true and the status tells of the failure.
    found = saved != nullptr;
    if (!saved)
        return Status::ok();
    StateReader r(*saved);
    const std::uint64_t bytes = r.getU64(), hash = r.getU64();
    if (!r.done())
        return broken("BUDG");
    mark = {bytes, hash};
    return Status::ok();
}

void saveSteadyCheck(Checkpoint& c, long long minutesDone, double steadyAt,
                     const std::vector<double>& depths)
{
    StateWriter w;
    w.putI64(minutesDone);
    w.putDouble(steadyAt);
    // The depths come last, after the two plain values, and restoreSteadyCheck reads them with the
    // number of cells it expects.
    w.putLayer(depths);
    c.add("STDY", std::move(w));
}

Status restoreSteadyCheck(const Checkpoint& c, std::size_t cells, long long& minutesDone,
                          double& steadyAt, std::vector<double>& depths)
{
    const std::string* saved = c.find("STDY");
    if (!saved)
        return broken("STDY");
    StateReader r(*saved);
    const long long done = r.getI64();
    const double at = r.getDouble();
    // Read into locals and handed over only after all the checks, so a damaged section changes
    // none of the caller's three values. A depth count other than cells is refused, as is a time
    // or depth that is not finite.
    std::vector<double> read;
    if (!r.getArray(read, cells) || !r.done() || done < 0 || !std::isfinite(at)
        || !StateReader::allFinite(read))
        return broken("STDY");
    minutesDone = done;
    steadyAt = at;
    depths.swap(read);
    return Status::ok();
}
