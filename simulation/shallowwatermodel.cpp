#include "simulation/shallowwatermodel.h"

#include "simulation/forcing.h"
#include "simulation/modelsettings.h"
#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

// How a step stays bit-identical across thread counts and mirror images.
//
// A stage reads one state and writes another, so no cell sees a neighbour
// half updated. Rows are split into blocks; a block walks its rows from
// south to north, computing the faces between each row and the next, and
// the faces below its first row itself (the block below computes the same
// faces from the same numbers, so the same bits). Totals are summed per
// row, then row after row.
//
// Fluxes are computed in fixed low-high roles (west-east, south-north):
// exchanging the two cells negates every difference, so a mirror image
// gets the negated mass flux exactly, and a cell adds its x and y parts as
// two sums, so exchanging x and y on square cells commutes them.

namespace {

using Kind = BoundaryConditions::Kind;
using Flux = ShallowWaterModel::Flux;

// A state as seen from one face of a cell: depth, bed, velocity east and north.
struct Side {
    double h = 0.0, z = 0.0, u = 0.0, v = 0.0;
};

struct EdgeState {
    Kind kind = Kind::Closed;
    double level = 0.0;
    double slope = 0.0;
    bool bedSlope = true;
};

HOT double minmod(double a, double b)
{
    if (!(a * b > 0.0))
        return 0.0;
    return std::fabs(a) < std::fabs(b) ? a : b;
}

// HLLC fluxes (Toro) through a face with normal velocities n and tangential
// ones t on each side. Davis' wave speeds bound the cells' own, so the depth
// stays positive under the Courant condition; a dry side takes the speed of
// the front running into it.
HOT Flux hllc(double hL, double nL, double tL, double hR, double nR, double tR, double g)
{
    Flux f;
    if (!(hL > 0.0) && !(hR > 0.0))
        return f;
    const double cL = std::sqrt(g * hL), cR = std::sqrt(g * hR);
    double sL, sR;
    if (!(hL > 0.0)) {
        sL = nR - 2.0 * cR;
        sR = nR + cR;
    } else if (!(hR > 0.0)) {
        sL = nL - cL;
        sR = nL + 2.0 * cL;
    } else {
        sL = std::min(nL - cL, nR - cR);
        sR = std::max(nL + cL, nR + cR);
    }
    const double qL = hL * nL, qR = hR * nR;
    const double pL = 0.5 * g * (hL * hL), pR = 0.5 * g * (hR * hR);
    if (sL >= 0.0) {
        f.mass = qL;
        f.low = f.high = qL * nL + pL;
        f.along = qL * tL;
        return f;
    }
    if (sR <= 0.0) {
        f.mass = qR;
        f.low = f.high = qR * nR + pR;
        f.along = qR * tR;
        return f;
    }
    const double width = sR - sL;
    f.mass = ((sR * qL - sL * qR) + (sL * sR) * (hR - hL)) / width;
    f.low = f.high = ((sR * (qL * nL + pL) - sL * (qR * nR + pR)) + (sL * sR) * (qR - qL)) / width;
    // The contact wave carries the tangential velocity of the side it comes from.
    const double middle = ((sL * hR) * (nR - sR) - (sR * hL) * (nL - sL))
                        / (hR * (nR - sR) - hL * (nL - sL));
    const double t = middle > 0.0 ? tL : middle < 0.0 ? tR : 0.5 * (tL + tR);
    f.along = f.mass * t;
    return f;
}

// The fluxes between a face's low side a and high side b, rebuilt at the
// higher of their beds (hydrostatic reconstruction); each side's normal
// momentum gets the pressure of the depth it lost, which balances the
// bed's slope exactly for water at rest.
HOT Flux faceFlux(const Side& a, const Side& b, bool x, double g)
{
    const double bed = std::max(a.z, b.z);
    const double ha = std::max(0.0, (a.h + a.z) - bed);
    const double hb = std::max(0.0, (b.h + b.z) - bed);
    Flux f = x ? hllc(ha, a.u, a.v, hb, b.u, b.v, g) : hllc(ha, a.v, a.u, hb, b.v, b.u, g);
    f.low += 0.5 * g * ((a.h * a.h) - (ha * ha));
    f.high += 0.5 * g * ((b.h * b.h) - (hb * hb));
    return f;
}

// A wall: the cell's state mirrored across the face; nothing passes.
HOT Flux wallFlux(const Side& inside, bool x, bool insideIsLow, double g)
{
    Side ghost = inside;
    (x ? ghost.u : ghost.v) = -(x ? inside.u : inside.v);
    Flux f = insideIsLow ? faceFlux(inside, ghost, x, g) : faceFlux(ghost, inside, x, g);
    f.mass = 0.0;
    f.along = 0.0;
    return f;
}

// The constants and layers of one stage.
struct Work {
    int width = 0, height = 0;
    const double* z = nullptr;
    const double* h = nullptr;
    const double* hu = nullptr;
    const double* hv = nullptr;
    const double* u = nullptr;
    const double* v = nullptr;
    const std::uint8_t* noData = nullptr;
    double* ho = nullptr;
    double* huo = nullptr;
    double* hvo = nullptr;
    // With these, the stage ends a two-stage step: out = (start + stage) / 2.
    const double* h0 = nullptr;
    const double* hu0 = nullptr;
    const double* hv0 = nullptr;
    double g = 9.81, dt = 0.0, lx = 0.0, ly = 0.0, dx = 1.0, dy = 1.0;
    double friction = 0.0; // g n^2
    double manning = 0.03;
    double dry = 1e-6;
    bool secondOrder = true;
    double weight = 1.0; // of this stage's boundary volumes in the step
    EdgeState edge[4];
    double* rowIn = nullptr;
    double* rowOut = nullptr;
    double* scratch = nullptr;
    std::size_t scratchPerThread = 0;

