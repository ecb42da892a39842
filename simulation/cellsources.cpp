#include "simulation/cellsources.h"

#include "simulation/forcing.h"
#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>

namespace {

using Kind = InfiltrationMethod::Kind;

// mm/h to m/s.
constexpr double perHour = 1e-3 / 3600.0;

// Above this change of F over a step relative to F, the midpoint rule
// leaves the exact integral; its error there is about a ten-billionth of
// the step's infiltration.
constexpr double midpointLimit = 1e-3;

// The most a Green-Ampt soil at cumulative infiltration F (m) takes over dt
// seconds under standing water: conductivity K (m/s), M = PSI DTHETA (m).
double greenAmptStep(double k, double m, double f, double dt)
{
    const double kdt = k * dt;
    if (!(m > 0.0))
        return kdt;
    if (f > 0.0 && kdt * (1.0 + m / f) <= midpointLimit * f) {
        const double half = f + 0.5 * kdt * (1.0 + m / f);
        return kdt * (1.0 + m / half);
    }
    // Newton on g(x) = x - M ln(1 + x / (M + F)) - K dt, convex and
    // increasing: from the small-time solution sqrt(2 M K dt) it lands right
    // of the root after one step and comes down to it.
    double x = f > 0.0 ? kdt * (1.0 + m / f) : std::sqrt(2.0 * m * kdt) + kdt * (2.0 / 3.0);
    for (int i = 0; i < 60; ++i) {
        const double g = x - m * std::log1p(x / (m + f)) - kdt;
        const double slope = (f + x) / (m + f + x);
        const double next = x - g / slope;
        if (!(next > 0.0) || !std::isfinite(next))
            break;
        const bool done = std::fabs(next - x) <= 1e-15 * next;
        x = next;
        if (done)
            break;
    }
    return x;
}

// The infiltrated depth P - Q(P) of a curve-number soil after cumulative
// rain p (m), retention s (m).
double curveLoss(double p, double s)
{
    const double ia = 0.2 * s;
    if (!(p > ia))
        return p;
    const double runoff = (p - ia) * (p - ia) / (p + 0.8 * s);
    return p - runoff;
}

// What the cell's soil takes of its water h (m) over dt seconds, its rain
// of the step being rain (m); updates its cumulative rain.
double soilTakes(const InfiltrationMethod& method, double h, double rain, double f, double& p,
                 double dt)
{
    switch (method.kind) {
    case Kind::None:
        return 0.0;
    case Kind::Constant:
        return std::min(h, method.rate * perHour * dt);
    case Kind::GreenAmpt:
        if (!(h > 0.0))
            return 0.0;
        return std::min(h, greenAmptStep(method.conductivity * perHour,
                                         method.suction * 1e-3 * method.deficit, f, dt));
    case Kind::CurveNumber: {
        const double s = 25.4e-3 * (1000.0 / method.curveNumber - 10.0);
        const double before = p;
        p += std::max(rain, 0.0);
        return std::min(h, std::max(curveLoss(p, s) - curveLoss(before, s), 0.0));
    }
    }
    return 0.0;
}

} // namespace

void CellSources::configure(const InfiltrationSettings& s)
{
    settings = s;
    if (settings.methods.empty())
        settings.methods.emplace_back();
    infiltrating = settings.any();
    needsRain = false;
    for (const InfiltrationMethod& m : settings.methods)
        needsRain = needsRain || m.kind == Kind::CurveNumber;
}

void CellSources::reset(const TerrainGrid& grid)
{
    cells = grid.water.size();
    soaked.assign(cells, 0.0);
    rainfall.assign(cells, 0.0);
    rows.assign(std::size_t(std::max(grid.height, 0)), Volumes());
}

bool CellSources::active(const Forcing& forcing) const
{
    return infiltrating || forcing.cellRates() != nullptr;
}

CellSources::Volumes CellSources::applyRow(TerrainGrid& grid, const Forcing& forcing, int frame,
                                           double uniformRain, double dt, int y)
{
    const std::size_t w = std::size_t(grid.width);
    const std::size_t first = std::size_t(y) * w;
    double* h = grid.water.data() + first;
    const std::uint8_t* nd = grid.noData.empty() ? nullptr : grid.noData.data() + first;
    const RainGrids* grids = forcing.cellRates();
    const double* rates = grids && frame >= 0 ? grids->rates[std::size_t(frame)].data() : nullptr;
    const std::int32_t* source = rates ? grids->rainCell.data() + first : nullptr;
    const std::uint16_t* method = settings.methodCells ? settings.methodCells->data() + first : nullptr;
    const double toDepth = perHour * dt;
    Volumes v;
    for (std::size_t x = 0; x < w; ++x) {
        if (nd && nd[x])
            continue;
        double rain = uniformRain;
        if (source && source[x] >= 0) {
            const double rate = rates[source[x]];
            if (rate >= 0.0) {
                const double d = rate * toDepth;
                h[x] += d;
                v.rain += d;
                rain += d;
            } else if (rate < 0.0) {
                const double taken = std::min(h[x], -rate * toDepth);
                h[x] -= taken;
                v.evaporation += taken;
            }
        }
        if (!infiltrating)
            continue;
        const InfiltrationMethod& m = settings.methods[method ? method[x] : 0];
        const std::size_t i = first + x;
        const double taken = soilTakes(m, h[x], rain, soaked[i], rainfall[i], dt);
        h[x] -= taken;
        soaked[i] += taken;
        v.infiltration += taken;
    }
    return v;
}

CellSources::Volumes CellSources::apply(TerrainGrid& grid, const Forcing& forcing, double t,
                                        double dt)
{
    Volumes total;
    if (!active(forcing) || !(dt > 0.0) || grid.water.size() != cells)
        return total;
    const RainGrids* grids = forcing.cellRates();
    // The driver ends steps where the rates change: the middle's grid is the step's.
    const int frame = grids ? grids->gridAt(t + 0.5 * dt) : -1;
    if (grids && grids->rainCell.size() != cells)
        return total;
    // The curve number counts the uniform rain as the model added it.
    const double uniformRain = needsRain ? std::max(forcing.rateAt(t + 0.5 * dt), 0.0) * perHour * dt
                                         : 0.0;
    const int height = grid.height;
#pragma omp parallel for schedule(static) if (cells >= fewestParallelCells)
    for (int y = 0; y < height; ++y)
        rows[std::size_t(y)] = applyRow(grid, forcing, frame, uniformRain, dt, y);
    for (const Volumes& r : rows) {
        total.rain += r.rain;
        total.evaporation += r.evaporation;
        total.infiltration += r.infiltration;
    }
    return total;
}

std::vector<double> CellSources::infiltrated() const
{
    return soaked;
}
