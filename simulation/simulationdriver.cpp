#include "simulation/simulationdriver.h"

#include "simulation/forcing.h"
#include "simulation/gridshare.h"
#include "simulation/nodatadrain.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <cmath>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

void SimulationDriver::restart(TerrainGrid& grid)
{
    const std::size_t cells = grid.water.size();
    maxDepth.assign(cells, 0.0);
    deepestSeen = 0.0;
    iterations = 0;
    time = 0.0;
    if (timesTracked) {
        maxTime.assign(cells, 0.0);
        arrivalTime.assign(cells, -1.0);
    }
    history.clear();
    historyOffset = 0;
    if (historyLog)
        historyLog->clear();
    stockTime = 0.0;
    restartTracks(grid);
    takeStock(grid);
    // Water found on cells without data left before the start.
    budget.restart(stored);
    for (Probe& probe : probes) {
        probe.firstIteration = 0;
        probe.depths.clear();
    }
    record(grid);
}

void SimulationDriver::trackTimes(double depth)
{
    timesTracked = true;
    arrivalDepth = depth;
    maxTime.assign(maxDepth.size(), 0.0);
    arrivalTime.assign(maxDepth.size(), -1.0);
}

void SimulationDriver::trackWetDuration(const TerrainGrid& grid)
{
    wetTracked = true;
    restartTracks(grid);
    // The water now starts no spell: only steps count.
    stockTime = time;
}

// No wet time yet.
void SimulationDriver::restartTracks(const TerrainGrid& grid)
{
    if (!wetTracked)
        return;
    wetSince.assign(grid.water.size(), -1.0);
    wetBefore.assign(grid.water.size(), 0.0);
}

std::vector<double> SimulationDriver::wetDurations() const
{
    std::vector<double> seconds(wetBefore);
    for (std::size_t i = 0; i < seconds.size(); ++i)
        if (wetSince[i] >= 0.0)
            seconds[i] += time - wetSince[i];
    return seconds;
}

StepResult SimulationDriver::step(TerrainGrid& grid, FlowModel& model, const Forcing& forcing,
                                  double until)
{
    // A timed step ends where the forcing changes, so that it holds one rate.
    if (model.timed())
        until = std::min(until, forcing.nextChange(time));
    const double left = until - time;
    const StepResult result = model.step(grid, forcing, left);
    budget.rain += result.volumes.rain;
    budget.evaporation += result.volumes.evaporation;
    budget.infiltration += result.volumes.infiltration;
    budget.inflow += result.volumes.inflow;
    budget.outflow += result.volumes.outflow;
    // A step cut short to reach until lands on it, not a rounding away.
    if (model.timed())
        time = result.dt >= left ? until : time + result.dt;
    ++iterations;
    if (result.changed)
        takeStock(grid);
    record(grid);
    return result;
}

void SimulationDriver::dry(TerrainGrid& grid)
{
    std::fill(grid.water.begin(), grid.water.end(), 0.0);
    restart(grid);
}

namespace {

using RowStock = SimulationDriver::RowStock;

// The untimed stock of cells 0 ... n - 1 of a row (n a multiple of 4), into
// four lanes that take cells x, x + 4, ... for lane x: the sums, maxima and
// counts that the lanes of stockRow take, in the same order, so the same
// bits in either build.
struct Lanes {
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    double top[4] = {0.0, 0.0, 0.0, 0.0};
    std::int64_t wet[4] = {0, 0, 0, 0};
};

// max(d, m) is m unless d > m, as std::max(m, d) is.
void laneStockBaseline(const double* row, double* peaks, int n, Lanes& l)
{
    const __m128d flood = _mm_set1_pd(SimulationDriver::floodedDepth);
    __m128d s0 = _mm_loadu_pd(l.sum), s1 = _mm_loadu_pd(l.sum + 2);
    __m128d t0 = _mm_loadu_pd(l.top), t1 = _mm_loadu_pd(l.top + 2);
    __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.wet));
    __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.wet + 2));
    for (int x = 0; x < n; x += 4) {
        const __m128d d0 = _mm_loadu_pd(row + x), d1 = _mm_loadu_pd(row + x + 2);
        s0 = _mm_add_pd(s0, d0);
        s1 = _mm_add_pd(s1, d1);
        t0 = _mm_max_pd(d0, t0);
        t1 = _mm_max_pd(d1, t1);
        w0 = _mm_sub_epi64(w0, _mm_castpd_si128(_mm_cmpgt_pd(d0, flood)));
        w1 = _mm_sub_epi64(w1, _mm_castpd_si128(_mm_cmpgt_pd(d1, flood)));
        _mm_storeu_pd(peaks + x, _mm_max_pd(d0, _mm_loadu_pd(peaks + x)));
        _mm_storeu_pd(peaks + x + 2, _mm_max_pd(d1, _mm_loadu_pd(peaks + x + 2)));
    }
    _mm_storeu_pd(l.sum, s0);
    _mm_storeu_pd(l.sum + 2, s1);
    _mm_storeu_pd(l.top, t0);
    _mm_storeu_pd(l.top + 2, t1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l.wet), w0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l.wet + 2), w1);
}