    std::size_t w() const { return std::size_t(width); }
    bool data(std::size_t i) const { return !(noData && noData[i]); }
};

// The two face states of cell i along one direction (stride 1: x, width: y):
// at order 2 the depth, the surface level and the velocities vary linearly
// across the cell, each slope limited by minmod; the bed follows as level
// minus depth. Dry cells and cells next to an edge or a cell without data
// stay flat.
HOT void rebuild(const Work& k, std::size_t i, std::size_t stride, bool hasLow, bool hasHigh,
                 Side& low, Side& high)
{
    const double h = k.h[i];
    low.h = high.h = h;
    low.z = high.z = k.z[i];
    low.u = high.u = k.u[i];
    low.v = high.v = k.v[i];
    if (!k.secondOrder || !(h > k.dry) || !hasLow || !hasHigh)
        return;
    const std::size_t a = i - stride, b = i + stride;
    if (!k.data(a) || !k.data(b))
        return;
    const double e = h + k.z[i];
    const double sh = minmod(h - k.h[a], k.h[b] - h);
    const double se = minmod(e - (k.h[a] + k.z[a]), (k.h[b] + k.z[b]) - e);
    const double su = minmod(k.u[i] - k.u[a], k.u[b] - k.u[i]);
    const double sv = minmod(k.v[i] - k.v[a], k.v[b] - k.v[i]);
    low.h = h - 0.5 * sh;
    high.h = h + 0.5 * sh;
    low.z = (e - 0.5 * se) - low.h;
    high.z = (e + 0.5 * se) - high.h;
    low.u = k.u[i] - 0.5 * su;
    high.u = k.u[i] + 0.5 * su;
    low.v = k.v[i] - 0.5 * sv;
    high.v = k.v[i] + 0.5 * sv;
}

// A dry cell as high as the one beside it: what a cell without data is to its neighbours.
HOT Side dryBeside(const Side& s)
{
    Side d;
    d.z = s.z;
    return d;
}

// The flux between two cells' facing states, either of them without data.
HOT Flux between(const Work& k, std::size_t a, std::size_t b, const Side& sa, const Side& sb,
                 bool x)
{
    const bool da = k.data(a), db = k.data(b);
    if (da && db)
        return faceFlux(sa, sb, x, k.g);
    if (da)
        return faceFlux(sa, dryBeside(sa), x, k.g);
    if (db)
        return faceFlux(dryBeside(sb), sb, x, k.g);
    return Flux();
}

// The flux through an edge face of a data cell whose state there is s;
// inner is the bed of the next cell inwards (NaN: none), d the cell size
// across the edge, insideIsLow whether the cell lies on the face's low side.
HOT Flux edgeFlux(const Work& k, const EdgeState& e, const Side& s, double inner, double d, bool x,
                  bool insideIsLow)
{
    switch (e.kind) {
    case Kind::Closed:
    case Kind::Discharge: // enters as a source; a wall for the momentum
        return wallFlux(s, x, insideIsLow, k.g);
    case Kind::Level: {
        Side ghost = s;
        ghost.h = std::max(0.0, e.level - s.z);
        return insideIsLow ? faceFlux(s, ghost, x, k.g) : faceFlux(ghost, s, x, k.g);
    }
    case Kind::Free: {
        const double slope = e.bedSlope ? (inner - s.z) / d : e.slope;
        if (!(slope > 0.0) || !(s.h > k.dry))
            return wallFlux(s, x, insideIsLow, k.g);
        // Outflow at normal depth: q = h^(5/3) sqrt(S) / n, leaving the terrain.
        const double q = s.h * std::cbrt(s.h * s.h) * std::sqrt(slope) / k.manning;
        const double out = insideIsLow ? q : -q;
        Flux f;
        f.mass = out;
        f.low = f.high = out * (out / s.h) + 0.5 * k.g * (s.h * s.h);
        f.along = out * (x ? s.v : s.u);
        return f;
    }
    }
    return Flux();
}

// Per thread: the face states of two rows along y (south and north sides
// of each cell), the x states of the row, its x fluxes and the y fluxes
// below and above it.
struct Rows {
    Side* southOf[2];
    Side* northOf[2];
    Side* west;
    Side* east;
    Flux* xf;
    Flux* below;
    Flux* above;
};

HOT void statesY(const Work& k, int y, Side* south, Side* north)
{
    const std::size_t w = k.w();
    for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(y) * w + x;
        rebuild(k, i, w, y > 0, y + 1 < k.height, south[x], north[x]);
    }
}

