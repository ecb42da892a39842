#include "simulation/inertialmodel.h"

#include "terrain/terraingrid.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// How a step stays bit-identical across thread counts and mirror images.
//
// A step has two phases, each over blocks of rows, with a barrier between.
// The first computes every face discharge from the state at the start of
// the step and then each cell's outflow scale from its four new faces; the
// y faces on the north side of a block's last row belong to the next block,
// so the block computes them a second time into a spare row (the same
// operations on the same numbers, so the same bits). The second phase
// scales the faces, moves the water and stores the scaled discharges for the
// next step. Every cell's numbers come from its own neighbourhood only, and
// the totals are summed per row, then row after row, so no result depends on
// how rows are shared out.
//
// A face's discharge is computed from its two cells in a fixed left-right
// (south-north) roles; exchanging the cells negates every difference and so
// negates the discharge exactly (a - b == -(b - a) in floating point). The
// sums over a cell's faces pair opposite faces first, (west, east) and
// (south, north), and add the pairs, so a mirror image adds the same
// numbers, commuted, which rounds the same.

namespace {

// v^(1/3) for v > 0, from a guess good to a few per cent through two of
// Halley's iterations (each triples the correct digits): within 1e-14 of
// std::cbrt, and several times faster.
inline double cubeRoot(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = bits / 3 + 0x2A9F7893782DA1CEull;
    double y;
    std::memcpy(&y, &bits, sizeof y);
    for (int k = 0; k < 2; ++k) {
        const double y3 = y * y * y;
        y = y * (y3 + v + v) / (y3 + y3 + v);
    }
    return y;
}

// The new discharge (m2/s, positive from a to b) through the face between
// cells a and b: q0 is the (weighted) last discharge, qf the last discharge
// of this face for the friction term; gdtd is g dt / (distance between the
// centres), friction is g dt n^2. Nothing moves where the water above the
// higher bed is no deeper than thr.
inline double faceFlow(double q0, double qf, double za, double ha, double zb, double hb, double gdtd,
                       double friction, double thr)
{
    const double ea = za + ha;
    const double eb = zb + hb;
    const double hf = std::max(ea, eb) - std::max(za, zb);
    const double hs = std::max(hf, thr);
    const double q = (q0 - gdtd * hf * (eb - ea)) / (1.0 + friction * std::fabs(qf) / (hs * hs * cubeRoot(hs)));
    return hf > thr ? q : 0.0;
}

// Scaled discharge through a face whose upstream cell is the lower one
// (sLow) for q > 0 and the upper one (sHigh) otherwise.
inline double scaled(double q, double sLow, double sHigh)
{
    return q * (q > 0.0 ? sLow : sHigh);
}

} // namespace

// One edge's condition as a step applies it.
struct InertialModel::EdgeState {
    BoundaryConditions::Kind kind = BoundaryConditions::Kind::Closed;
    double level = 0.0;     // m, water-surface elevation
    double slope = 0.0;     // free outflow: the given slope, or 0 to use the bed's
    bool bedSlope = true;
    double discharge = 0.0; // m2/s into the terrain per data cell on the edge
};

// The constants of one step.
struct InertialModel::Step {
    double dt = 0.0;
    double gdtdx = 0.0, gdtdy = 0.0; // g dt / dx, g dt / dy
    double gdt = 0.0;
    double friction = 0.0;           // g dt n^2
    double thr = 0.0;
    double ownWeight = 1.0, sideWeight = 0.0; // theta, (1 - theta) / 2
    bool weighted = false;
    bool noData = false;
    double dx = 1.0, dy = 1.0, area = 1.0;
    double rain = 0.0, evaporation = 0.0; // m over the step
    int blockRows = 1;
    int blocks = 1;
    EdgeState edge[4];
};