__attribute__((target("avx2"))) void laneStockAvx2(const double* row, double* peaks, int n,
                                                   Lanes& l)
{
    const __m256d flood = _mm256_set1_pd(SimulationDriver::floodedDepth);
    __m256d s = _mm256_loadu_pd(l.sum);
    __m256d t = _mm256_loadu_pd(l.top);
    __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.wet));
    for (int x = 0; x < n; x += 4) {
        const __m256d d = _mm256_loadu_pd(row + x);
        s = _mm256_add_pd(s, d);
        t = _mm256_max_pd(d, t);
        w = _mm256_sub_epi64(w, _mm256_castpd_si256(_mm256_cmp_pd(d, flood, _CMP_GT_OQ)));
        _mm256_storeu_pd(peaks + x, _mm256_max_pd(d, _mm256_loadu_pd(peaks + x)));
    }
    _mm256_storeu_pd(l.sum, s);
    _mm256_storeu_pd(l.top, t);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(l.wet), w);
}

// Takes the water off the row's cells without data, then sums and raises
// the maximum depths in four lanes side by side (the loop runs in vector
// registers where no times are kept). With times, a new maximum notes the
// second it was reached, and a cell's first water deeper than arrivalDepth
// its arrival.
// The wet spells of a row, when kept (null otherwise), and the second the
// step began.
struct RowTracks {
    double* since = nullptr;
    double* before = nullptr;
    double start = 0.0;
};

template <bool timed>
RowStock stockRow(double* row, const std::uint8_t* noData, double* peaks, double* peakTimes,
                  double* arrivals, int width, double time, double arrivalDepth,
                  const RowTracks& tracks = {})
{
    RowStock stock;
    if (noData)
        stock.outflow = drainNoData(row, noData, width);
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    double top[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t wet[4] = {0, 0, 0, 0};
    const auto take = [&](int x, int k) {
        const double d = row[x];
        lanes[k] += d;
        top[k] = std::max(top[k], d);
        wet[k] += d > SimulationDriver::floodedDepth ? 1 : 0;
        if constexpr (timed) {
            if (d > peaks[x]) {
                peaks[x] = d;
                peakTimes[x] = time;
            }
            if (arrivals[x] < 0.0 && d > arrivalDepth)
                arrivals[x] = time;
            if (tracks.since) {
                const bool wet = d > arrivalDepth;
                double& since = tracks.since[x];
                if (wet && since < 0.0) {
                    since = tracks.start;
                } else if (!wet && since >= 0.0) {
                    tracks.before[x] += tracks.start - since;
                    since = -1.0;
                }
            }
        } else {
            peaks[x] = std::max(peaks[x], d);
        }
    };
    int x = 0;
    if constexpr (!timed) {
        Lanes l;
        x = width / 4 * 4;
        if (useAvx2())
            laneStockAvx2(row, peaks, x, l);
        else
            laneStockBaseline(row, peaks, x, l);
        for (int k = 0; k < 4; ++k) {
            lanes[k] = l.sum[k];
            top[k] = l.top[k];
            wet[k] = std::size_t(l.wet[k]);
        }
    }
    for (; x + 4 <= width; x += 4)
        for (int k = 0; k < 4; ++k)
            take(x + k, k);
    for (; x < width; ++x)
        take(x, 0);
    stock.stored = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    stock.deepest = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
    stock.flooded = wet[0] + wet[1] + wet[2] + wet[3];
    return stock;
}

} // namespace