// The y faces between row y - 1 (its north states) and row y (its south
// states); y = 0 and y = height are the south and north edges.
HOT void fluxesY(const Work& k, int y, const Side* northBelow, const Side* southAbove, Flux* out)
{
    const std::size_t w = k.w();
    if (y == 0 || y == k.height) {
        const bool south = y == 0;
        const EdgeState& e = k.edge[south ? BoundaryConditions::South : BoundaryConditions::North];
        const int row = south ? 0 : k.height - 1;
        const int innerRow = south ? 1 : k.height - 2;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(row) * w + x;
            if (!k.data(i)) {
                out[x] = Flux();
                continue;
            }
            const Side& s = south ? southAbove[x] : northBelow[x];
            const std::size_t in = std::size_t(innerRow) * w + x;
            const double inner = innerRow >= 0 && innerRow < k.height && k.data(in)
                ? k.z[in] : std::numeric_limits<double>::quiet_NaN();
            out[x] = edgeFlux(k, e, s, inner, k.dy, false, !south);
        }
        return;
    }
    for (std::size_t x = 0; x < w; ++x) {
        const std::size_t a = std::size_t(y - 1) * w + x, b = a + w;
        out[x] = between(k, a, b, northBelow[x], southAbove[x], false);
    }
}

HOT void fluxesX(const Work& k, int y, const Side* west, const Side* east, Flux* out)
{
    const std::size_t w = k.w(), row = std::size_t(y) * w;
    for (std::size_t x = 1; x < w; ++x)
        out[x] = between(k, row + x - 1, row + x, east[x - 1], west[x], true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out[0] = k.data(row) ? edgeFlux(k, k.edge[BoundaryConditions::West], west[0],
                                    w > 1 && k.data(row + 1) ? k.z[row + 1] : nan, k.dx, true, false)
                         : Flux();
    out[w] = k.data(row + w - 1)
        ? edgeFlux(k, k.edge[BoundaryConditions::East], east[w - 1],
                   w > 1 && k.data(row + w - 2) ? k.z[row + w - 2] : nan, k.dx, true, true)
        : Flux();
}

// What crossed the edges in row y this stage, in depth-metres over cells.
HOT void edgeTotals(const Work& k, int y, const Flux* xf, const Flux* below, const Flux* above)
{
    const std::size_t w = k.w();
    double in = 0.0, out = 0.0;
    const auto add = [&](double volume) { (volume > 0.0 ? in : out) += std::fabs(volume); };
    add(xf[0].mass * k.lx);
    add(-xf[w].mass * k.lx);
    if (y == 0)
        for (std::size_t x = 0; x < w; ++x)
            add(below[x].mass * k.ly);
    if (y == k.height - 1)
        for (std::size_t x = 0; x < w; ++x)
            add(-above[x].mass * k.ly);
    k.rowIn[y] += in * k.weight;
    k.rowOut[y] += out * k.weight;
}

// Friction taken implicitly, and no motion in water too thin to carry it.
HOT void settle(const Work& k, double& h, double& hu, double& hv)
{
    if (!(h > k.dry)) {
        h = std::max(h, 0.0);
        hu = hv = 0.0;
        return;
    }
    const double u = hu / h, v = hv / h;
    const double speed = std::sqrt(u * u + v * v);
    const double factor = 1.0 + k.dt * k.friction * speed / (h * std::cbrt(h));
    hu /= factor;
    hv /= factor;
}

HOT void updateRow(const Work& k, int y, const Rows& r, const Side* south, const Side* north)
{
    const std::size_t w = k.w();
    for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(y) * w + x;
        const Flux& fw = r.xf[x];
        const Flux& fe = r.xf[x + 1];
        const Flux& fs = r.below[x];
        const Flux& fn = r.above[x];
        double h = k.h[i] - (k.lx * (fe.mass - fw.mass) + k.ly * (fn.mass - fs.mass));
        double hu = 0.0, hv = 0.0;
        if (k.data(i)) {
            const Side& sw = r.west[x];
            const Side& se = r.east[x];
            const double bedX = 0.5 * k.g * (sw.h + se.h) * (sw.z - se.z);
            const double bedY = 0.5 * k.g * (south[x].h + north[x].h) * (south[x].z - north[x].z);
            hu = k.hu[i] - (k.lx * ((fe.low - fw.high) - bedX) + k.ly * (fn.along - fs.along));
            hv = k.hv[i] - (k.ly * ((fn.low - fs.high) - bedY) + k.lx * (fe.along - fw.along));
            settle(k, h, hu, hv);
        } else {
            h = std::max(h, 0.0);
        }
        if (k.h0) {
            h = 0.5 * (k.h0[i] + h);
            hu = 0.5 * (k.hu0[i] + hu);
            hv = 0.5 * (k.hv0[i] + hv);
            if (!(h > k.dry))
                hu = hv = 0.0;
        }
        k.ho[i] = h;
        k.huo[i] = hu;
        k.hvo[i] = hv;
    }
}

