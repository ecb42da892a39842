/*
 * Combines the bands' figures and rows so that each process sees those of the whole terrain.
 * Terrain row 0 is the southernmost and belongs to the last process; process 0 has the north.
 * Bands hold their own rows plus halo rows, and the counts use own rows only so that no cell is
 * counted twice. Methods that reduce, broadcast or exchange must be called by all processes in the
 * same order, even by a band with nothing to add.
 */
#include "parallel/bandshare.h"

#include "simulation/boundaryconditions.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

BandShare::BandShare(Communicator& processes, const RowBands& bands) : processes(processes), bands(bands)
{
}

int BandShare::firstOwnRow() const
{
    const int me = processes.rank();
    // Kept rows start with the southern halo: with kept rows from 3 and own rows from 5, the first
    // own row is at index 2.
    return bands.ownBegin(me) - bands.keptBegin(me);
}

int BandShare::ownRows() const
{
    const int me = processes.rank();
    return bands.ownEnd(me) - bands.ownBegin(me);
}

double BandShare::largest(double value) const
{
    return processes.largest(value);
}

std::size_t BandShare::total(std::size_t count) const
{
    return std::size_t(processes.total((long long)count));
}

// The running totals pass from band to band in the terrain's row order, so
// every row is added in the order a single grid adds it.
void BandShare::addRows(const std::vector<double>& values, int count, double* totals) const
{
    const int me = processes.rank(), last = processes.size() - 1;
    const std::size_t bytes = std::size_t(count) * sizeof(double);
    // The last process starts from the totals its caller passed; on the others the received totals
    // replace them. Floating-point sums depend on the order of the additions, so the bands work
    // one after another rather than each summing its own part.
    if (me < last)
        processes.receive(me + 1, totals, bytes);
    const int own = ownRows();
    for (int y = 0; y < own; ++y)
        for (int k = 0; k < count; ++k)
            totals[k] += values[std::size_t(y) * std::size_t(count) + std::size_t(k)];
    if (me > 0)
        processes.send(me - 1, totals, bytes);
    // Only process 0 holds the complete totals at this point.
    processes.broadcast(totals, bytes, 0);
}

void BandShare::countDataCells(const TerrainGrid& kept)
{
    const int me = processes.rank();
    const std::size_t w = std::size_t(kept.width);
    const int y0 = firstOwnRow(), y1 = y0 + ownRows();
    long long total = 0;
    long long along[4] = {0, 0, 0, 0};
    double lowest[4];
    // An edge with no data anywhere keeps infinity as its lowest altitude.
    std::fill(lowest, lowest + 4, std::numeric_limits<double>::infinity());
    const auto count = [&](int e, std::size_t cell) {
        if (kept.isNoData(cell))
            return;
        ++along[e];
        lowest[e] = std::min(lowest[e], kept.altitude[cell]);
    };
    for (int y = y0; y < y1; ++y) {
        const std::size_t row = std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x)
            total += kept.isNoData(row + x) ? 0 : 1;
        // With no columns, row + w - 1 would not be a cell of the row.
        if (w > 0) {
            count(BoundaryConditions::West, row);
            count(BoundaryConditions::East, row + w - 1);
        }
    }
    // Only the band that owns the terrain's first row has the south edge, and only the one that
    // owns its last row the north. A corner cell counts on both of its edges.
    if (bands.ownBegin(me) == 0)
        for (std::size_t x = 0; x < w; ++x)
            count(BoundaryConditions::South, std::size_t(y0) * w + x);
    if (bands.ownEnd(me) == bands.height())
        for (std::size_t x = 0; x < w; ++x)
            count(BoundaryConditions::North, std::size_t(y1 - 1) * w + x);
    cells.total = std::size_t(processes.total(total));
    for (int e = 0; e < 4; ++e) {
        cells.alongEdge[e] = int(processes.total(along[e]));
        cells.lowestOnEdge[e] = processes.smallest(lowest[e]);
    }
}

Status BandShare::agreed(const Status& status) const
{
    int code = int(status.code());
    // Only the code travels. Process 0 keeps its full status, while the others rebuild a failure
    // with an empty subject and reason.
    processes.broadcast(&code, sizeof code, 0);
    if (processes.rank() == 0 || code == int(Status::Code::Ok))
        return processes.rank() == 0 ? status : Status::ok();
    return Status::error(Status::Code(code), {}, {});
}