// One pass over the water after an iteration: drains the cells without
// data, then sums what is stored and raises the maximum depths. Row sums
// are added in row order, so the totals do not depend on the threads.
void SimulationDriver::takeStock(TerrainGrid& grid)
{
    const int w = grid.width;
    const int h = grid.height;
    rows.assign(std::size_t(h), RowStock());
    const std::size_t cells = std::size_t(w) * std::size_t(h);
    const bool tracked = wetTracked && wetSince.size() == cells;
    const bool timed = (timesTracked && !maxTime.empty()) || tracked;
    if (timed && maxTime.size() != cells) {
        // The times are kept alongside whatever else is, not written unasked.
        maxTime.assign(cells, 0.0);
        arrivalTime.assign(cells, -1.0);
    }
    const double start = stockTime;
    stockTime = time;
    const std::uint8_t* noData = grid.noData.empty() ? nullptr : grid.noData.data();
#pragma omp parallel for schedule(static) if (std::size_t(w) * std::size_t(h) > fewestParallelCells)
    for (int y = 0; y < h; ++y) {
        const std::size_t first = std::size_t(y) * std::size_t(w);
        double* row = grid.water.data() + first;
        const std::uint8_t* rowNoData = noData ? noData + first : nullptr;
        double* peaks = maxDepth.data() + first;
        RowTracks tracks;
        if (tracked) {
            tracks.since = wetSince.data() + first;
            tracks.before = wetBefore.data() + first;
            tracks.start = start;
        }
        rows[std::size_t(y)] = timed
            ? stockRow<true>(row, rowNoData, peaks, maxTime.data() + first,
                             arrivalTime.data() + first, w, time, arrivalDepth, tracks)
            : stockRow<false>(row, rowNoData, peaks, nullptr, nullptr, w, time, arrivalDepth);
    }
    if (share) {
        addSharedRows();
        return;
    }
    stored = 0.0;
    deepest = 0.0;
    flooded = 0;
    for (const RowStock& r : rows) {
        stored += r.stored;
        budget.outflow += r.outflow;
        deepest = std::max(deepest, r.deepest);
        flooded += r.flooded;
    }
    deepestSeen = std::max(deepestSeen, deepest);
}

// The terrain's totals from the band's own rows: sums in the terrain's row
// order, as takeStock adds them on a single grid.
void SimulationDriver::addSharedRows()
{
    const int first = share->firstOwnRow(), own = share->ownRows();
    std::vector<double> values(2 * std::size_t(own));
    double top = 0.0;
    std::size_t wet = 0;
    for (int y = 0; y < own; ++y) {
        const RowStock& r = rows[std::size_t(first + y)];
        values[2 * std::size_t(y)] = r.stored;
        values[2 * std::size_t(y) + 1] = r.outflow;
        top = std::max(top, r.deepest);
        wet += r.flooded;
    }
    double totals[2] = {0.0, budget.outflow};
    share->addRows(values, 2, totals);
    stored = totals[0];
    budget.outflow = totals[1];
    deepest = share->largest(top);
    flooded = share->total(wet);
    deepestSeen = std::max(deepestSeen, deepest);
}

void SimulationDriver::record(const TerrainGrid& grid)
{
    const BudgetRecord r{iterations, budget.rain, budget.evaporation, budget.outflow, stored,
                         budget.balanceError(stored), time, budget.inflow, budget.infiltration};
    if (historySink)
        historySink->add(r);
    if (historyLog) {
        history.push_back(r);
        keepLatest();
    } else if (!historySink || history.size() < 2) {
        history.push_back(r);
    } else {
        history.back() = r;
    }
    for (Probe& probe : probes)
        probe.depths.push_back(grid.water[probe.cell]);
}

void SimulationDriver::addProbe(const TerrainGrid& grid, std::size_t cell)
{
    probes.push_back({cell, iterations, {grid.water[cell]}});
}

void SimulationDriver::clearProbes()
{
    probes.clear();
}