void block(const Work& k, int y0, int y1, double* mine)
{
    const std::size_t w = k.w();
    Side* sides = reinterpret_cast<Side*>(mine);
    Rows r;
    r.southOf[0] = sides;
    r.northOf[0] = sides + w;
    r.southOf[1] = sides + 2 * w;
    r.northOf[1] = sides + 3 * w;
    r.west = sides + 4 * w;
    r.east = sides + 5 * w;
    Flux* fluxes = reinterpret_cast<Flux*>(sides + 6 * w);
    r.xf = fluxes;
    r.below = fluxes + (w + 1);
    r.above = fluxes + (w + 1) + w;

    int cur = 0;
    statesY(k, y0, r.southOf[cur], r.northOf[cur]);
    if (y0 > 0) {
        Side* south = r.southOf[1 - cur];
        Side* north = r.northOf[1 - cur];
        statesY(k, y0 - 1, south, north);
        fluxesY(k, y0, north, r.southOf[cur], r.below);
    } else {
        fluxesY(k, 0, nullptr, r.southOf[cur], r.below);
    }
    for (int y = y0; y < y1; ++y) {
        const int next = 1 - cur;
        if (y + 1 < k.height) {
            statesY(k, y + 1, r.southOf[next], r.northOf[next]);
            fluxesY(k, y + 1, r.northOf[cur], r.southOf[next], r.above);
        } else {
            fluxesY(k, k.height, r.northOf[cur], nullptr, r.above);
        }
        const std::size_t row = std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x)
            rebuild(k, row + x, 1, x > 0, x + 1 < w, r.west[x], r.east[x]);
        fluxesX(k, y, r.west, r.east, r.xf);
        edgeTotals(k, y, r.xf, r.below, r.above);
        updateRow(k, y, r, r.southOf[cur], r.northOf[cur]);
        std::swap(r.below, r.above);
        cur = next;
    }
}

