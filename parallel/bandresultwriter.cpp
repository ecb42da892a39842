/*
 * Writes whole-terrain rasters from bands, with process 0 as the one that touches the files. A
 * layer first gets a nodata value that all bands agree on, then writeRows flips each band to
 * north-first order and passes it on in blocks of blockRows. Binary formats go through
 * RasterRowWriter, and ASCII grids through writeTextRows, which pulls blocks as the text needs
 * them. The sums, minimums and agreed statuses are collective, so all processes must go through
 * the same calls in the same order. Both ends cut a band into the same blocks, which is what pairs
 * each send with its receive.
 */
#include "parallel/bandresultwriter.h"

#include "io/rasterrowwriter.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <functional>
#include <cmath>

namespace {

// Rows sent to process 0 at a time.
const int blockRows = 64;

} // namespace

BandResultWriter::BandResultWriter(const BandShare& share, RasterFormat format)
    : RasterSeriesWriter(format), share(share)
{
}

Status BandResultWriter::agreed(const Status& status) const
{
    return share.agreed(status);
}

Status BandResultWriter::open(const std::string& where, const ResultPlan& what, bool overwrite)
{
    if (share.processes.rank() == 0)
        return agreed(RasterSeriesWriter::open(where, what, overwrite));
    // Process 0 gets these through the base open, which the other processes skip.
    folder = where;
    plan = what;
    return agreed(Status::ok());
}

Status BandResultWriter::writeGauges(const GaugeSet& gauges)
{
    return agreed(share.processes.rank() == 0 ? RasterSeriesWriter::writeGauges(gauges) : Status::ok());
}

Status BandResultWriter::writeBudget(const std::string& file, const SimulationDriver& driver,
                                     double cellArea) const
{
    return agreed(share.processes.rank() == 0 ? RasterSeriesWriter::writeBudget(file, driver, cellArea)
                                              : Status::ok());
}

Status BandResultWriter::streamBudget(double cellArea)
{
    return agreed(share.processes.rank() == 0 ? RasterSeriesWriter::streamBudget(cellArea)
                                              : Status::ok());
}

BudgetSink* BandResultWriter::budgetRows()
{
    return share.processes.rank() == 0 ? RasterSeriesWriter::budgetRows() : &dropped;
}

// As writeRaster chooses it for the whole layer: the first candidate that
// no valid cell of any band holds.
bool BandResultWriter::chooseNoData(const TerrainGrid& grid, const std::vector<double>& values,
                                    const std::vector<std::uint8_t>& mask, double& chosen) const
{
    Communicator& processes = share.processes;
    const bool masked = !mask.empty();
    const auto [begin, end] = ownCells(&share, grid.width, grid.height);
    // Starting from 0 means the value given to noDataCandidates is never above 0, even where all
    // the data is positive.
    double lowest = 0.0;
    for (std::size_t i = begin; masked && i < end; ++i)
        if (!mask[i] && std::isfinite(values[i]))
            lowest = std::min(lowest, values[i]);
    // Reduced before the candidates are listed, so that every process tries the same values in the
    // same order. The loop below makes a collective call per candidate and would hang or mix up
    // answers if the lists differed.
    lowest = processes.smallest(lowest);
    for (double v : noDataCandidates(grid.geo, masked, format, lowest)) {
        long long found = 0;
        // NaN is not equal to itself, so a NaN candidate needs its own test. The scan stops at the
        // first match, so the total counts the bands that hold the value, not the cells.
        for (std::size_t i = begin; i < end && !found; ++i)
            found = (!masked || !mask[i]) && (values[i] == v || (std::isnan(v) && std::isnan(values[i])));
        if (processes.total(found) == 0) {
            chosen = v;
            return true;
        }
    }
    // chosen is left untouched here; writeRows then refuses the layer if it has a mask.
    return false;
}