namespace {

// Discharge (m2/s, positive into the terrain) through an edge face of a cell
// with bed zc and depth hc; q0 the face's last discharge, positive inwards;
// zInner the bed of the next cell inwards (for the free outflow's slope);
// gdtd is g dt over the cell size across the edge.
template <typename Edge, typename Step>
double edgeInflow(const Edge& e, const Step& s, double q0, double zc, double hc, double zInner, double d,
                  double gdtd)
{
    using Kind = BoundaryConditions::Kind;
    switch (e.kind) {
    case Kind::Closed:
        return 0.0;
    case Kind::Discharge:
        return e.discharge;
    case Kind::Free: {
        const double slope = e.bedSlope ? (zInner - zc) / d : e.slope;
        if (!(slope > 0.0) || !(hc > s.thr))
            return 0.0;
        const double out = (s.gdt * hc * slope - q0) / (1.0 + s.friction * std::fabs(q0) / (hc * hc * cubeRoot(hc)));
        return out > 0.0 ? -out : 0.0;
    }
    case Kind::Level: {
        const double eta = zc + hc;
        const double hf = std::max(e.level, eta) - zc;
        if (!(hf > s.thr))
            return 0.0;
        // The level stands at the edge, half a cell from the centre.
        return (q0 - 2.0 * gdtd * hf * (eta - e.level)) / (1.0 + s.friction * std::fabs(q0) / (hf * hf * cubeRoot(hf)));
    }
    }
    return 0.0;
}

} // namespace

InertialModel::InertialModel(InertialSettings settings)
    : settings(settings),
      time(0.0),
      rainVolume(0.0),
      evaporationVolume(0.0),
      inflowVolume(0.0),
      outflowVolume(0.0),
      parallelCells(65536),
      width(0),
      height(0),
      dataCells(0),
      edgeDataCells{0, 0, 0, 0}
{
}

void InertialModel::reset(const TerrainGrid& grid)
{
    width = std::max(grid.width, 0);
    height = std::max(grid.height, 0);
    const std::size_t w = std::size_t(width), h = std::size_t(height);
    qx.assign((w + 1) * h, 0.0);
    newX.assign((w + 1) * h, 0.0);
    qy.assign(w * (h + 1), 0.0);
    newY.assign(w * (h + 1), 0.0);
    outflowScale.assign(w * h, 1.0);
    speedSquared.assign(w * h, 0.0f);
    rowInflow.assign(h, 0.0);
    rowOutflow.assign(h, 0.0);
    rowEvaporation.assign(h, 0.0);
    dataCells = 0;
    for (std::size_t i = 0; i < w * h; ++i)
        dataCells += grid.isNoData(i) ? 0 : 1;
    for (int& n : edgeDataCells)
        n = 0;
    for (int x = 0; x < width; ++x) {
        edgeDataCells[BoundaryConditions::South] += grid.isNoData(std::size_t(x)) ? 0 : 1;
        edgeDataCells[BoundaryConditions::North] += grid.isNoData(std::size_t(x) + (h - 1) * w) ? 0 : 1;
    }
    for (int y = 0; y < height; ++y) {
        edgeDataCells[BoundaryConditions::West] += grid.isNoData(std::size_t(y) * w) ? 0 : 1;
        edgeDataCells[BoundaryConditions::East] += grid.isNoData(std::size_t(y) * w + w - 1) ? 0 : 1;
    }
    time = 0.0;
    rainVolume = evaporationVolume = inflowVolume = outflowVolume = 0.0;
}

double InertialModel::deepest(const TerrainGrid& grid, double horizon) const
{
    const double* water = grid.water.data();
    const std::size_t n = std::size_t(width) * std::size_t(height);
    double most = 0.0;
    // A maximum does not depend on the order it is taken in.
#pragma omp parallel for schedule(static) reduction(max : most) if (n >= parallelCells)
    for (std::size_t i = 0; i < n; ++i)
        most = std::max(most, water[i]);
    // A level edge is as deep as its level above its lowest cell, now or by the end of the step.
    for (int e = 0; e < 4; ++e) {
        const BoundaryConditions::EdgeCondition& edge = boundaries.edges[e];
        if (edge.kind != BoundaryConditions::Kind::Level || edgeDataCells[e] == 0)
            continue;
        double lowest = std::numeric_limits<double>::infinity();
        const bool horizontal = e == BoundaryConditions::North || e == BoundaryConditions::South;
        const int count = horizontal ? width : height;
        for (int k = 0; k < count; ++k) {
            std::size_t cell = 0;
            if (horizontal)
                cell = std::size_t(k) + (e == BoundaryConditions::North ? std::size_t(height - 1) * std::size_t(width) : 0);
            else
                cell = std::size_t(k) * std::size_t(width) + (e == BoundaryConditions::East ? std::size_t(width - 1) : 0);
            if (!grid.isNoData(cell))
                lowest = std::min(lowest, grid.altitude[cell]);
        }
        const double level = std::max(edge.series.at(time), edge.series.at(time + horizon));
        most = std::max(most, level - lowest);
    }
    return most;
}