EdgeState edgeState(const BoundaryConditions::EdgeCondition& from, double t)
{
    EdgeState to;
    to.kind = from.kind;
    if (from.kind == Kind::Free) {
        to.bedSlope = from.series.times.empty();
        to.slope = from.series.at(t);
    } else if (from.kind == Kind::Level) {
        to.level = from.series.at(t);
    }
    return to;
}

// Scratch doubles per thread for rows of width w: six rows of sides and
// three of fluxes.
std::size_t scratchFor(std::size_t w)
{
    return 6 * w * (sizeof(Side) / sizeof(double)) + (3 * w + 1) * (sizeof(Flux) / sizeof(double));
}

} // namespace

ShallowWaterModel::ShallowWaterModel(ShallowWaterSettings settings) : settings(settings)
{
}

void ShallowWaterModel::configure(const ModelSettings& s)
{
    settings = s.shallowWater;
}

void ShallowWaterModel::setBoundaries(const BoundaryConditions& conditions)
{
    boundaries = conditions;
}

void ShallowWaterModel::reset(const TerrainGrid& grid)
{
    width = std::max(grid.width, 0);
    height = std::max(grid.height, 0);
    const std::size_t w = std::size_t(width), h = std::size_t(height), n = w * h;
    hu.assign(n, 0.0);
    hv.assign(n, 0.0);
    h1.assign(n, 0.0);
    hu1.assign(n, 0.0);
    hv1.assign(n, 0.0);
    u.assign(n, 0.0);
    v.assign(n, 0.0);
    topSpeed.assign(n, 0.0f);
    topX.assign(n, 0.0f);
    topY.assign(n, 0.0f);
    rowIn.assign(h, 0.0);
    rowOut.assign(h, 0.0);
    rowEvaporation.assign(h, 0.0);
    dataCells = 0;
    for (std::size_t i = 0; i < n; ++i)
        dataCells += grid.isNoData(i) ? 0 : 1;
    for (int e = 0; e < 4; ++e) {
        edgeDataCells[e] = 0;
        edgeLowest[e] = std::numeric_limits<double>::infinity();
    }
    const auto count = [&](int e, std::size_t cell) {
        if (grid.isNoData(cell))
            return;
        ++edgeDataCells[e];
        edgeLowest[e] = std::min(edgeLowest[e], grid.altitude[cell]);
    };
    for (std::size_t x = 0; x < w && h > 0; ++x) {
        count(BoundaryConditions::South, x);
        count(BoundaryConditions::North, x + (h - 1) * w);
    }
    for (std::size_t y = 0; y < h && w > 0; ++y) {
        count(BoundaryConditions::West, y * w);
        count(BoundaryConditions::East, y * w + w - 1);
    }
    time = 0.0;
}