Status BandResultWriter::writeLayer(const std::string& stem, const TerrainGrid& grid,
                                    const std::vector<double>& values,
                                    const std::vector<std::uint8_t>* noData) const
{
    // A mask given by the caller replaces the grid's. It must be empty on all processes or on
    // none, because writeRows can return early on that test while other processes would be sending
    // rows.
    const std::vector<std::uint8_t>& mask = noData ? *noData : grid.noData;
    RasterLayout layout;
    layout.width = grid.width;
    // grid.height counts kept rows, halo included, so the file's height comes from the bands.
    layout.height = share.bands.height();
    layout.geo = grid.geo;
    layout.useNoData = chooseNoData(grid, values, mask, layout.noDataValue);
    return writeRows(path(stem), grid, values, mask, layout);
}

Status BandResultWriter::writeByteLayer(const std::string& stem, const TerrainGrid& grid,
                                        const std::vector<double>& values) const
{
    const std::vector<std::uint8_t>& mask = grid.noData;
    RasterLayout layout;
    layout.width = grid.width;
    layout.height = share.bands.height();
    layout.geo = grid.geo;
    layout.bytes = true;
    // Bytes have one fixed marker instead of a list of candidates. If a single valid cell in any
    // band holds 255, the marker is dropped, and writeRows then reports a failure because the
    // layer has a mask.
    layout.noDataValue = 255.0;
    long long found = 0;
    const auto [begin, end] = ownCells(&share, grid.width, grid.height);
    for (std::size_t i = begin; !mask.empty() && i < end && !found; ++i)
        found = !mask[i] && values[i] == layout.noDataValue;
    // The sum is skipped when there is no mask, which keeps the processes in step as long as they
    // agree on whether there is one.
    layout.useNoData = !mask.empty() && share.processes.total(found) == 0;
    return writeRows(path(stem), grid, values, mask, layout);
}

Status BandResultWriter::writeRows(const std::string& file, const TerrainGrid& grid,
                                   const std::vector<double>& values,
                                   const std::vector<std::uint8_t>& mask,
                                   const RasterLayout& layout) const
{
    // Every process reaches the same verdict, since useNoData comes from collective results, so
    // all return here before a row is sent.
    if (!mask.empty() && !layout.useNoData)
        return agreed(Status::error(Status::Code::WriteFailed, file,
                                    "aucune valeur ne peut marquer les cellules sans données"));
    // The band's own rows in file order (north first), nodata in place, a
    // block at a time.
    const std::size_t w = std::size_t(grid.width);
    const int first = share.firstOwnRow(), own = share.ownRows();
    // Sized for this band alone; a band shorter than blockRows gets a smaller buffer.
    std::vector<double> block(std::size_t(std::min(blockRows, own)) * w);
    const auto pack = [&](int r0, int n) {
        for (int r = 0; r < n; ++r) {
            // Memory runs from the south and the file from the north. With first = 1 and own = 5,
            // file row 0 of the band is kept row 5 and file row 4 is kept row 1, so the halo rows
            // are left out.
            const std::size_t from = std::size_t(first + own - 1 - (r0 + r)) * w;
            for (std::size_t x = 0; x < w; ++x) {
                const bool without = layout.useNoData && !mask.empty() && mask[from + x];
                block[std::size_t(r) * w + x] = without ? layout.noDataValue : values[from + x];
            }
        }
    };
    if (share.processes.rank() != 0) {
        // Blocks must be cut exactly as process 0 cuts them when receiving: a band of 150 rows
        // goes as 64, 64 and 22.
        for (int r = 0; r < own; r += blockRows) {
            const int n = std::min(blockRows, own - r);
            pack(r, n);
            share.processes.send(0, block.data(), std::size_t(n) * w * sizeof(double));
        }
        // Pairs with process 0's agreed call, made once it has received all the blocks.
        return agreed(Status::ok());
    }
    if (format == RasterFormat::AsciiGrid)
        return agreed(writeTextRows(file, layout, [&](int r, int n) {
            // The returned pointer is into block, so each call overwrites the rows of the one
            // before.
            pack(r, n);
            return block.data();
        }));
    RasterRowWriter out;
    std::string error;
    bool written = out.open(file, layout, error);
    for (int r = 0; written && r < own; r += blockRows) {
        const int n = std::min(blockRows, own - r);
        pack(r, n);
        written = out.write(r, n, block.data());
    }
    // Another band may send up to blockRows rows, more than process 0's own band needed.
    block.resize(std::size_t(blockRows) * w);
    const RowBands& bands = share.bands;
    for (int p = 1; p < share.processes.size(); ++p) {
        const int rows = bands.ownEnd(p) - bands.ownBegin(p);
        // The band's northernmost row in file order: with 10 rows in all, a band owning rows 0 to
        // 4 starts at file row 5.
        const int fileRow = bands.height() - bands.ownEnd(p);
        for (int r = 0; r < rows; r += blockRows) {
            const int n = std::min(blockRows, rows - r);
            // Received even after a failure, so that no sender waits for ever.
            share.processes.receive(p, block.data(), std::size_t(n) * w * sizeof(double));
            written = written && out.write(fileRow + r, n, block.data());
        }
    }
    // finish is called only when every row was written.
    written = written && out.finish(error);
    // write reports no reason of its own, so a failed write may leave error empty.
    if (!written && error.empty())
        error = "écriture impossible";
    return agreed(written ? Status::ok() : Status::error(Status::Code::WriteFailed, file, error));
}