void InertialModel::prepareStep(const TerrainGrid& grid, double dt, Step& s)
{
    const InertialSettings& c = settings;
    const double g = c.gravity;
    s.dt = dt;
    s.dx = c.cellSizeX;
    s.dy = c.cellSizeY;
    s.area = s.dx * s.dy;
    s.gdt = g * dt;
    s.gdtdx = g * dt / s.dx;
    s.gdtdy = g * dt / s.dy;
    s.friction = g * dt * c.manning * c.manning;
    // A threshold of 0 would let faces divide by a vanishing depth.
    s.thr = std::max(c.depthThreshold, 1e-9);
    s.weighted = c.theta < 1.0;
    s.ownWeight = s.weighted ? c.theta : 1.0;
    s.sideWeight = s.weighted ? (1.0 - c.theta) * 0.5 : 0.0;
    s.noData = !grid.noData.empty();
    s.rain = std::max(c.rainMmPerHour, 0.0) * 1e-3 / 3600.0 * dt;
    s.evaporation = std::max(c.evaporationMmPerHour, 0.0) * 1e-3 / 3600.0 * dt;

    // Series are taken at the middle of the step: exact for the volume of a
    // discharge that varies linearly over it.
    const double middle = time + 0.5 * dt;
    for (int e = 0; e < 4; ++e) {
        const BoundaryConditions::EdgeCondition& from = boundaries.edges[e];
        EdgeState& to = s.edge[e];
        to = EdgeState();
        to.kind = from.kind;
        const bool horizontal = e == BoundaryConditions::North || e == BoundaryConditions::South;
        const double cellWidth = horizontal ? s.dx : s.dy;
        switch (from.kind) {
        case BoundaryConditions::Kind::Closed:
            break;
        case BoundaryConditions::Kind::Free:
            to.bedSlope = from.series.times.empty();
            to.slope = from.series.at(middle);
            break;
        case BoundaryConditions::Kind::Level:
            to.level = from.series.at(middle);
            break;
        case BoundaryConditions::Kind::Discharge:
            if (edgeDataCells[e] > 0)
                to.discharge = from.series.at(middle) / (double(edgeDataCells[e]) * cellWidth);
            break;
        }
    }

    sourceCells.clear();
    const std::size_t cells = std::size_t(width) * std::size_t(height);
    for (const BoundaryConditions::Source& source : boundaries.sources) {
        if (source.cells.empty())
            continue;
        const double rate = source.discharge.at(middle) / double(source.cells.size()) / s.area;
        for (std::size_t cell : source.cells)
            if (cell < cells)
                sourceCells.push_back({cell, rate});
    }
    // Sources on one cell keep their order in the file.
    std::stable_sort(sourceCells.begin(), sourceCells.end(),
                     [](const SourceCell& a, const SourceCell& b) { return a.cell < b.cell; });
}