// The Courant condition of the two-dimensional scheme: each cell's fastest
// waves along x and y, taken together; a cell beside a dry one counts the
// front that runs into it at twice the wave speed, a level edge the water
// standing outside it, a free edge its outflow.
double ShallowWaterModel::timeStep(const TerrainGrid& grid, double limit) const
{
    const std::size_t w = std::size_t(width), n = w * std::size_t(height);
    const double g = settings.gravity, dry = settings.dryDepth;
    const double dx = grid.cellSizeX, dy = grid.cellSizeY;
    const double* h = grid.water.data();
    const std::uint8_t* nd = grid.noData.empty() ? nullptr : grid.noData.data();
    const auto dryAt = [&](std::size_t j) { return (nd && nd[j]) || !(h[j] > dry); };
    double fastest = 0.0;
#pragma omp parallel for schedule(static) reduction(max : fastest) if (n >= fewestParallelCells)
    for (std::size_t i = 0; i < n; ++i) {
        if (!(h[i] > dry) || (nd && nd[i]))
            continue;
        const std::size_t x = i % w, y = i / w;
        const double c = std::sqrt(g * h[i]);
        const bool frontX = (x > 0 && dryAt(i - 1)) || (x + 1 < w && dryAt(i + 1));
        const bool frontY = (y > 0 && dryAt(i - w)) || (y + 1 < std::size_t(height) && dryAt(i + w));
        const double ax = std::fabs(u[i]) + (frontX ? 2.0 * c : c);
        const double ay = std::fabs(v[i]) + (frontY ? 2.0 * c : c);
        fastest = std::max(fastest, ax / dx + ay / dy);
    }
    for (int e = 0; e < 4; ++e) {
        const BoundaryConditions::EdgeCondition& edge = boundaries.edges[e];
        if (edgeDataCells[e] == 0)
            continue;
        const bool across = e == BoundaryConditions::North || e == BoundaryConditions::South;
        const double d = across ? dy : dx;
        if (edge.kind == Kind::Level) {
            const double depth = std::max(edge.series.at(time), edge.series.at(time + limit)) - edgeLowest[e];
            if (depth > 0.0)
                fastest = std::max(fastest, 2.0 * std::sqrt(g * depth) / d);
        }
    }
    double dt = limit;
    if (fastest > 0.0)
        dt = std::min(dt, settings.cfl / fastest);
    return dt;
}

void ShallowWaterModel::takeVelocities(const double* h, const double* hus, const double* hvs)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const double dry = settings.dryDepth;
#pragma omp parallel for schedule(static) if (n >= fewestParallelCells)
    for (std::size_t i = 0; i < n; ++i) {
        const bool wet = h[i] > dry;
        u[i] = wet ? hus[i] / h[i] : 0.0;
        v[i] = wet ? hvs[i] / h[i] : 0.0;
    }
}