void BandShare::countStretchCells(const TerrainGrid& kept, BoundaryConditions& conditions) const
{
    const int me = processes.rank();
    const std::size_t w = std::size_t(kept.width);
    for (BoundaryConditions::EdgeStretch& s : conditions.stretches) {
        if (s.edge != BoundaryConditions::West && s.edge != BoundaryConditions::East)
            continue;
        const std::size_t x = s.edge == BoundaryConditions::West ? 0 : w - 1;
        long long count = 0;
        // A stretch is given in terrain rows, so it is cut to the band's own rows and then shifted
        // by keptBegin to index kept.
        for (int y = std::max(s.begin, bands.ownBegin(me)); y < std::min(s.end, bands.ownEnd(me)); ++y)
            count += kept.isNoData(std::size_t(y - bands.keptBegin(me)) * w + x) ? 0 : 1;
        // Summed even when the stretch misses this band, as the other processes wait for its
        // share. The stretches must therefore be in the same order everywhere.
        s.dataCells = int(processes.total(count));
    }
}

void BandShare::exchangeHalo(const std::vector<CarriedRows>& layers) const
{
    const int me = processes.rank();
    const int keptBegin = bands.keptBegin(me);
    std::vector<Communicator::Transfer> sends, receives;
    const auto add = [&](std::vector<Communicator::Transfer>& to, int peer, int begin, int end) {
        if (begin >= end)
            return;
        // One transfer per layer, straight from or into the layer's memory. All processes must
        // list the layers in the same order for the transfers to match.
        for (const CarriedRows& layer : layers)
            to.push_back({peer, layer.data + std::size_t(begin - keptBegin) * layer.rowLength,
                          std::size_t(end - begin) * layer.rowLength * sizeof(double)});
    };
    for (int p = 0; p < processes.size(); ++p) {
        if (p == me)
            continue;
        // Receives the rows kept here that p owns, and sends the rows owned here that p keeps. If
        // this band owns rows 0 to 4 and keeps row 5, and p owns 5 to 9 and keeps row 4, row 5
        // comes in and row 4 goes out. A halo may draw on several bands.
        add(receives, p, std::max(keptBegin, bands.ownBegin(p)), std::min(bands.keptEnd(me), bands.ownEnd(p)));
        add(sends, p, std::max(bands.keptBegin(p), bands.ownBegin(me)), std::min(bands.keptEnd(p), bands.ownEnd(me)));
    }
    processes.exchange(sends, receives);
}

namespace {

// A string from process root to every process.
void broadcastText(Communicator& processes, std::string& text, int root)
{
    long long size = (long long)text.size();
    // The length goes first, so that the other processes can make room for the text.
    processes.broadcast(&size, sizeof size, root);
    text.resize(std::size_t(size));
    if (size > 0)
        processes.broadcast(&text[0], std::size_t(size), root);
}

} // namespace

Status BandShare::firstFailure(const Status& mine, int stage, int& process, bool& alone) const
{
    const int me = processes.rank(), count = processes.size();
    // Above every key: stages are a handful, processes far fewer than 2^40.
    const double none = 1e18;
    // The stage weighs more than the band. With 4 processes, process 3 failing at stage 1 has key
    // 4, and process 0 failing at stage 0 has key 3, so process 0's failure comes first.
    const double key = mine ? none : double(stage) * count + double(count - 1 - me);
    const double first = processes.smallest(key);
    // Summed before the early return, so that every process takes part whatever its own status.
    const long long failed = processes.total(mine ? 0 : 1);
    process = -1;
    alone = false;
    if (first >= none)
        return Status::ok();
    // Undoes the key: 3 with 4 processes leaves a remainder of 3, which gives process 0.
    process = count - 1 - int(std::fmod(first, double(count)));
    alone = failed < count;
    int code = int(mine.code());
    std::string subject = mine.subject(), reason = mine.reason();
    // The failing process's code and texts replace what the others hold.
    processes.broadcast(&code, sizeof code, process);
    broadcastText(processes, subject, process);
    broadcastText(processes, reason, process);
    return Status::error(Status::Code(code), subject, reason);
}