double InertialModel::step(TerrainGrid& grid, double maxDt)
{
    if (!(maxDt > 0.0) || grid.width <= 0 || grid.height <= 0)
        return 0.0;
    if (grid.width != width || grid.height != height)
        reset(grid);
    const std::size_t cells = std::size_t(width) * std::size_t(height);
    const int threads = cells >= parallelCells ? std::max(omp_get_max_threads(), 1) : 1;

    const double horizon = std::min(maxDt, settings.maxTimeStep);
    const double h = deepest(grid, horizon);
    const double cellSize = std::min(settings.cellSizeX, settings.cellSizeY);
    double dt = horizon;
    if (h > 0.0)
        dt = std::min(dt, settings.alpha * cellSize / std::sqrt(settings.gravity * h));
    if (!(dt > 0.0))
        return 0.0;

    Step s;
    prepareStep(grid, dt, s);
    // Blocks are handed to whichever thread is free, so one slowed down by
    // other work does not hold up the step; each recomputes one row of faces.
    s.blockRows = std::max(16, (height + 4 * threads - 1) / (4 * threads));
    s.blocks = (height + s.blockRows - 1) / s.blockRows;
    if (spareRows.size() < std::size_t(threads) * std::size_t(width))
        spareRows.assign(std::size_t(threads) * std::size_t(width), 0.0);

#pragma omp parallel num_threads(threads)
    {
        double* spare = spareRows.data() + std::size_t(omp_get_thread_num()) * std::size_t(width);
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < s.blocks; ++b) {
            const int y0 = b * s.blockRows;
            faceBlock(grid, s, y0, std::min(y0 + s.blockRows, height), spare);
        }
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < s.blocks; ++b) {
            const int y0 = b * s.blockRows;
            const int y1 = std::min(y0 + s.blockRows, height);
            for (int y = y0; y < y1; ++y)
                depthRow(grid, s, y);
        }
    }

    double evaporated = 0.0, inflow = 0.0, outflow = 0.0;
    for (int y = 0; y < height; ++y) {
        evaporated += rowEvaporation[std::size_t(y)];
        inflow += rowInflow[std::size_t(y)];
        outflow += rowOutflow[std::size_t(y)];
    }
    evaporationVolume += evaporated;
    inflowVolume += inflow;
    outflowVolume += outflow;
    rainVolume += s.rain * s.area * double(dataCells);
    time += dt;
    return dt;
}

void InertialModel::advance(TerrainGrid& grid, double seconds)
{
    double elapsed = 0.0;
    while (elapsed < seconds) {
        const double left = seconds - elapsed;
        const double dt = step(grid, left);
        if (!(dt > 0.0) || dt >= left)
            break;
        elapsed += dt;
    }
}

void InertialModel::faceBlock(const TerrainGrid& grid, const Step& s, int y0, int y1, double* spare)
{
    const std::size_t w = std::size_t(width);
    for (int y = y0; y < y1; ++y) {
        faceRowX(grid, s, y);
        faceRowY(grid, s, y, newY.data() + std::size_t(y) * w);
        if (y > y0)
            scaleRow(grid, s, y - 1, newY.data() + std::size_t(y - 1) * w, newY.data() + std::size_t(y) * w);
    }
    // The last row's north faces: the north edge, or the next block's first faces.
    double* north = y1 == height ? newY.data() + std::size_t(y1) * w : spare;
    faceRowY(grid, s, y1, north);
    scaleRow(grid, s, y1 - 1, newY.data() + std::size_t(y1 - 1) * w, north);
}

namespace {

// The x faces inside one row; cells without data are dry and as high as
// the cell across the face.
template <bool weighted, bool noData>
void interiorX(const double* z, const double* h, const std::uint8_t* nd, const double* q, double* out, int w,
               double own, double side, double gdtd, double friction, double thr)
{
    for (int i = 1; i < w; ++i) {
        double za = z[i - 1], ha = h[i - 1], zb = z[i], hb = h[i];
        if (noData) {
            if (nd[i - 1]) {
                za = zb;
                ha = 0.0;
            }
            if (nd[i]) {
                zb = za;
                hb = 0.0;
            }
        }
        const double q0 = weighted ? own * q[i] + side * (q[i - 1] + q[i + 1]) : q[i];
        out[i] = faceFlow(q0, q[i], za, ha, zb, hb, gdtd, friction, thr);
    }
}

// The y faces between a row (south) and the row above it (north); qs and
// qn are the last discharges of the faces one row below and above.
template <bool weighted, bool noData>
void interiorY(const double* zs, const double* hs, const double* zn, const double* hn, const std::uint8_t* nds,
               const std::uint8_t* ndn, const double* qs, const double* q, const double* qn, double* out, int w,
               double own, double side, double gdtd, double friction, double thr)
{
    for (int x = 0; x < w; ++x) {
        double za = zs[x], ha = hs[x], zb = zn[x], hb = hn[x];
        if (noData) {
            if (nds[x]) {
                za = zb;
                ha = 0.0;
            }
            if (ndn[x]) {
                zb = za;
                hb = 0.0;
            }
        }
        const double q0 = weighted ? own * q[x] + side * (qs[x] + qn[x]) : q[x];
        out[x] = faceFlow(q0, q[x], za, ha, zb, hb, gdtd, friction, thr);
    }
}

} // namespace