void ShallowWaterModel::runStage(const TerrainGrid& grid, const double* h, const double* hus,
                                 const double* hvs, double* ho, double* huo, double* hvo,
                                 const double* h0, const double* hu0, const double* hv0, double dt,
                                 double weight)
{
    const std::size_t w = std::size_t(width), n = w * std::size_t(height);
    const double dry = settings.dryDepth;
    Work k;
    k.width = width;
    k.height = height;
    k.z = grid.altitude.data();
    k.h = h;
    k.hu = hus;
    k.hv = hvs;
    k.u = u.data();
    k.v = v.data();
    k.noData = grid.noData.empty() ? nullptr : grid.noData.data();
    k.ho = ho;
    k.huo = huo;
    k.hvo = hvo;
    k.h0 = h0;
    k.hu0 = hu0;
    k.hv0 = hv0;
    k.g = settings.gravity;
    k.dt = dt;
    k.dx = grid.cellSizeX;
    k.dy = grid.cellSizeY;
    k.lx = dt / k.dx;
    k.ly = dt / k.dy;
    k.manning = settings.manning;
    k.friction = settings.gravity * settings.manning * settings.manning;
    k.dry = dry;
    k.secondOrder = settings.order >= 2;
    k.weight = weight;
    for (int e = 0; e < 4; ++e)
        k.edge[e] = edgeState(boundaries.edges[e], time);
    k.rowIn = rowIn.data();
    k.rowOut = rowOut.data();

    const int threads = n >= fewestParallelCells ? std::max(omp_get_max_threads(), 1) : 1;
    const int blockRows = std::max(16, (height + 4 * threads - 1) / (4 * threads));
    const int blocks = (height + blockRows - 1) / blockRows;
    const std::size_t each = scratchFor(w);
    if (scratch.size() < std::size_t(threads) * each)
        scratch.assign(std::size_t(threads) * each, 0.0);
#pragma omp parallel num_threads(threads)
    {
        double* mine = scratch.data() + std::size_t(omp_get_thread_num()) * each;
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < blocks; ++b)
            block(k, b * blockRows, std::min(height, (b + 1) * blockRows), mine);
    }
}

// Rain and evaporation on every cell with data (evaporation from standing
// water only), then the point and edge discharges, a withdrawal taking at
// most the water there is.
void ShallowWaterModel::addSources(TerrainGrid& grid, double rate, double dt)
{
    const std::size_t w = std::size_t(width);
    const double rain = std::max(rate, 0.0) * 1e-3 / 3600.0 * dt;
    const double evaporation = std::max(-rate, 0.0) * 1e-3 / 3600.0 * dt;
    double* water = grid.water.data();
    const std::uint8_t* nd = grid.noData.empty() ? nullptr : grid.noData.data();
#pragma omp parallel for schedule(static) if (w * std::size_t(height) >= fewestParallelCells)
    for (int y = 0; y < height; ++y) {
        double removed = 0.0;
        double* row = water + std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            if (nd && nd[std::size_t(y) * w + x])
                continue;
            const double wet = row[x] + rain;
            const double taken = std::min(wet, evaporation);
            row[x] = wet - taken;
            removed += taken;
        }
        rowEvaporation[std::size_t(y)] = removed;
    }
    for (std::size_t s = 0; s < sourceCells.size(); ++s) {
        const std::size_t cell = sourceCells[s];
        double& h = water[cell];
        const double add = sourceRates[s] * dt;
        const std::size_t y = cell / w;
        if (add >= 0.0) {
            h += add;
            rowIn[y] += add;
        } else {
            const double taken = std::min(h, -add);
            h -= taken;
            rowOut[y] += taken;
        }
    }
}

void ShallowWaterModel::trackSpeeds(const TerrainGrid& grid)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const double* h = grid.water.data();
    const double deep = std::max(settings.speedDepth, settings.dryDepth);
#pragma omp parallel for schedule(static) if (n >= fewestParallelCells)
    for (std::size_t i = 0; i < n; ++i) {
        if (!(h[i] > deep))
            continue;
        const double ux = hu[i] / h[i], uy = hv[i] / h[i];
        const float speed = float(std::sqrt(ux * ux + uy * uy));
        if (speed > topSpeed[i]) {
            topSpeed[i] = speed;
            topX[i] = float(ux);
            topY[i] = float(uy);
        }
    }
}