void SimulationDriver::saveState(StateWriter& state) const
{
    state.reserve((3 * maxDepth.size() + 1) * sizeof(double) + rowCount() * sizeof(BudgetRecord));
    for (double v : {budget.initialStored, budget.rain, budget.evaporation, budget.inflow,
                     budget.outflow, stored, deepest, deepestSeen, time, arrivalDepth})
        state.putDouble(v);
    state.putU64(timesTracked ? 1 : 0);
    state.putU64(flooded);
    state.putI64(iterations);
    state.putLayer(maxDepth);
    state.putLayer(maxTime);
    state.putLayer(arrivalTime);
    putHistory(state);
    state.putU64(probes.size());
    for (const Probe& p : probes) {
        state.putU64(p.cell);
        state.putI64(p.firstIteration);
        state.putArray(p.depths);
    }
    state.putU64(wetTracked ? 1 : 0);
    state.putDouble(stockTime);
    state.putLayer(wetSince);
    state.putLayer(wetBefore);
}

bool SimulationDriver::restoreState(StateReader& state, std::size_t cells)
{
    double v[10];
    for (double& x : v)
        x = state.getDouble();
    const bool tracked = state.getU64() != 0;
    const std::uint64_t wet = state.getU64();
    const std::int64_t steps = state.getI64();
    std::vector<double> peaks, peakTimes, arrivals;
    std::vector<BudgetRecord> records;
    const std::size_t timedCells = tracked ? cells : 0;
    const int most = std::numeric_limits<int>::max();
    if (!state.getArray(peaks, cells) || !state.getArray(peakTimes, timedCells)
        || !state.getArray(arrivals, timedCells) || steps < 0 || steps >= most)
        return false;
    // A band's count of flooded cells is the whole terrain's.
    if (!share && wet > cells)
        return false;
    // One record for the start and one per step; a driver that streams its
    // rows to a file it cannot read back keeps the start and the latest.
    const bool endsOnly = historySink && !historyLog;
    const std::uint64_t count = state.getU64();
    const std::uint64_t kept = endsOnly ? std::min<std::uint64_t>(std::uint64_t(steps) + 1, 2)
                                        : std::uint64_t(steps) + 1;
    if (count != kept || !state.fits(std::size_t(count), 64))
        return false;
    records.resize(std::size_t(count));
    for (BudgetRecord& r : records) {
        r.iteration = int(state.getI64());
        r.rain = state.getDouble();
        r.evaporation = state.getDouble();
        r.outflow = state.getDouble();
        r.stored = state.getDouble();
        r.balanceError = state.getDouble();
        r.time = state.getDouble();
        r.inflow = state.getDouble();
    }
    if (endsOnly && records.back().iteration != steps)
        return false;
    const std::uint64_t probeCount = state.getU64();
    std::vector<Probe> restored;
    for (std::uint64_t k = 0; state.ok() && k < probeCount && k < cells; ++k) {
        Probe p{std::size_t(state.getU64()), int(state.getI64()), {}};
        if (p.cell >= cells || !state.getArrayUpTo(p.depths, std::size_t(steps) + 1))
            return false;
        restored.push_back(std::move(p));
    }
    if (!state.ok() || restored.size() != probeCount)
        return false;
    const bool wetKept = state.getU64() != 0;
    const double lastStock = state.getDouble();
    std::vector<double> since, before;
    const std::size_t wetCells = wetKept ? cells : 0;
    if (!state.getArray(since, wetCells) || !state.getArray(before, wetCells)
        || !std::isfinite(lastStock) || !StateReader::allFinite(since)
        || !StateReader::allFinite(before))
        return false;
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    if (!(v[8] >= 0.0) || !StateReader::allFinite(peaks) || !StateReader::allFinite(peakTimes)
        || !StateReader::allFinite(arrivals))
        return false;
    budget.initialStored = v[0];
    budget.rain = v[1];
    budget.evaporation = v[2];
    budget.inflow = v[3];
    budget.outflow = v[4];
    // Kept apart (restoreInfiltration); none until then.
    budget.infiltration = 0.0;
    stored = v[5];
    deepest = v[6];
    deepestSeen = v[7];
    time = v[8];
    arrivalDepth = v[9];
    timesTracked = tracked;
    flooded = std::size_t(wet);
    iterations = int(steps);
    maxDepth.swap(peaks);
    maxTime.swap(peakTimes);
    arrivalTime.swap(arrivals);
    logHistory(records);
    probes.swap(restored);
    wetTracked = wetKept;
    stockTime = lastStock;
    wetSince.swap(since);
    wetBefore.swap(before);
    return true;
}