void InertialModel::faceRowX(const TerrainGrid& grid, const Step& s, int y)
{
    const std::size_t w = std::size_t(width);
    const std::size_t row = std::size_t(y) * w;
    const double* z = grid.altitude.data() + row;
    const double* h = grid.water.data() + row;
    const std::uint8_t* nd = s.noData ? grid.noData.data() + row : nullptr;
    const double* q = qx.data() + std::size_t(y) * (w + 1);
    double* out = newX.data() + std::size_t(y) * (w + 1);
    const int n = width;
    if (s.weighted) {
        if (s.noData)
            interiorX<true, true>(z, h, nd, q, out, n, s.ownWeight, s.sideWeight, s.gdtdx, s.friction, s.thr);
        else
            interiorX<true, false>(z, h, nd, q, out, n, s.ownWeight, s.sideWeight, s.gdtdx, s.friction, s.thr);
    } else {
        if (s.noData)
            interiorX<false, true>(z, h, nd, q, out, n, 1.0, 0.0, s.gdtdx, s.friction, s.thr);
        else
            interiorX<false, false>(z, h, nd, q, out, n, 1.0, 0.0, s.gdtdx, s.friction, s.thr);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // West edge: inwards is +x; east edge: inwards is -x.
    const bool westData = !(nd && nd[0]);
    const bool eastData = !(nd && nd[w - 1]);
    out[0] = westData ? edgeInflow(s.edge[BoundaryConditions::West], s, q[0], z[0], h[0], w > 1 ? z[1] : nan,
                                   s.dx, s.gdtdx)
                      : 0.0;
    out[w] = eastData ? -edgeInflow(s.edge[BoundaryConditions::East], s, -q[w], z[w - 1], h[w - 1],
                                    w > 1 ? z[w - 2] : nan, s.dx, s.gdtdx)
                      : 0.0;
}

void InertialModel::faceRowY(const TerrainGrid& grid, const Step& s, int j, double* out)
{
    const std::size_t w = std::size_t(width);
    const double* z = grid.altitude.data();
    const double* h = grid.water.data();
    const std::uint8_t* nd = s.noData ? grid.noData.data() : nullptr;
    const double* q = qy.data() + std::size_t(j) * w;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (j == 0 || j == height) {
        // South edge: inwards is +y; north edge: inwards is -y.
        const bool south = j == 0;
        const EdgeState& e = s.edge[south ? BoundaryConditions::South : BoundaryConditions::North];
        const std::size_t row = south ? 0 : std::size_t(height - 1) * w;
        const std::size_t inner = south ? row + w : row - w;
        const double sign = south ? 1.0 : -1.0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t c = row + x;
            if (e.kind == BoundaryConditions::Kind::Closed || (nd && nd[c])) {
                out[x] = 0.0;
                continue;
            }
            const double zInner = height > 1 ? z[inner + x] : nan;
            out[x] = sign * edgeInflow(e, s, sign * q[x], z[c], h[c], zInner, s.dy, s.gdtdy);
        }
        return;
    }
    const std::size_t south = std::size_t(j - 1) * w, north = std::size_t(j) * w;
    const double* qs = q - w;
    const double* qn = q + w;
    const std::uint8_t* nds = nd ? nd + south : nullptr;
    const std::uint8_t* ndn = nd ? nd + north : nullptr;
    const int n = width;
    if (s.weighted) {
        if (s.noData)
            interiorY<true, true>(z + south, h + south, z + north, h + north, nds, ndn, qs, q, qn, out, n,
                                  s.ownWeight, s.sideWeight, s.gdtdy, s.friction, s.thr);
        else
            interiorY<true, false>(z + south, h + south, z + north, h + north, nds, ndn, qs, q, qn, out, n,
                                   s.ownWeight, s.sideWeight, s.gdtdy, s.friction, s.thr);
    } else {
        if (s.noData)
            interiorY<false, true>(z + south, h + south, z + north, h + north, nds, ndn, qs, q, qn, out, n, 1.0,
                                   0.0, s.gdtdy, s.friction, s.thr);
        else
            interiorY<false, false>(z + south, h + south, z + north, h + north, nds, ndn, qs, q, qn, out, n, 1.0,
                                    0.0, s.gdtdy, s.friction, s.thr);
    }
}

