#include "simulation/simulationdriver.h"

#include "simulation/inertialmodel.h"
#include "simulation/rain.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <algorithm>

namespace {

const double rainFactor = 0.00001; // metres per slider unit per iteration
const double rateFactor = 0.01;    // percent to fraction

} // namespace

void SimulationDriver::restart(const TerrainGrid& grid)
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
    takeStock(const_cast<TerrainGrid&>(grid));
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

double SimulationDriver::stepInertial(TerrainGrid& grid, InertialModel& model, double maxDt)
{
    const double area = grid.cellSizeX * grid.cellSizeY;
    const double rain = model.rainVolume;
    const double evaporation = model.evaporationVolume;
    const double inflow = model.inflowVolume;
    const double outflow = model.outflowVolume;
    const double dt = model.step(grid, maxDt);
    budget.rain += (model.rainVolume - rain) / area;
    budget.evaporation += (model.evaporationVolume - evaporation) / area;
    budget.inflow += (model.inflowVolume - inflow) / area;
    budget.outflow += (model.outflowVolume - outflow) / area;
    time += dt;
    ++iterations;
    takeStock(grid);
    if (timesTracked)
        recordTimes(grid);
    record(grid);
    return dt;
}

void SimulationDriver::recordTimes(const TerrainGrid& grid)
{
    const std::size_t cells = grid.water.size();
#pragma omp parallel for schedule(static) if (cells > 65536)
    for (std::size_t i = 0; i < cells; ++i) {
        if (arrivalTime[i] < 0.0 && grid.water[i] > arrivalDepth)
            arrivalTime[i] = time;
    }
}

void SimulationDriver::dry(TerrainGrid& grid)
{
    std::fill(grid.water.begin(), grid.water.end(), 0.0);
    restart(grid);
}

bool SimulationDriver::iterate(TerrainGrid& grid, WaterPropagator& propagator,
                               const IterationSettings& settings)
{
    bool changed = false;
    if (settings.rain != 0) {
        const double change = addRain(grid, settings.rain * rainFactor);
        if (change >= 0.0)
            budget.rain += change;
        else
            budget.evaporation -= change;
        changed = true; // even on a grid without interior cells
    }
    if (settings.propagation) {
        propagator.setRate(settings.ratePercent * rateFactor);
        propagator.step(&grid);
        changed = true;
    }
    ++iterations;
    if (changed)
        takeStock(grid);
    record(grid);
    return changed;
}

// One pass over the water after an iteration: drains the cells without
// data, then sums what is stored and raises the maximum depths. Row sums
// are added in row order, so the totals do not depend on the threads.
void SimulationDriver::takeStock(TerrainGrid& grid)
{
    const int w = grid.width;
    const int h = grid.height;
    rowStored.assign(std::size_t(h), 0.0);
    rowOutflow.assign(std::size_t(h), 0.0);
    rowDeepest.assign(std::size_t(h), 0.0);
    rowFlooded.assign(std::size_t(h), 0);
    double* water = grid.water.data();
    double* peaks = maxDepth.data();
    double* peakTimes = timesTracked && !maxTime.empty() ? maxTime.data() : nullptr;
    const std::uint8_t* noData = grid.noData.empty() ? nullptr : grid.noData.data();
#pragma omp parallel for schedule(static) if (std::size_t(w) * std::size_t(h) > 65536)
    for (int y = 0; y < h; ++y) {
        const std::size_t first = std::size_t(y) * std::size_t(w);
        double out = 0.0;
        if (noData) {
            for (int x = 0; x < w; ++x) {
                if (noData[first + x]) {
                    out += water[first + x];
                    water[first + x] = 0.0;
                }
            }
        }
        double lanes[4] = {0.0, 0.0, 0.0, 0.0};
        double top[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t wet[4] = {0, 0, 0, 0};
        const double* row = water + first;
        double* rowPeaks = peaks + first;
        if (!peakTimes) {
            // Four lanes side by side, so the loop runs in vector registers.
            int x = 0;
            for (; x + 4 <= w; x += 4) {
                for (int k = 0; k < 4; ++k) {
                    const double d = row[x + k];
                    lanes[k] += d;
                    top[k] = std::max(top[k], d);
                    wet[k] += d > floodedDepth ? 1 : 0;
                    rowPeaks[x + k] = std::max(rowPeaks[x + k], d);
                }
            }
            for (; x < w; ++x) {
                const double d = row[x];
                lanes[0] += d;
                top[0] = std::max(top[0], d);
                wet[0] += d > floodedDepth ? 1 : 0;
                rowPeaks[x] = std::max(rowPeaks[x], d);
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const double d = row[x];
                const int k = x & 3;
                lanes[k] += d;
                top[k] = std::max(top[k], d);
                wet[k] += d > floodedDepth ? 1 : 0;
                if (d > rowPeaks[x]) {
                    rowPeaks[x] = d;
                    peakTimes[first + x] = time;
                }
            }
        }
        rowStored[std::size_t(y)] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        rowOutflow[std::size_t(y)] = out;
        rowDeepest[std::size_t(y)] = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
        rowFlooded[std::size_t(y)] = wet[0] + wet[1] + wet[2] + wet[3];
    }
    stored = 0.0;
    deepest = 0.0;
    flooded = 0;
    for (std::size_t y = 0; y < std::size_t(h); ++y) {
        stored += rowStored[y];
        budget.outflow += rowOutflow[y];
        deepest = std::max(deepest, rowDeepest[y]);
        flooded += rowFlooded[y];
    }
    deepestSeen = std::max(deepestSeen, deepest);
}

void SimulationDriver::record(const TerrainGrid& grid)
{
    history.push_back({iterations, budget.rain, budget.evaporation, budget.outflow, stored,
                       budget.balanceError(stored), time, budget.inflow});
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