// Process 0's own rows come from pack, the others' as their processes send
// them, each block as the grid's text reaches its rows.
Status BandResultWriter::writeTextRows(const std::string& file, const RasterLayout& layout,
                                       const std::function<const double*(int, int)>& pack) const
{
    const RowBands& bands = share.bands;
    const std::size_t w = std::size_t(layout.width);
    std::vector<double> received(std::size_t(blockRows) * w);
    // The block covers file rows from blockBegin up to but not including blockEnd. Both start at
    // 0, an empty block, so the first row asked for triggers a load.
    int p = 0, blockBegin = 0, blockEnd = 0; // the block's file rows, from process p
    const double* block = nullptr;
    // The next block of the layer, in file order.
    const auto next = [&] {
        int bandBegin = bands.height() - bands.ownEnd(p);
        // Band p is used up, so the next one starts where it ended. If process 0 owns file rows 0
        // to 69 and process 1 rows 70 to 99, successive calls give rows 0 to 63, 64 to 69, then 70
        // to 99. A block never spans two bands.
        if (blockEnd == bands.height() - bands.ownBegin(p)) {
            ++p;
            bandBegin = blockEnd;
        }
        const int r = blockEnd - bandBegin;
        const int rows = bands.ownEnd(p) - bands.ownBegin(p);
        const int n = std::min(blockRows, rows - r);
        if (p == 0) {
            block = pack(r, n);
        } else {
            share.processes.receive(p, received.data(), std::size_t(n) * w * sizeof(double));
            block = received.data();
        }
        blockBegin = blockEnd;
        blockEnd += n;
    };
    std::string error;
    const bool written = writeAsciiGridRows(file, layout, [&](int fileRow, double* row) {
        // Moves forward until the block holds the row, receiving any blocks on the way.
        while (fileRow >= blockEnd)
            next();
        // Earlier blocks have been overwritten, so a row before the current one can no longer be
        // given. Rows within the block may be asked for again.
        if (fileRow < blockBegin)
            return false;
        std::copy(block + std::size_t(fileRow - blockBegin) * w, block + std::size_t(fileRow - blockBegin + 1) * w, row);
        return true;
    }, error);
    // Every block is received even after a failure, so that no sender waits for ever.
    while (blockEnd < bands.height())
        next();
    if (written)
        return Status::ok();
    return Status::error(Status::Code::WriteFailed, file, error.empty() ? "écriture impossible" : error);
}