void InertialModel::scaleRow(const TerrainGrid& grid, const Step& s, int y, const double* south,
                             const double* north)
{
    const std::size_t w = std::size_t(width);
    const double* qxRow = newX.data() + std::size_t(y) * (w + 1);
    const double* h = grid.water.data() + std::size_t(y) * w;
    double* scale = outflowScale.data() + std::size_t(y) * w;
    const double invDx = 1.0 / s.dx, invDy = 1.0 / s.dy;
    for (std::size_t x = 0; x < w; ++x) {
        const double outX = std::max(qxRow[x + 1], 0.0) + std::max(-qxRow[x], 0.0);
        const double outY = std::max(north[x], 0.0) + std::max(-south[x], 0.0);
        const double need = (outX * invDx + outY * invDy) * s.dt;
        scale[x] = need > h[x] ? h[x] / need : 1.0;
    }
}

void InertialModel::depthRow(TerrainGrid& grid, const Step& s, int y)
{
    const std::size_t w = std::size_t(width);
    const bool first = y == 0, last = y == height - 1;
    const double* rawX = newX.data() + std::size_t(y) * (w + 1);
    const double* rawS = newY.data() + std::size_t(y) * w;
    const double* rawN = rawS + w;
    const double* scale = outflowScale.data() + std::size_t(y) * w;
    const double* scaleS = first ? scale : scale - w;
    const double* scaleN = last ? scale : scale + w;
    double* ex = qx.data() + std::size_t(y) * (w + 1);
    double* es = qy.data() + std::size_t(y) * w;
    double* h = grid.water.data() + std::size_t(y) * w;
    float* speed = speedSquared.data() + std::size_t(y) * w;

    // Scaled discharges of the faces this row owns: its x faces and the y
    // faces on its south side (and on its north side for the last row).
    ex[0] = rawX[0] > 0.0 ? rawX[0] : rawX[0] * scale[0];
    for (std::size_t i = 1; i < w; ++i)
        ex[i] = scaled(rawX[i], scale[i - 1], scale[i]);
    ex[w] = rawX[w] > 0.0 ? rawX[w] * scale[w - 1] : rawX[w];
    for (std::size_t x = 0; x < w; ++x)
        es[x] = first ? (rawS[x] > 0.0 ? rawS[x] : rawS[x] * scale[x]) : scaled(rawS[x], scaleS[x], scale[x]);
    if (last)
        for (std::size_t x = 0; x < w; ++x)
            es[x + w] = rawN[x] > 0.0 ? rawN[x] * scale[x] : rawN[x];

    const double dt = s.dt, invDx = 1.0 / s.dx, invDy = 1.0 / s.dy, thr = s.thr;
    for (std::size_t x = 0; x < w; ++x) {
        // The north face belongs to the next row, which scales it the same way.
        const double qn = last ? es[x + w] : scaled(rawN[x], scale[x], scaleN[x]);
        const double qw = ex[x], qe = ex[x + 1], qs = es[x];
        const double d = h[x] + dt * ((qw - qe) * invDx + (qs - qn) * invDy);
        // Only rounding can take a scaled cell below 0, by a few ulps.
        const double depth = d > 0.0 ? d : 0.0;
        h[x] = depth;
        const double u = qw + qe, v = qs + qn;
        const double s2 = depth > thr ? (u * u + v * v) * 0.25 / (depth * depth) : 0.0;
        if (float(s2) > speed[x])
            speed[x] = float(s2);
    }

    rowInflow[std::size_t(y)] = 0.0;
    rowOutflow[std::size_t(y)] = 0.0;
    rowEvaporation[std::size_t(y)] = 0.0;
    boundaryTotals(s, y);
    sourcesRow(grid, s, y);

    const std::uint8_t* nd = s.noData ? grid.noData.data() + std::size_t(y) * w : nullptr;
    if (s.rain > 0.0 || s.evaporation > 0.0) {
        double removed = 0.0;
        for (std::size_t x = 0; x < w; ++x) {
            if (nd && nd[x])
                continue;
            const double wet = h[x] + s.rain;
            const double taken = std::min(wet, s.evaporation);
            h[x] = wet - taken;
            removed += taken;
        }
        rowEvaporation[std::size_t(y)] = removed * s.area;
    }
    if (nd) {
        double drained = 0.0;
        for (std::size_t x = 0; x < w; ++x)
            if (nd[x]) {
                drained += h[x];
                h[x] = 0.0;
            }
        rowOutflow[std::size_t(y)] += drained * s.area;
    }
}

