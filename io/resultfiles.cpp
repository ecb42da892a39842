/*
 * Turns a run's grids, budget, probes and gauges into layer values and CSV text, and puts the
 * budget and gauge text on disk. The CSV functions build the whole text in memory; the write
 * functions hand it to writeFileAtomically and the Status ones wrap a failure with the file's
 * path. The budget has a second route: rows already streamed during the run are only finished, and
 * the history is then not used. Doubles go through exactNumber, so a value read back from the text
 * compares equal.
 */
#include "io/resultfiles.h"

#include "io/budgetstream.h"
#include "io/localfile.h"
#include "simulation/gaugeset.h"
#include "terrain/terraingrid.h"

#include <cstdio>
#include <cstdlib>

const char* layerName(ResultLayer layer)
{
    switch (layer) {
    case ResultLayer::Altitude: return "altitude";
    case ResultLayer::Depth: return "depth";
    case ResultLayer::MaxDepth: return "max-depth";
    default: return "surface";
    }
}

std::vector<double> resultLayer(const TerrainGrid& grid, const std::vector<double>& maxDepth,
                                ResultLayer layer)
{
    switch (layer) {
    case ResultLayer::Altitude: return grid.altitude;
    case ResultLayer::Depth: return grid.water;
    case ResultLayer::MaxDepth: return maxDepth;
    default: break;
    }
    // Sized by altitude, so water must hold at least as many cells.
    std::vector<double> surface(grid.altitude.size());
    for (std::size_t i = 0; i < surface.size(); ++i)
        surface[i] = grid.altitude[i] + grid.water[i];
    return surface;
}

// The fewest digits from 15 to 17 that give the value back.
std::string exactNumber(double value)
{
    // 0.1 passes at 15 digits, 1/3 needs 16 and 0.1 + 0.2 needs 17 (0.30000000000000004). A NaN
    // never compares equal, so it leaves the loop with its 17-digit text.
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

std::string budgetHeader(bool withTime)
{
    return withTime ? "iteration,time_s,rain,evaporation,infiltration,inflow,outflow,stored,"
                      "balance_error"
                    : "iteration,rain,evaporation,outflow,stored,balance_error";
}

void appendBudgetRow(std::string& csv, const BudgetRecord& r, double cellArea, bool withTime)
{
    csv += std::to_string(r.iteration);
    if (withTime) {
        csv += ',';
        csv += exactNumber(r.time);
    }
    // The order must follow budgetHeader's columns. Indices 2 and 3, infiltration and inflow, are
    // skipped without time because that header has no such columns: five volumes are then written
    // instead of seven.
    const double volumes[] = {r.rain,    r.evaporation, r.infiltration, r.inflow,
                              r.outflow, r.stored,      r.balanceError};
    for (int k = 0; k < 7; ++k) {
        if ((k == 2 || k == 3) && !withTime)
            continue;
        csv += ',';
        csv += exactNumber(volumes[k] * cellArea);
    }
    csv += '\n';
}

std::string budgetCsv(const std::vector<BudgetRecord>& history, double cellArea, bool withTime)
{
    std::string csv = budgetHeader(withTime) + '\n';
    // The reserve only spares reallocations; longer rows still fit.
    csv.reserve(csv.size() + history.size() * 112);
    for (const BudgetRecord& r : history)
        appendBudgetRow(csv, r, cellArea, withTime);
    return csv;
}

bool writeBudgetCsv(const std::string& path, const std::vector<BudgetRecord>& history,
                    double cellArea, std::string& error, bool withTime)
{
    return writeFileAtomically(path, budgetCsv(history, cellArea, withTime), error);
}

Status writeBudgetFile(const std::string& path, BudgetStream& stream,
                       const std::vector<BudgetRecord>& history, double cellArea, bool withTime)
{
    // An open stream already holds the rows, and the history may by then keep only a few of them,
    // so it must not be written over the stream's file.
    if (stream.isOpen())
        return stream.finish();
    std::string error;
    if (writeBudgetCsv(path, history, cellArea, error, withTime))
        return Status::ok();
    return Status::error(Status::Code::WriteFailed, path, error);
}

const char* rasterExtension(RasterFormat format)
{
    return format == RasterFormat::GeoTiff ? ".tif" : ".asc";
}

std::string probeCsv(const std::vector<SimulationDriver::Probe>& probes, int width, int height,
                     int lastIteration)
{
    std::string csv = "iteration";
    for (const SimulationDriver::Probe& p : probes) {
        // Cells are numbered row by row: with a width of 10, cell 23 is column 3 of grid row 2,
        // which fileRow then renumbers for the file. The width must not be zero.
        const int column = int(p.cell % std::size_t(width));
        const int row = GeoReference::fileRow(int(p.cell / std::size_t(width)), height);
        csv += ",c" + std::to_string(column) + "_r" + std::to_string(row);
    }
    csv += '\n';
    for (int iteration = 0; iteration <= lastIteration; ++iteration) {
        csv += std::to_string(iteration);
        for (const SimulationDriver::Probe& p : probes) {
            csv += ',';
            const int k = iteration - p.firstIteration;
            if (k >= 0 && std::size_t(k) < p.depths.size())
                csv += exactNumber(p.depths[std::size_t(k)]);
        }
        csv += '\n';
    }
    return csv;
}

std::string gaugeCsv(const GaugeSet& gauges)
{
    std::string csv = "time_s,name,depth,level,speed,discharge\n";
    for (const GaugeSet::Sample& sample : gauges.samples) {
        const std::string time = exactNumber(sample.time);
        // Bounded by both lists, so a sample with fewer readings than there are gauges gives fewer
        // rows.
        for (std::size_t g = 0; g < gauges.gauges.size() && g < sample.readings.size(); ++g) {
            const GaugeSet::Reading& r = sample.readings[g];
            csv += time;
            csv += ',';
            csv += gauges.gauges[g].name;
            if (gauges.gauges[g].line) {
                // Four commas pass over the empty depth, level and speed; a point instead ends
                // with a comma for its empty discharge. Both rows have six fields.
                csv += ",,,,";
                csv += exactNumber(r.discharge);
            } else {
                csv += ',' + exactNumber(r.depth) + ',' + exactNumber(r.level) + ','
                    + exactNumber(r.speed) + ',';
            }
            csv += '\n';
        }
    }
    return csv;
}

bool writeGaugeCsv(const std::string& path, const GaugeSet& gauges, std::string& error)
{
    return writeFileAtomically(path, gaugeCsv(gauges), error);
}

Status writeGaugesInto(const std::string& folder, const GaugeSet& gauges)
{
    std::string error;
    const std::string file = folder + "/" + gaugesFileName;
    if (writeGaugeCsv(file, gauges, error))
        return Status::ok();
    return Status::error(Status::Code::WriteFailed, file, error);
}
