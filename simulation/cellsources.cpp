#include "simulation/cellsources.h"

#include "simulation/forcing.h"
#include "simulation/gridshare.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>

namespace {

using Kind = InfiltrationMethod::Kind;

// mm/h to m/s.
constexpr double perHour = 1e-3 / 3600.0;

// Above this change of F over a step relative to F, the midpoint rule
// gives way to the exact integral. Below it the rule's error stays under a
// few millionths of F over a ponded soil's whole history (worked out for a
// loam, KS 10 mm/h, PSI 110 mm, DTHETA 0.3, over two hours in steps of 0.1
// to 10 s), and only a cell's first fifty or so steps of ponding take
// Newton's logarithms.
constexpr double midpointLimit = 1e-2;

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
    // increasing: after its first step it stands right of the root and
    // comes down to it, so a step that no longer goes down is rounding.
    double x = f > 0.0 ? kdt * (1.0 + m / f) : std::sqrt(2.0 * m * kdt) + kdt * (2.0 / 3.0);
    for (int i = 0; i < 60; ++i) {
        const double g = x - m * std::log1p(x / (m + f)) - kdt;
        const double slope = (f + x) / (m + f + x);
        const double next = x - g / slope;
        if (!(next > 0.0) || !std::isfinite(next) || (i > 0 && next >= x))
            break;
        const bool done = std::fabs(next - x) <= 1e-13 * next;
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

void CellSources::makeRuns(const std::shared_ptr<const RainGrids>& grids, int width, int height)
{
    runs.clear();
    rowRuns.assign(std::size_t(std::max(height, 0)) + 1, 0);
    const std::size_t w = std::size_t(std::max(width, 0));
    for (int y = 0; y < height; ++y) {
        const std::int32_t* cell = grids->rainCell.data() + std::size_t(y) * w;
        for (std::size_t x = 0; x < w;) {
            std::size_t end = x + 1;
            while (end < w && cell[end] == cell[x])
                ++end;
            runs.push_back({std::uint32_t(x), std::uint32_t(end), cell[x]});
            x = end;
        }
        rowRuns[std::size_t(y) + 1] = runs.size();
    }
    runsOf = grids;
}

bool CellSources::active(const Forcing& forcing) const
{
    return infiltrating || forcing.cellRates() != nullptr;
}

namespace {

// A cell's rain of the step, `added` metres (negative: evaporation, from
// its water only; not a number: none), counted in weather.
HOT void rainOnCell(double& h, double added, CellSources::Volumes& weather)
{
    if (added >= 0.0) {
        h += added;
        weather.rain += added;
    } else if (added < 0.0) {
        const double taken = std::min(h, -added);
        h -= taken;
        weather.evaporation += taken;
    }
}

// Four lanes of doubles, and of their comparisons' masks.
typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneMask __attribute__((vector_size(32)));

// rainOnCell on four cells' water d, held in lanes, with their rain added
// and, where nd is not null, their nd; drying: whether any rate of the row
// is negative. The sums take the lanes in order, adding 0 for a cell that
// gets nothing, which leaves them as they are: they start at +0 and only
// grow, so never hold the -0 that adding +0 would change.
HOT void rainOnLanes(Lanes& d, const double* added, const std::uint8_t* nd, bool drying,
                     CellSources::Volumes& weather)
{
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    Lanes a;
    __builtin_memcpy(&a, added, sizeof a);
    LaneMask data = {-1LL, -1LL, -1LL, -1LL};
    if (nd)
        data = LaneMask{nd[0] == 0 ? -1LL : 0LL, nd[1] == 0 ? -1LL : 0LL,
                        nd[2] == 0 ? -1LL : 0LL, nd[3] == 0 ? -1LL : 0LL};
    const LaneMask raining = (a >= 0.0) & data;
    const Lanes fallen = raining ? a : zero;
    d = raining ? d + a : d;
    for (int lane = 0; lane < 4; ++lane)
        weather.rain += fallen[lane];
    if (!drying)
        return;
    const Lanes most = -a;
    const Lanes taken = (a < 0.0) & data ? (most < d ? most : d) : zero;
    d = d - taken;
    for (int lane = 0; lane < 4; ++lane)
        weather.evaporation += taken[lane];
}

// Green-Ampt over one row under a uniform soil (M > 0), four cells at a
// time: each cell's most by the midpoint rule written with one division, in
// vector lanes, Newton's method for the cells where the step is too large
// for it, then what each cell's water allows, summed in four lanes (cell x
// in lane x % 4, the cells past the last four in lane 0). Each cell's most
// reads only its own F, which it changes afterwards, so taking the cells a
// four at a time gives the bits of a whole row of mosts first. With
// masked, cells whose nd is set take nothing. With rained, each cell first
// takes its rain of the step from added (as rainOnCell does), so that the
// rain's running sums, which wait on each other cell after cell, run beside
// the soil's lanes rather than in a pass of their own.
template <bool masked, bool rained>
HOT double greenAmptRow(double* __restrict h, const std::uint8_t* __restrict nd,
                        double* __restrict soaked, const double* __restrict added, bool drying,
                        CellSources::Volumes& weather, std::size_t w, double k, double m,
                        double dt)
{
    const double kdt = k * dt;
    // kdt (1 + M / F) <= limit F, and the midpoint F + kdt (1 + M / F) / 2,
    // both multiplied through by F.
    const auto midpoint = [&](double f) {
        const double q = kdt * (f + m);
        const double below = f * f + 0.5 * q;
        const bool fits = (f > 0.0) & (q <= midpointLimit * f * f);
        return fits ? kdt + kdt * m * f / (below > 0.0 ? below : 1.0)
                    : greenAmptStep(k, m, f, dt);
    };
    const auto take = [&](std::size_t x, double most, double& lane) {
        const double d = h[x];
        bool wet = d > 0.0;
        if constexpr (masked)
            wet = wet & (nd[x] == 0);
        const double t = wet ? std::min(d, most) : 0.0;
        h[x] = d - t;
        soaked[x] += t;
        lane += t;
    };
    const Lanes kdts = {kdt, kdt, kdt, kdt}, ms = {m, m, m, m};
    const Lanes zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0};
    Lanes lanes = zero;
    const auto rainOn = [&](std::size_t x) {
        if constexpr (rained)
            if (!(masked && nd[x]))
                rainOnCell(h[x], added[x], weather);
    };
    std::size_t x = 0;
    for (; x + 4 <= w; x += 4) {
        Lanes f, d;
        __builtin_memcpy(&f, soaked + x, sizeof f);
        __builtin_memcpy(&d, h + x, sizeof d);
        if constexpr (rained)
            rainOnLanes(d, added + x, masked ? nd + x : nullptr, drying, weather);
        const Lanes q = kdts * (f + ms);
        const Lanes below = f * f + 0.5 * q;
        const LaneMask fits = (f > 0.0) & (q <= midpointLimit * f * f);
        const Lanes safe = below > 0.0 ? below : one;
        Lanes most = kdts + kdts * ms * f / safe;
        if (!(fits[0] & fits[1] & fits[2] & fits[3]))
            for (int lane = 0; lane < 4; ++lane)
                if (!fits[lane])
                    most[lane] = greenAmptStep(k, m, f[lane], dt);
        LaneMask wet = d > 0.0;
        if constexpr (masked) {
            const LaneMask data = {nd[x] == 0 ? -1LL : 0LL, nd[x + 1] == 0 ? -1LL : 0LL,
                                   nd[x + 2] == 0 ? -1LL : 0LL, nd[x + 3] == 0 ? -1LL : 0LL};
            wet = wet & data;
        }
        // std::min(d, most), lane by lane.
        const Lanes least = most < d ? most : d;
        const Lanes t = wet ? least : zero;
        const Lanes left = d - t, soakedNow = f + t;
        __builtin_memcpy(h + x, &left, sizeof left);
        __builtin_memcpy(soaked + x, &soakedNow, sizeof soakedNow);
        lanes += t;
    }
    double first = lanes[0];
    for (; x < w; ++x) {
        rainOn(x);
        take(x, midpoint(soaked[x]), first);
    }
    return (first + lanes[1]) + (lanes[2] + lanes[3]);
}

template <bool rained>
HOT double greenAmptRowEither(double* h, const std::uint8_t* nd, double* soaked,
                              const double* added, bool drying, CellSources::Volumes& weather,
                              std::size_t w, double k, double m, double dt)
{
    return nd ? greenAmptRow<true, rained>(h, nd, soaked, added, drying, weather, w, k, m, dt)
              : greenAmptRow<false, rained>(h, nd, soaked, added, drying, weather, w, k, m, dt);
}

// added null: no rain of the cells' own; drying: some of added is negative.
HOT double greenAmptRowAny(double* h, const std::uint8_t* nd, double* soaked, const double* added,
                           bool drying, CellSources::Volumes& weather, std::size_t w, double k,
                           double m, double dt)
{
    return added ? greenAmptRowEither<true>(h, nd, soaked, added, drying, weather, w, k, m, dt)
                 : greenAmptRowEither<false>(h, nd, soaked, added, drying, weather, w, k, m, dt);
}

double greenAmptRowBaseline(double* h, const std::uint8_t* nd, double* soaked, const double* added,
                            bool drying, CellSources::Volumes& weather, std::size_t w, double k,
                            double m, double dt)
{
    return greenAmptRowAny(h, nd, soaked, added, drying, weather, w, k, m, dt);
}

__attribute__((target("avx2"))) double greenAmptRowAvx2(double* h, const std::uint8_t* nd,
                                                         double* soaked, const double* added,
                                                         bool drying,
                                                         CellSources::Volumes& weather,
                                                         std::size_t w, double k, double m,
                                                         double dt)
{
    return greenAmptRowAny(h, nd, soaked, added, drying, weather, w, k, m, dt);
}

} // namespace

CellSources::Volumes CellSources::applyRow(TerrainGrid& grid, const Forcing& forcing, int frame,
                                           double uniformRain, double dt, int y)
{
    const std::size_t w = std::size_t(grid.width);
    const std::size_t first = std::size_t(y) * w;
    double* h = grid.water.data() + first;
    const std::uint8_t* nd = grid.noData.empty() ? nullptr : grid.noData.data() + first;
    const RainGrids* grids = forcing.cellRates();
    const double* rates = grids && frame >= 0 ? grids->rates[std::size_t(frame)].data() : nullptr;
    const double toDepth = perHour * dt;
    // The rain of each cell of the row this step, for the curve number.
    thread_local std::vector<double> fallen;
    if (needsRain)
        fallen.assign(w, uniformRain);
    Volumes v;
    const std::uint16_t* method = settings.methodCells ? settings.methodCells->data() + first : nullptr;
    const InfiltrationMethod& uniform = settings.methods[0];
    const double suction = uniform.suction * 1e-3 * uniform.deficit;
    if (infiltrating && !method && uniform.kind == Kind::GreenAmpt && suction > 0.0) {
        // Each cell's rain of the step, NaN where the rain grid has none.
        thread_local std::vector<double> added;
        bool drying = false;
        if (rates) {
            added.resize(w);
            for (std::size_t r = rowRuns[std::size_t(y)]; r < rowRuns[std::size_t(y) + 1]; ++r) {
                const Run& run = runs[r];
                const double rate = run.cell < 0 ? std::nan("") : rates[run.cell];
                drying = drying || rate < 0.0;
                std::fill(added.begin() + std::ptrdiff_t(run.begin),
                          added.begin() + std::ptrdiff_t(run.end), rate * toDepth);
            }
        }
        const double* rain = rates ? added.data() : nullptr;
        const double k = uniform.conductivity * perHour;
        const double taken = useAvx2()
            ? greenAmptRowAvx2(h, nd, soaked.data() + first, rain, drying, v, w, k, suction, dt)
            : greenAmptRowBaseline(h, nd, soaked.data() + first, rain, drying, v, w, k, suction, dt);
        v.infiltration = taken;
        return v;
    }
    for (std::size_t r = rates ? rowRuns[std::size_t(y)] : 0; rates && r < rowRuns[std::size_t(y) + 1]; ++r) {
        const Run& run = runs[r];
        const double rate = run.cell < 0 ? std::nan("") : rates[run.cell];
        for (std::size_t x = run.begin; x < run.end; ++x) {
            if (nd && nd[x])
                continue;
            if (rate >= 0.0) {
                const double d = rate * toDepth;
                h[x] += d;
                v.rain += d;
                if (needsRain)
                    fallen[x] += d;
            } else if (rate < 0.0) {
                const double taken = std::min(h[x], -rate * toDepth);
                h[x] -= taken;
                v.evaporation += taken;
            }
        }
    }
    if (!infiltrating)
        return v;
    for (std::size_t x = 0; x < w; ++x) {
        if (nd && nd[x])
            continue;
        const InfiltrationMethod& m = settings.methods[method ? method[x] : 0];
        const std::size_t i = first + x;
        const double taken = soilTakes(m, h[x], needsRain ? fallen[x] : 0.0, soaked[i], rainfall[i], dt);
        h[x] -= taken;
        soaked[i] += taken;
        v.infiltration += taken;
    }
    return v;
}

CellSources::Pass CellSources::begin(TerrainGrid& grid, const Forcing& forcing, double t,
                                     double dt)
{
    Pass pass;
    const RainGrids* grids = forcing.cellRates();
    if (!active(forcing) || !(dt > 0.0) || grid.water.size() != cells
        || rows.size() != std::size_t(std::max(grid.height, 0))
        || (grids && grids->rainCell.size() != cells))
        return pass;
    if (grids && forcing.shared() != runsOf)
        makeRuns(forcing.shared(), grid.width, grid.height);
    pass.grid = &grid;
    pass.forcing = &forcing;
    // The driver ends steps where the rates change: the middle's grid is the step's.
    pass.frame = grids ? grids->gridAt(t + 0.5 * dt) : -1;
    // The curve number counts the uniform rain as the model added it.
    pass.uniformRain = needsRain ? std::max(forcing.rateAt(t + 0.5 * dt), 0.0) * perHour * dt : 0.0;
    pass.dt = dt;
    return pass;
}

void CellSources::row(const Pass& pass, int y)
{
    if (pass.grid)
        rows[std::size_t(y)] = applyRow(*pass.grid, *pass.forcing, pass.frame, pass.uniformRain,
                                        pass.dt, y);
}

CellSources::Volumes CellSources::finish(const Pass& pass) const
{
    Volumes total;
    if (!pass.grid)
        return total;
    if (share) {
        const int first = share->firstOwnRow(), own = share->ownRows();
        std::vector<double> values(std::size_t(own) * 3);
        for (int y = 0; y < own; ++y) {
            const Volumes& r = rows[std::size_t(first + y)];
            values[std::size_t(y) * 3] = r.rain;
            values[std::size_t(y) * 3 + 1] = r.evaporation;
            values[std::size_t(y) * 3 + 2] = r.infiltration;
        }
        double totals[3] = {0.0, 0.0, 0.0};
        share->addRows(values, 3, totals);
        total.rain = totals[0];
        total.evaporation = totals[1];
        total.infiltration = totals[2];
        return total;
    }
    for (const Volumes& r : rows) {
        total.rain += r.rain;
        total.evaporation += r.evaporation;
        total.infiltration += r.infiltration;
    }
    return total;
}

CellSources::Volumes CellSources::apply(TerrainGrid& grid, const Forcing& forcing, double t,
                                        double dt)
{
    const Pass pass = begin(grid, forcing, t, dt);
    if (!pass.grid)
        return {};
    const int height = grid.height;
    // Rows by small chunks: a thread held up elsewhere does not hold up the rest.
#pragma omp parallel for schedule(dynamic, 16) if (cells >= fewestParallelCells)
    for (int y = 0; y < height; ++y)
        row(pass, y);
    return finish(pass);
}

std::vector<double> CellSources::infiltrated() const
{
    return soaked;
}

void CellSources::saveState(StateWriter& state) const
{
    // A soil that takes nothing has nothing to keep: F and P stay 0.
    state.putU64(infiltrating ? 1 : 0);
    state.putArray(infiltrating ? soaked : std::vector<double>());
    state.putU64(needsRain ? 1 : 0);
    state.putArray(needsRain ? rainfall : std::vector<double>());
}

bool CellSources::restoreState(StateReader& state)
{
    bool kept = false, counted = false;
    std::vector<double> f, p;
    const bool read = state.getKeptArray(kept, f, cells) && state.getKeptArray(counted, p, cells);
    bool fits = read && kept == infiltrating && counted == needsRain;
    for (std::size_t i = 0; fits && i < f.size(); ++i)
        fits = f[i] >= 0.0;
    if (!fits) {
        std::fill(soaked.begin(), soaked.end(), 0.0);
        std::fill(rainfall.begin(), rainfall.end(), 0.0);
        return false;
    }
    if (kept)
        soaked.swap(f);
    if (counted)
        rainfall.swap(p);
    return true;
}