void InertialModel::boundaryTotals(const Step& s, int y)
{
    const std::size_t w = std::size_t(width);
    double in = 0.0, out = 0.0;
    const double* ex = qx.data() + std::size_t(y) * (w + 1);
    // Volumes through the row's west and east faces, then through the south
    // and north edges for the first and last rows.
    const double west = ex[0] * s.dt * s.dy, east = ex[w] * s.dt * s.dy;
    (west > 0.0 ? in : out) += std::fabs(west);
    (east > 0.0 ? out : in) += std::fabs(east);
    if (y == 0 && s.edge[BoundaryConditions::South].kind != BoundaryConditions::Kind::Closed)
        for (std::size_t x = 0; x < w; ++x) {
            const double v = qy[x] * s.dt * s.dx;
            (v > 0.0 ? in : out) += std::fabs(v);
        }
    if (y == height - 1 && s.edge[BoundaryConditions::North].kind != BoundaryConditions::Kind::Closed) {
        const double* north = qy.data() + std::size_t(height) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const double v = north[x] * s.dt * s.dx;
            (v > 0.0 ? out : in) += std::fabs(v);
        }
    }
    rowInflow[std::size_t(y)] += in;
    rowOutflow[std::size_t(y)] += out;
}

void InertialModel::sourcesRow(TerrainGrid& grid, const Step& s, int y)
{
    if (sourceCells.empty())
        return;
    const std::size_t begin = std::size_t(y) * std::size_t(width), end = begin + std::size_t(width);
    auto it = std::lower_bound(sourceCells.begin(), sourceCells.end(), begin,
                               [](const SourceCell& c, std::size_t cell) { return c.cell < cell; });
    double in = 0.0, out = 0.0;
    for (; it != sourceCells.end() && it->cell < end; ++it) {
        double& h = grid.water[it->cell];
        const double add = it->rate * s.dt;
        if (add >= 0.0) {
            h += add;
            in += add;
        } else {
            // A withdrawal takes at most the water there is.
            const double taken = std::min(h, -add);
            h -= taken;
            out += taken;
        }
    }
    rowInflow[std::size_t(y)] += in * s.area;
    rowOutflow[std::size_t(y)] += out * s.area;
}

double InertialModel::storedVolume(const TerrainGrid& grid) const
{
    double sum = 0.0, carry = 0.0;
    for (double w : grid.water) {
        const double y = w - carry;
        const double t = sum + y;
        carry = (t - sum) - y;
        sum = t;
    }
    return sum * settings.cellSizeX * settings.cellSizeY;
}

double InertialModel::maxSpeed(std::size_t cell) const
{
    return cell < speedSquared.size() ? std::sqrt(double(speedSquared[cell])) : 0.0;
}

std::vector<double> InertialModel::maxSpeeds() const
{
    std::vector<double> speeds(speedSquared.size());
    for (std::size_t i = 0; i < speeds.size(); ++i)
        speeds[i] = std::sqrt(double(speedSquared[i]));
    return speeds;
}

double InertialModel::dischargeX(int x, int y) const
{
    if (x < 0 || x > width || y < 0 || y >= height)
        return 0.0;
    return qx[std::size_t(x) + std::size_t(y) * std::size_t(width + 1)];
}

double InertialModel::dischargeY(int x, int y) const
{
    if (x < 0 || x >= width || y < 0 || y > height)
        return 0.0;
    return qy[std::size_t(x) + std::size_t(y) * std::size_t(width)];
}

double InertialModel::largestDischarge() const
{
    double largest = 0.0;
    for (double q : qx)
        largest = std::max(largest, std::fabs(q));
    for (double q : qy)
        largest = std::max(largest, std::fabs(q));
    return largest;
}