StepResult ShallowWaterModel::step(TerrainGrid& grid, const Forcing& forcing, double maxDt)
{
    StepResult result;
    result.changed = true;
    if (!(maxDt > 0.0) || grid.width <= 0 || grid.height <= 0)
        return result;
    if (grid.width != width || grid.height != height)
        reset(grid);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    takeVelocities(grid.water.data(), hu.data(), hv.data());
    const double dt = timeStep(grid, std::min(maxDt, settings.maxTimeStep));
    if (!(dt > 0.0))
        return result;

    // Point, line and edge discharges, spread over their cells, as depth rates.
    const double area = grid.cellSizeX * grid.cellSizeY;
    const double middle = time + 0.5 * dt;
    sourceCells.clear();
    sourceRates.clear();
    for (const BoundaryConditions::Source& source : boundaries.sources) {
        if (source.cells.empty())
            continue;
        const double rate = source.discharge.at(middle) / double(source.cells.size()) / area;
        for (std::size_t cell : source.cells)
            if (cell < n) {
                sourceCells.push_back(cell);
                sourceRates.push_back(rate);
            }
    }
    const std::size_t w = std::size_t(width), hgt = std::size_t(height);
    for (int e = 0; e < 4; ++e) {
        const BoundaryConditions::EdgeCondition& edge = boundaries.edges[e];
        if (edge.kind != Kind::Discharge || edgeDataCells[e] == 0)
            continue;
        const double rate = edge.series.at(middle) / double(edgeDataCells[e]) / area;
        const bool across = e == BoundaryConditions::North || e == BoundaryConditions::South;
        for (std::size_t k = 0; k < (across ? w : hgt); ++k) {
            const std::size_t cell = e == BoundaryConditions::South ? k
                : e == BoundaryConditions::North ? (hgt - 1) * w + k
                : e == BoundaryConditions::West ? k * w : k * w + w - 1;
            if (!grid.isNoData(cell)) {
                sourceCells.push_back(cell);
                sourceRates.push_back(rate);
            }
        }
    }

    std::fill(rowIn.begin(), rowIn.end(), 0.0);
    std::fill(rowOut.begin(), rowOut.end(), 0.0);
    double* h = grid.water.data();
    if (settings.order >= 2) {
        runStage(grid, h, hu.data(), hv.data(), h1.data(), hu1.data(), hv1.data(), nullptr,
                 nullptr, nullptr, dt, 0.5);
        takeVelocities(h1.data(), hu1.data(), hv1.data());
        runStage(grid, h1.data(), hu1.data(), hv1.data(), h, hu.data(), hv.data(), h, hu.data(),
                 hv.data(), dt, 0.5);
    } else {
        runStage(grid, h, hu.data(), hv.data(), h1.data(), hu1.data(), hv1.data(), nullptr,
                 nullptr, nullptr, dt, 1.0);
        grid.water.swap(h1);
        hu.swap(hu1);
        hv.swap(hv1);
    }
    const double rate = forcing.rateAt(time);
    addSources(grid, rate, dt);
    trackSpeeds(grid);

    double in = 0.0, out = 0.0, evaporated = 0.0;
    for (std::size_t y = 0; y < hgt; ++y) {
        in += rowIn[y];
        out += rowOut[y];
        evaporated += rowEvaporation[y];
    }
    result.dt = dt;
    result.volumes.rain = std::max(rate, 0.0) * 1e-3 / 3600.0 * dt * double(dataCells);
    result.volumes.evaporation = evaporated;
    result.volumes.inflow = in;
    result.volumes.outflow = out;
    time += dt;
    return result;
}

std::vector<double> ShallowWaterModel::maxSpeeds() const
{
    return std::vector<double>(topSpeed.begin(), topSpeed.end());
}

void ShallowWaterModel::maxVelocities(std::vector<double>& east, std::vector<double>& north) const
{
    east.assign(topX.begin(), topX.end());
    north.assign(topY.begin(), topY.end());
}

double ShallowWaterModel::dischargeX(std::size_t cell) const
{
    return hu[cell];
}

double ShallowWaterModel::dischargeY(std::size_t cell) const
{
    return hv[cell];
}

void ShallowWaterModel::setDischarge(std::size_t cell, double east, double north)
{
    hu[cell] = east;
    hv[cell] = north;
}
