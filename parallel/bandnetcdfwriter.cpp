/*
 * Gathers each layer on process 0 a chunk row at a time and turns the outcome of process 0's file
 * calls into one status for the whole run. Most overrides run the base class on process 0 alone,
 * while the others pass Ok to agreeOn. That call is collective, so every process must make the
 * same calls in the same order. In putLayer, sends and receives pair up because all processes walk
 * the same chunk rows and bands.
 */
#include "parallel/bandnetcdfwriter.h"

#include "terrain/terraingrid.h"

#include <algorithm>

BandNetCdfWriter::BandNetCdfWriter(const BandShare& share) : share(share)
{
}

bool BandNetCdfWriter::writesFile() const
{
    return share.processes.rank() == 0;
}

Status BandNetCdfWriter::agreeOn(const Status& status) const
{
    return share.agreed(status);
}

int BandNetCdfWriter::layerRows(const TerrainGrid&) const
{
    // The grid passed in has just this band's kept rows, so its own height would be too small for
    // the file's layers.
    return share.bands.height();
}

Status BandNetCdfWriter::open(const std::string& where, const ResultPlan& what, bool overwrite)
{
    if (writesFile())
        return agreeOn(NetCdfWriter::open(where, what, overwrite));
    // The base open does not run here, so the folder and plan are set by hand.
    folder = where;
    plan = what;
    return agreeOn(Status::ok());
}

Status BandNetCdfWriter::close(const TerrainGrid& grid, const SimulationDriver& driver,
                               const FlowModel& model)
{
    // Unlike open, the base close runs on every process.
    return agreeOn(NetCdfWriter::close(grid, driver, model));
}

Status BandNetCdfWriter::writeGauges(const GaugeSet& gauges)
{
    return agreeOn(writesFile() ? NetCdfWriter::writeGauges(gauges) : Status::ok());
}

Status BandNetCdfWriter::streamBudget(double cellArea)
{
    return agreeOn(writesFile() ? NetCdfWriter::streamBudget(cellArea) : Status::ok());
}

BudgetSink* BandNetCdfWriter::budgetRows()
{
    return writesFile() ? NetCdfWriter::budgetRows() : &dropped;
}

// Each chunk row of the layer takes its rows from the bands that own them,
// the last process's (the south) first; the others send theirs in the order
// process 0 receives them.
Status BandNetCdfWriter::putLayer(int var, long long slice, const TerrainGrid& grid,
                                  const std::vector<double>& values)
{
    Communicator& processes = share.processes;
    const RowBands& bands = share.bands;
    const int me = processes.rank();
    const std::size_t w = std::size_t(grid.width);
    const int height = bands.height(), strip = chunkRows(height);
    const double* own = values.data() + std::size_t(share.firstOwnRow()) * w;
    std::vector<double> rows(me == 0 ? std::size_t(strip) * w : 0);
    Status status;
    for (int y0 = 0; y0 < height; y0 += strip) {
        const int n = std::min(strip, height - y0);
        for (int p = processes.size() - 1; p >= 0; --p) {
            // The part of the chunk row that band p owns. With chunks of 4 rows, process 1 owning
            // rows 0 to 4 and process 0 rows 5 to 9, the chunk at y0 = 4 takes row 4 from process
            // 1, then rows 5 to 7 from process 0.
            const int begin = std::max(y0, bands.ownBegin(p)), end = std::min(y0 + n, bands.ownEnd(p));
            if (begin >= end || (me != 0 && p != me))
                continue;
            const std::size_t count = std::size_t(end - begin) * w;
            const double* from = own + std::size_t(begin - bands.ownBegin(me)) * w;
            if (me != 0)
                processes.send(0, from, count * sizeof(double));
            else if (p == 0)
                std::copy(from, from + count, rows.data() + std::size_t(begin - y0) * w);
            else
                processes.receive(p, rows.data() + std::size_t(begin - y0) * w, count * sizeof(double));
        }
        // Rows are received even after a failure, so that no sender waits for ever.
        if (me == 0 && status)
            status = putRows(var, slice, y0, n, grid.width, rows.data());
    }
    return agreeOn(status);
}