void SimulationDriver::saveInfiltration(StateWriter& state) const
{
    state.putDouble(budget.infiltration);
    std::vector<double> taken(rowCount());
    std::vector<BudgetRecord> chunk;
    for (std::size_t first = 0; first < taken.size(); first += keptRows) {
        chunk.resize(std::min(keptRows, taken.size() - first));
        if (!readHistory(first, chunk.size(), chunk.data())) {
            // A count that cannot match makes the state refused when read.
            taken.clear();
            break;
        }
        for (std::size_t k = 0; k < chunk.size(); ++k)
            taken[first + k] = chunk[k].infiltration;
    }
    state.putArray(taken);
}

bool SimulationDriver::restoreInfiltration(StateReader& state)
{
    const double total = state.getDouble();
    std::vector<double> taken;
    if (!state.getArray(taken, rowCount()) || !std::isfinite(total)
        || !StateReader::allFinite(taken))
        return false;
    if (historyLog) {
        std::vector<BudgetRecord> chunk;
        for (std::size_t first = 0; first < taken.size(); first += keptRows) {
            chunk.resize(std::min(keptRows, taken.size() - first));
            if (!historyLog->read(first, chunk.size(), chunk.data()))
                return false;
            for (std::size_t k = 0; k < chunk.size(); ++k)
                chunk[k].infiltration = taken[first + k];
            if (!historyLog->rewrite(first, chunk.size(), chunk.data()))
                return false;
        }
    }
    budget.infiltration = total;
    for (std::size_t k = 0; k < history.size(); ++k)
        history[k].infiltration = taken[historyOffset + k];
    return true;
}

namespace {

// The first row kept in memory for a history of `count` rows with a log:
// a multiple of keptRows, so that as many rows are kept whether the rows
// came one by one or all at once from a saved state.
std::size_t firstKept(std::size_t count)
{
    const std::size_t k = SimulationDriver::keptRows;
    return count >= 2 * k ? (count / k - 1) * k : 0;
}

void putRow(StateWriter& state, const BudgetRecord& r)
{
    state.putI64(r.iteration);
    for (double x : {r.rain, r.evaporation, r.outflow, r.stored, r.balanceError, r.time, r.inflow})
        state.putDouble(x);
}

} // namespace

void SimulationDriver::keepLatest()
{
    const std::size_t first = firstKept(rowCount());
    if (first == historyOffset)
        return;
    history.erase(history.begin(), history.begin() + std::ptrdiff_t(first - historyOffset));
    historyOffset = first;
}

// The rows of a saved state: to the log, if there is one, the latest kept.
void SimulationDriver::logHistory(std::vector<BudgetRecord>& records)
{
    historyOffset = 0;
    history.swap(records);
    if (!historyLog)
        return;
    historyLog->clear();
    for (const BudgetRecord& r : history)
        historyLog->add(r);
    keepLatest();
    history.shrink_to_fit();
}

bool SimulationDriver::readHistory(std::size_t first, std::size_t count, BudgetRecord* out) const
{
    if (count == 0)
        return true;
    if (first > rowCount() || count > rowCount() - first)
        return false;
    if (first >= historyOffset) {
        std::copy_n(history.begin() + std::ptrdiff_t(first - historyOffset), count, out);
        return true;
    }
    if (!historyLog)
        return false;
    return historyLog->read(first, count, out);
}

// Every row, field by field: the record's padding would make equal states
// differ. Rows of a log that cannot be read back leave a count of none,
// which no state of a driver that stepped has, so that such a state is
// refused when read.
void SimulationDriver::putHistory(StateWriter& state) const
{
    if (historyOffset == 0) {
        state.putU64(history.size());
        for (const BudgetRecord& r : history)
            putRow(state, r);
        return;
    }
    std::vector<BudgetRecord> chunk;
    StateWriter rows;
    rows.reserve(rowCount() * 64);
    for (std::size_t first = 0; first < rowCount(); first += keptRows) {
        chunk.resize(std::min(keptRows, rowCount() - first));
        if (!readHistory(first, chunk.size(), chunk.data())) {
            state.putU64(0);
            return;
        }
        for (const BudgetRecord& r : chunk)
            putRow(rows, r);
    }
    state.putU64(rowCount());
    state.bytes += rows.bytes;
}

bool SimulationDriver::budgetFinite() const
{
    if (history.empty())
        return std::isfinite(stored);
    const BudgetRecord& last = history.back();
    return std::isfinite(last.stored) && std::isfinite(last.balanceError);
}
