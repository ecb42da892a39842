#include "simulation/inertialmodel.h"

#include "simulation/datacells.h"
#include "simulation/gridshare.h"
#include "simulation/hazardrating.h"
#include "simulation/inversecuberoot.h"
#include "simulation/nodatadrain.h"
#include "simulation/rowblocks.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// How a step stays bit-identical across thread counts and mirror images.
//
// A step is one pass over blocks of rows. Along a block, row r's faces are
// computed from the state at the start of the step, then row r - 1's outflow
// scales from its four new faces, then row r - 2's faces are scaled and its
// water moved, so that every layer is read from memory once and written
// once. Each block starts its pass a row below its first and ends it two
// rows above its last, computing again the faces and scales there that the
// blocks beside it compute too (the same operations on the same numbers, so
// the same bits). Every cell's numbers come from its own neighbourhood only,
// and the totals are summed per row, then row after row, so no result
// depends on how rows are shared out.
//
// Discharges and depths are updated in place. The unscaled faces and the
// scales wait in rings of rows of their thread; a row's last discharges and
// depths stay in the grid until its water moves, by which time the rows
// after it have read them. The rows around each boundary between blocks,
// which both blocks read while either may overwrite them, are copied before
// the pass.
//
// A face's discharge is computed from its two cells in fixed west-east
// (south-north) roles; exchanging the cells negates every difference and so
// negates the discharge exactly (a - b == -(b - a) in floating point). The
// sums over a cell's faces pair opposite faces first, (west, east) and
// (south, north), and add the pairs, so a mirror image adds the same
// numbers, commuted, which rounds the same.
//
// The loops are built three times, for the baseline x86-64 instruction set,
// AVX2 and AVX-512 (see vectorbuild.h), with the same bits.

namespace {

using Kind = BoundaryConditions::Kind;

// h^(-7/3) for h > 0, the depth term of Manning friction.
HOT double frictionDepth(double h)
{
    const double r = inverseCubeRoot(h);
    const double r2 = r * r;
    return r2 * r2 * r2 * r;
}

// One edge's condition as a step applies it.
struct EdgeState {
    Kind kind = Kind::Closed;
    double level = 0.0;     // m, water-surface elevation
    double slope = 0.0;     // free outflow: the given slope
    bool bedSlope = true;   // free outflow: take the bed's slope instead
    double discharge = 0.0; // m2/s into the terrain at each data cell of the edge
};

// The constants and layers of one step.
struct Work {
    double dt = 0.0;
    double gdt = 0.0, gdtdx = 0.0, gdtdy = 0.0; // g dt, g dt / dx, g dt / dy
    double friction = 0.0;                      // g dt n^2, n uniform
    // Manning's n per cell (grid layout), null when uniform. A face takes
    // the mean of its two cells' n: it lies between them, does not depend
    // on which cell is west or south (so mirror images stay mirror images),
    // and is n exactly where both cells have the same n (n + n and the
    // halving are exact), so that a uniform layer gives the uniform run's bits.
    const double* n = nullptr;
    // Friction on the face's discharge with the mean of the four discharges
    // across it (the 2-D speed), rather than on the face's own discharge.
    bool twoD = false;
    double thr = 0.0;
    double own = 1.0, side = 0.0; // theta, (1 - theta) / 2
    bool weighted = false;
    double dx = 1.0, dy = 1.0, area = 1.0;
    double rain = 0.0, evaporation = 0.0; // m over the step
    EdgeState edge[4];
    // Per edge with stretches of its own: the condition of each of its
    // cells (along x or y); null where the whole edge has edge[e].
    const EdgeState* edgeCells[4] = {nullptr, nullptr, nullptr, nullptr};

    int width = 0, height = 0;
    const double* z = nullptr;
    double* h = nullptr;
    const std::uint8_t* noData = nullptr; // null when every cell has data
    double* qx = nullptr; // face discharges, updated in place
    double* qy = nullptr;
    RowBlocks blocks;
    // Per boundary between blocks (slot b for the boundary at the start of
    // block b): the rows around it as the step found them (keepBoundary).
    RowBlocks::Kept keptH{nullptr, 0, 0};
    RowBlocks::Kept keptQx{nullptr, 0, 0};
    RowBlocks::Kept keptQy{nullptr, 0, 0};
    float* speed = nullptr;
    // With a tracked hazard: each cell's largest rating, and the debris factor.
    float* hazard = nullptr;
    float debris = 0.0f;
    double* rowIn = nullptr;
    double* rowOut = nullptr;
    double* rowEvaporation = nullptr;
    const std::size_t* sourceCells = nullptr;
    const double* sourceRates = nullptr;
    std::size_t sources = 0;
    CellSources* cells = nullptr; // null: no per-cell sources this step
    const CellSources::Pass* cellPass = nullptr;
    // Cells that hold a level at the end of the step, in increasing order,
    // and their levels (m).
    const std::size_t* levelCells = nullptr;
    const double* levelValues = nullptr;
    std::size_t levels = 0;

    std::size_t w() const { return std::size_t(width); }
    // Whether any face of edge e may carry water.
    bool open(int e) const { return edgeCells[e] || edge[e].kind != BoundaryConditions::Kind::Closed; }
};

// The condition of the i-th cell along edge e.
HOT const EdgeState& edgeAt(const Work& k, int e, std::size_t i)
{
    return k.edgeCells[e] ? k.edgeCells[e][i] : k.edge[e];
}

// The rating of water d deep moving at sqrt(s2), in single precision.
HOT float rating(double d, float s2, float debris)
{
    const float depth = float(d);
    const float extra = depth > float(hazard::debrisDepth) ? debris : 0.0f;
    return depth * (std::sqrt(s2) + 0.5f) + extra;
}

// The ratings of row y's water at rest, after rain or a point discharge.
void rateAtRest(const Work& k, std::size_t first, std::size_t n)
{
    for (std::size_t i = first; i < first + n; ++i)
        k.hazard[i] = std::max(k.hazard[i], rating(k.h[i], 0.0f, k.debris));
}


// The new discharge (m2/s, positive from a to b) through the face between
// cells a and b: q0 is the (weighted) last discharge, qm the magnitude of
// the last discharge the friction acts on; gdtd is g dt over the distance
// between the centres. Nothing moves where the water above the higher bed
// is no deeper than thr.
HOT double faceFlow(double q0, double qm, double za, double ha, double zb, double hb, double gdtd,
                    double friction, double thr)
{
    const double ea = za + ha;
    const double eb = zb + hb;
    const double hf = std::max(ea, eb) - std::max(za, zb);
    const double q = (q0 - gdtd * hf * (eb - ea)) / (1.0 + friction * qm * frictionDepth(std::max(hf, thr)));
    return hf > thr ? q : 0.0;
}

// The beds and depths a face sees of its cells a and b (ma, mb: without
// data): a cell without data is dry and as high as the cell across.
HOT void seenCells(bool ma, bool mb, double& za, double& ha, double& zb, double& hb)
{
    const double zaa = ma ? zb : za, zbb = mb ? za : zb;
    za = zaa;
    zb = ma && mb ? zaa : zbb;
    ha = ma ? 0.0 : ha;
    hb = mb ? 0.0 : hb;
}

// The magnitude of discharge the friction of a face acts on: its own last
// discharge qf, with (twoD) the mean of the four across it, paired as the
// mirror images of the face pair them: a0 + a1 are the two on one side of
// the face's axis, b0 + b1 the two on the other.
template <bool twoD>
HOT double frictionDischarge(double qf, double a0, double a1, double b0, double b1)
{
    if (!twoD)
        return std::fabs(qf);
    const double across = 0.25 * ((a0 + a1) + (b0 + b1));
    return std::sqrt(qf * qf + across * across);
}

// g dt n^2 for a face between cells a and b of the layer n, or the uniform
// value when there is no layer.
template <bool rough>
HOT double faceFriction(const Work& k, const double* __restrict n, std::size_t a, std::size_t b)
{
    if (!rough)
        return k.friction;
    const double nf = 0.5 * (n[a] + n[b]);
    return k.gdt * nf * nf;
}

// g dt n^2 of the edge face of a cell.
HOT double cellFriction(const Work& k, std::size_t cell)
{
    return k.n ? k.gdt * k.n[cell] * k.n[cell] : k.friction;
}

// Scaled discharge through a face whose upstream cell is the lower one
// (scale sLow) for q > 0 and the upper one (sHigh) otherwise.
HOT double scaled(double q, double sLow, double sHigh)
{
    return q * (q > 0.0 ? sLow : sHigh);
}

// Discharge (m2/s, positive into the terrain) through an edge face of a cell
// with bed zc and depth hc; q0 the face's last discharge, positive inwards;
// zInner the bed of the next cell inwards (for a free outflow on the bed's
// slope); d the cell size across the edge and gdtd = g dt / d.
HOT double edgeInflow(const EdgeState& e, const Work& k, double q0, double zc, double hc, double zInner, double d,
                      double gdtd, double friction)
{
    switch (e.kind) {
    case Kind::Closed:
        return 0.0;
    case Kind::Discharge:
        return e.discharge;
    case Kind::Free: {
        const double slope = e.bedSlope ? (zInner - zc) / d : e.slope;
        if (!(slope > 0.0) || !(hc > k.thr))
            return 0.0;
        const double out = (k.gdt * hc * slope - q0) / (1.0 + friction * std::fabs(q0) * frictionDepth(hc));
        return out > 0.0 ? -out : 0.0;
    }
    case Kind::Level: {
        const double eta = zc + hc;
        const double hf = std::max(e.level, eta) - zc;
        if (!(hf > k.thr))
            return 0.0;
        // The level stands at the edge, half a cell from the centre.
        return (q0 - 2.0 * gdtd * hf * (eta - e.level)) / (1.0 + friction * std::fabs(q0) * frictionDepth(hf));
    }
    }
    return 0.0;
}

// The bed of the cell next to an edge cell inwards, for the slope of a free
// outflow; NaN (no slope) if there is none or it has no data.
HOT double innerBed(const Work& k, std::size_t cell, bool exists)
{
    const bool known = exists && !(k.noData && k.noData[cell]);
    return known ? k.z[cell] : std::numeric_limits<double>::quiet_NaN();
}

// Faces are computed in pieces of this many; a piece whose cells all hold
// no more than the threshold carries nothing (the water above the higher
// bed is no deeper than the deeper cell), so it is filled with zeros, the
// very value the loop would give, and dry land costs little.
const int piece = 128;

// Whether any of the n depths from h exceeds thr.
HOT bool anyDeeper(const double* __restrict h, int n, double thr)
{
    // An integer reduction, which vectorises where a bool one does not.
    int wet = 0;
    for (int i = 0; i < n; ++i)
        wet |= h[i] > thr ? 1 : 0;
    return wet != 0;
}

// Whether the n discharges from q are all zero (of either sign).
HOT bool allZero(const double* __restrict q, int n)
{
    int moving = 0;
    for (int i = 0; i < n; ++i)
        moving |= q[i] != 0.0 ? 1 : 0;
    return moving == 0;
}

// The x faces inside row y from the row's depths h and its last discharges
// q; cells without data are dry and as high as the cell across the face. qs
// and qn are the last y discharges on the row's south and north sides (read
// with twoD).
template <bool weighted, bool noData, bool rough, bool twoD>
HOT void interiorX(const Work& k, std::size_t row, const double* __restrict h, const double* __restrict q,
                   const double* __restrict qs, const double* __restrict qn, double* __restrict out)
{
    const double* __restrict z = k.z + row;
    const double* __restrict manning = rough ? k.n + row : nullptr;
    const std::uint8_t* __restrict nd = noData ? k.noData + row : nullptr;
    const int w = k.width;
    for (int i0 = 1; i0 < w; i0 += piece) {
        const int i1 = std::min(i0 + piece, w);
        if (!anyDeeper(h + i0 - 1, i1 - i0 + 1, k.thr)) {
            std::fill(out + i0, out + i1, 0.0);
            continue;
        }
        for (int i = i0; i < i1; ++i) {
            double za = z[i - 1], ha = h[i - 1], zb = z[i], hb = h[i];
            if (noData)
                seenCells(nd[i - 1] != 0, nd[i] != 0, za, ha, zb, hb);
            const double q0 = weighted ? k.own * q[i] + k.side * (q[i - 1] + q[i + 1]) : q[i];
            const double qm = frictionDischarge<twoD>(q[i], twoD ? qs[i - 1] : 0.0, twoD ? qs[i] : 0.0,
                                                      twoD ? qn[i - 1] : 0.0, twoD ? qn[i] : 0.0);
            out[i] = faceFlow(q0, qm, za, ha, zb, hb, k.gdtdx, faceFriction<rough>(k, manning, i - 1, i), k.thr);
        }
    }
}

template <bool weighted, bool noData>
HOT void interiorX(const Work& k, std::size_t row, const double* h, const double* q, const double* qs,
                   const double* qn, double* out)
{
    if (k.n)
        k.twoD ? interiorX<weighted, noData, true, true>(k, row, h, q, qs, qn, out)
               : interiorX<weighted, noData, true, false>(k, row, h, q, qs, qn, out);
    else
        k.twoD ? interiorX<weighted, noData, false, true>(k, row, h, q, qs, qn, out)
               : interiorX<weighted, noData, false, false>(k, row, h, q, qs, qn, out);
}

// The x faces of row y into out (width + 1), from the row's depths h and
// last discharges q; qs and qn are the last y discharges on the row's south
// and north sides.
HOT void faceRowX(const Work& k, int y, const double* h, const double* q, const double* qs, const double* qn,
                  double* out)
{
    const std::size_t w = k.w();
    const std::size_t row = std::size_t(y) * w;
    if (k.weighted)
        k.noData ? interiorX<true, true>(k, row, h, q, qs, qn, out) : interiorX<true, false>(k, row, h, q, qs, qn, out);
    else
        k.noData ? interiorX<false, true>(k, row, h, q, qs, qn, out)
                 : interiorX<false, false>(k, row, h, q, qs, qn, out);
    const double* z = k.z + row;
    const std::uint8_t* nd = k.noData ? k.noData + row : nullptr;
    // West edge: inwards is +x; east edge: inwards is -x.
    const bool westData = !(nd && nd[0]), eastData = !(nd && nd[w - 1]);
    out[0] = westData ? edgeInflow(edgeAt(k, BoundaryConditions::West, std::size_t(y)), k, q[0], z[0], h[0],
                                   innerBed(k, row + 1, w > 1), k.dx, k.gdtdx, cellFriction(k, row))
                      : 0.0;
    out[w] = eastData ? -edgeInflow(edgeAt(k, BoundaryConditions::East, std::size_t(y)), k, -q[w], z[w - 1], h[w - 1],
                                    innerBed(k, row + w - 2, w > 1), k.dx, k.gdtdx, cellFriction(k, row + w - 1))
                      : 0.0;
}

// The y faces between row j - 1 (south, depths hs) and row j (north, hn),
// from their last discharges q and those of the faces one row below (qs)
// and above (qn); xs and xn are the last x discharges of rows j - 1 and j
// (read with twoD).
template <bool weighted, bool noData, bool rough, bool twoD>
HOT void interiorY(const Work& k, int j, const double* __restrict hs, const double* __restrict hn,
                   const double* __restrict qs, const double* __restrict q, const double* __restrict qn,
                   const double* __restrict xs, const double* __restrict xn, double* __restrict out)
{
    const std::size_t w = k.w();
    const std::size_t south = std::size_t(j - 1) * w, north = std::size_t(j) * w;
    const double* __restrict manning = rough ? k.n : nullptr;
    const double* __restrict zs = k.z + south;
    const double* __restrict zn = k.z + north;
    const std::uint8_t* __restrict nds = noData ? k.noData + south : nullptr;
    const std::uint8_t* __restrict ndn = noData ? k.noData + north : nullptr;
    for (std::size_t x0 = 0; x0 < w; x0 += piece) {
        const std::size_t x1 = std::min(x0 + piece, w);
        const int n = int(x1 - x0);
        if (!anyDeeper(hs + x0, n, k.thr) && !anyDeeper(hn + x0, n, k.thr)) {
            std::fill(out + x0, out + x1, 0.0);
            continue;
        }
        for (std::size_t x = x0; x < x1; ++x) {
            double za = zs[x], ha = hs[x], zb = zn[x], hb = hn[x];
            if (noData)
                seenCells(nds[x] != 0, ndn[x] != 0, za, ha, zb, hb);
            const double q0 = weighted ? k.own * q[x] + k.side * (qs[x] + qn[x]) : q[x];
            const double qm = frictionDischarge<twoD>(q[x], twoD ? xs[x] : 0.0, twoD ? xn[x] : 0.0,
                                                      twoD ? xs[x + 1] : 0.0, twoD ? xn[x + 1] : 0.0);
            out[x] = faceFlow(q0, qm, za, ha, zb, hb, k.gdtdy, faceFriction<rough>(k, manning, south + x, north + x), k.thr);
        }
    }
}

template <bool weighted, bool noData>
HOT void interiorY(const Work& k, int j, const double* hs, const double* hn, const double* qs, const double* q,
                   const double* qn, const double* xs, const double* xn, double* out)
{
    if (k.n)
        k.twoD ? interiorY<weighted, noData, true, true>(k, j, hs, hn, qs, q, qn, xs, xn, out)
               : interiorY<weighted, noData, true, false>(k, j, hs, hn, qs, q, qn, xs, xn, out);
    else
        k.twoD ? interiorY<weighted, noData, false, true>(k, j, hs, hn, qs, q, qn, xs, xn, out)
               : interiorY<weighted, noData, false, false>(k, j, hs, hn, qs, q, qn, xs, xn, out);
}

// The y faces of face row j into out, from the depths of the rows on either
// side, hs (row j - 1) and hn (row j), the last discharges of face rows j
// (q), j - 1 (qs) and j + 1 (qn), and the last x discharges of the rows on
// either side, xs and xn; rows past the grid's edges are null. Edge faces
// take the friction of their own discharge only.
HOT void faceRowY(const Work& k, int j, const double* hs, const double* hn, const double* qs, const double* q,
                  const double* qn, const double* xs, const double* xn, double* out)
{
    const std::size_t w = k.w();
    if (j > 0 && j < k.height) {
        if (k.weighted)
            k.noData ? interiorY<true, true>(k, j, hs, hn, qs, q, qn, xs, xn, out)
                     : interiorY<true, false>(k, j, hs, hn, qs, q, qn, xs, xn, out);
        else
            k.noData ? interiorY<false, true>(k, j, hs, hn, qs, q, qn, xs, xn, out)
                     : interiorY<false, false>(k, j, hs, hn, qs, q, qn, xs, xn, out);
        return;
    }
    // South edge: inwards is +y; north edge: inwards is -y.
    const bool southEdge = j == 0;
    const int edge = southEdge ? BoundaryConditions::South : BoundaryConditions::North;
    if (!k.open(edge)) {
        std::fill(out, out + w, 0.0);
        return;
    }
    const std::size_t row = southEdge ? 0 : std::size_t(k.height - 1) * w;
    const double* h = southEdge ? hn : hs;
    const double sign = southEdge ? 1.0 : -1.0;
    for (std::size_t x = 0; x < w; ++x) {
        const std::size_t c = row + x;
        const double zInner = innerBed(k, southEdge ? c + w : c - w, k.height > 1);
        const bool data = !(k.noData && k.noData[c]);
        out[x] = data ? sign * edgeInflow(edgeAt(k, edge, x), k, sign * q[x], k.z[c], h[x], zInner, k.dy, k.gdtdy,
                                          cellFriction(k, c))
                      : 0.0;
    }
}

// The share of its computed outflow that each cell of a row with depths h
// can give, from the row's x faces qx and its south and north faces.
HOT void scaleRow(const Work& k, const double* __restrict qx, const double* __restrict h,
                  const double* __restrict south, const double* __restrict north, double* __restrict scale)
{
    const std::size_t w = k.w();
    const double invDx = 1.0 / k.dx, invDy = 1.0 / k.dy, dt = k.dt;
    // The depth each cell would give, then the share, divided out only in
    // the rare rows where some cell would give more than it holds.
    int limited = 0;
    for (std::size_t x = 0; x < w; ++x) {
        const double outX = std::max(qx[x + 1], 0.0) + std::max(-qx[x], 0.0);
        const double outY = std::max(north[x], 0.0) + std::max(-south[x], 0.0);
        const double need = (outX * invDx + outY * invDy) * dt;
        scale[x] = need;
        limited |= need > h[x] ? 1 : 0;
    }
    if (!limited) {
        std::fill(scale, scale + w, 1.0);
        return;
    }
    for (std::size_t x = 0; x < w; ++x)
        scale[x] = scale[x] > h[x] ? h[x] / scale[x] : 1.0;
}

// Work rows of one thread, in rings of three taken by row % 3: the unscaled
// x faces of a row (width + 1), its unscaled south faces and its outflow
// scales, kept from the row whose faces are being worked out down to the
// row whose water moves, two rows behind; and a spare row for the scaled
// north faces of a block's last row, which the next block stores.
struct Scratch {
    double* x[3];
    double* y[3];
    double* scale[3];
    double* spare;
};

// The rows kept at each boundary between blocks, where row B starts the
// block above: depths and x faces of rows B - 2 to B + 1 and y faces of
// rows B - 2 to B + 2 (those the grid has), as the step found them. They
// are the rows either block reads beyond its own (the faces and scales of
// the two rows past each of its ends, worked out again) while the other
// overwrites them.
const int keptBelow = 2;
const int keptCells = 4, keptFaces = 5;

// Copies the rows around the boundary at the start of block b.
void keepBoundary(const Work& k, int b)
{
    const std::size_t w = k.w();
    const int start = k.blocks.begin(b);
    for (int d = -keptBelow; d < keptFaces - keptBelow; ++d) {
        const int y = start + d;
        if (y < 0 || y > k.height)
            continue;
        const int slot = d + keptBelow;
        k.keptQy.save(b, slot, k.qy + std::size_t(y) * w);
        if (y == k.height || slot >= keptCells)
            continue;
        k.keptH.save(b, slot, k.h + std::size_t(y) * w);
        // The outer rows of x faces are read across only by the 2-D friction.
        if (k.twoD || d == -1 || d == 0)
            k.keptQx.save(b, slot, k.qx + std::size_t(y) * (w + 1));
    }
}

// One block's view of the layers as the step found them: its own rows in
// the grid, which it overwrites only once it has read them for the last
// time, and the rows beyond its ends in the copies kept at its boundaries.
struct Span {
    const Work& k;
    int b, y0, y1;

    const double* h(int y) const
    {
        if (y < y0)
            return k.keptH.row(b, y - y0 + keptBelow);
        if (y >= y1)
            return k.keptH.row(b + 1, y - y1 + keptBelow);
        return k.h + std::size_t(y) * k.w();
    }
    const double* qx(int y) const
    {
        if (y < y0)
            return k.keptQx.row(b, y - y0 + keptBelow);
        if (y >= y1)
            return k.keptQx.row(b + 1, y - y1 + keptBelow);
        return k.qx + std::size_t(y) * (k.w() + 1);
    }
    // The last block owns the north edge's faces (row height) too.
    const double* qy(int y) const
    {
        if (y < y0)
            return k.keptQy.row(b, y - y0 + keptBelow);
        if (y >= y1 && y1 < k.height)
            return k.keptQy.row(b + 1, y - y1 + keptBelow);
        return k.qy + std::size_t(y) * k.w();
    }
};

// The unscaled faces of row r into the thread's rings: its x faces (with
// xFaces) and the y faces on its south side (row height: the north edge).
HOT void facesOfRow(const Span& s, int r, bool xFaces, const Scratch& t)
{
    const Work& k = s.k;
    const int h = k.height;
    if (xFaces)
        faceRowX(k, r, s.h(r), s.qx(r), s.qy(r), s.qy(r + 1), t.x[r % 3]);
    const bool twoD = k.twoD;
    faceRowY(k, r, r > 0 ? s.h(r - 1) : nullptr, r < h ? s.h(r) : nullptr, r > 0 ? s.qy(r - 1) : nullptr, s.qy(r),
             r < h ? s.qy(r + 1) : nullptr, twoD && r > 0 ? s.qx(r - 1) : nullptr, twoD && r < h ? s.qx(r) : nullptr,
             t.y[r % 3]);
}

// Volumes through the row's west and east faces, and through the south and
// north edges for the first and last rows.
HOT void boundaryTotals(const Work& k, int y, const double* north)
{
    const std::size_t w = k.w();
    double in = 0.0, out = 0.0;
    const double* ex = k.qx + std::size_t(y) * (w + 1);
    const double west = ex[0] * k.dt * k.dy, east = ex[w] * k.dt * k.dy;
    (west > 0.0 ? in : out) += std::fabs(west);
    (east > 0.0 ? out : in) += std::fabs(east);
    if (y == 0 && k.open(BoundaryConditions::South))
        for (std::size_t x = 0; x < w; ++x) {
            const double v = k.qy[x] * k.dt * k.dx;
            (v > 0.0 ? in : out) += std::fabs(v);
        }
    if (y == k.height - 1 && k.open(BoundaryConditions::North))
        for (std::size_t x = 0; x < w; ++x) {
            const double v = north[x] * k.dt * k.dx;
            (v > 0.0 ? out : in) += std::fabs(v);
        }
    k.rowIn[y] += in;
    k.rowOut[y] += out;
}

HOT void sourcesRow(const Work& k, int y)
{
    const std::size_t begin = std::size_t(y) * k.w(), end = begin + k.w();
    std::size_t i = std::size_t(std::lower_bound(k.sourceCells, k.sourceCells + k.sources, begin) - k.sourceCells);
    double in = 0.0, out = 0.0;
    for (; i < k.sources && k.sourceCells[i] < end; ++i) {
        double& h = k.h[k.sourceCells[i]];
        const double add = k.sourceRates[i] * k.dt;
        if (add >= 0.0) {
            h += add;
            in += add;
            if (k.hazard)
                rateAtRest(k, k.sourceCells[i], 1);
        } else {
            // A withdrawal takes at most the water there is.
            const double taken = std::min(h, -add);
            h -= taken;
            out += taken;
        }
    }
    k.rowIn[y] += in * k.area;
    k.rowOut[y] += out * k.area;
}

// The cells of row y that hold a level take it, the water this takes or
// gives counted as inflow or outflow.
HOT void levelRow(const Work& k, int y)
{
    const std::size_t begin = std::size_t(y) * k.w(), end = begin + k.w();
    std::size_t i = std::size_t(std::lower_bound(k.levelCells, k.levelCells + k.levels, begin) - k.levelCells);
    double in = 0.0, out = 0.0;
    for (; i < k.levels && k.levelCells[i] < end; ++i) {
        const std::size_t c = k.levelCells[i];
        const double target = std::max(k.levelValues[i] - k.z[c], 0.0);
        const double change = target - k.h[c];
        (change > 0.0 ? in : out) += std::fabs(change);
        k.h[c] = target;
    }
    k.rowIn[y] += in * k.area;
    k.rowOut[y] += out * k.area;
}

HOT void weatherRow(const Work& k, int y)
{
    const std::size_t w = k.w();
    double* h = k.h + std::size_t(y) * w;
    const std::uint8_t* nd = k.noData ? k.noData + std::size_t(y) * w : nullptr;
    double removed = 0.0;
    for (std::size_t x = 0; x < w; ++x) {
        if (nd && nd[x])
            continue;
        const double wet = h[x] + k.rain;
        const double taken = std::min(wet, k.evaporation);
        h[x] = wet - taken;
        removed += taken;
    }
    k.rowEvaporation[y] = removed * k.area;
}

HOT void drainRow(const Work& k, int y)
{
    const std::size_t row = std::size_t(y) * k.w();
    k.rowOut[y] += drainNoData(k.h + row, k.noData + row, k.width) * k.area;
}

// Scales row y's faces, moves its water and keeps its largest speeds, from
// the row's unscaled x faces rawX, south faces rawS (unless southDone: the
// row below stored them, scaled, as its north faces) and north faces rawN,
// and the outflow scales of the rows below (scaleS), at (scale) and above
// (scaleN) it. The row's x faces and south faces go into place, its north
// faces into qn: in place too, or a spare row when they belong to another
// block, which stores them itself.
template <bool rated>
HOT void depthRow(const Work& k, int y, const double* __restrict rawX, const double* __restrict rawS, bool southDone,
                  const double* __restrict rawN, double* __restrict qn, const double* __restrict scaleS,
                  const double* __restrict scale, const double* __restrict scaleN)
{
    const std::size_t w = k.w();
    const bool first = y == 0, last = y == k.height - 1;
    double* __restrict ex = k.qx + std::size_t(y) * (w + 1);
    double* __restrict es = k.qy + std::size_t(y) * w;
    double* __restrict h = k.h + std::size_t(y) * w;
    float* __restrict speed = k.speed + std::size_t(y) * w;
    float* __restrict hazard = rated ? k.hazard + std::size_t(y) * w : nullptr;
    const float debris = k.debris;

    // The work goes by pieces of the row: in a piece where no face moves
    // water every scaled face is its unscaled zero, and depths and speeds
    // stay as they are.
    ex[0] = rawX[0] > 0.0 ? rawX[0] : rawX[0] * scale[0];
    ex[w] = rawX[w] > 0.0 ? rawX[w] * scale[w - 1] : rawX[w];
    const double dt = k.dt, invDx = 1.0 / k.dx, invDy = 1.0 / k.dy, thr = k.thr;
    for (std::size_t x0 = 0; x0 < w; x0 += piece) {
        const std::size_t x1 = std::min(x0 + piece, w);
        const std::size_t inner = std::min(x1, w - 1); // the last x face this piece scales
        const int n = int(x1 - x0);
        // Face x0 is scaled already (by the piece before, or as the west
        // edge), and so is the east edge.
        const bool quiet = ex[x0] == 0.0 && allZero(rawX + x0 + 1, n - 1) && (x1 == w ? ex[w] : rawX[x1]) == 0.0
                           && allZero(southDone ? es + x0 : rawS + x0, n) && allZero(rawN + x0, n);
        if (quiet) {
            std::copy(rawX + x0 + 1, rawX + inner + 1, ex + x0 + 1);
            if (!southDone)
                std::copy(rawS + x0, rawS + x1, es + x0);
            std::copy(rawN + x0, rawN + x1, qn + x0);
            continue;
        }
        for (std::size_t i = x0 + 1; i <= inner; ++i)
            ex[i] = scaled(rawX[i], scale[i - 1], scale[i]);
        if (!southDone) {
            if (first)
                for (std::size_t x = x0; x < x1; ++x)
                    es[x] = rawS[x] > 0.0 ? rawS[x] : rawS[x] * scale[x];
            else
                for (std::size_t x = x0; x < x1; ++x)
                    es[x] = scaled(rawS[x], scaleS[x], scale[x]);
        }
        if (last)
            for (std::size_t x = x0; x < x1; ++x)
                qn[x] = rawN[x] > 0.0 ? rawN[x] * scale[x] : rawN[x];
        else
            for (std::size_t x = x0; x < x1; ++x)
                qn[x] = scaled(rawN[x], scale[x], scaleN[x]);
        for (std::size_t x = x0; x < x1; ++x) {
            const double d = h[x] + dt * ((ex[x] - ex[x + 1]) * invDx + (es[x] - qn[x]) * invDy);
            // Only rounding can take a scaled cell below 0, by a few ulps.
            const double depth = d > 0.0 ? d : 0.0;
            h[x] = depth;
            const double u = ex[x] + ex[x + 1], v = es[x] + qn[x];
            const double deep = std::max(depth, thr);
            const double s2 = depth > thr ? (u * u + v * v) * 0.25 / (deep * deep) : 0.0;
            speed[x] = std::max(speed[x], float(s2));
            if constexpr (rated)
                hazard[x] = std::max(hazard[x], rating(depth, float(s2), debris));
        }
    }

    k.rowIn[y] = 0.0;
    k.rowOut[y] = 0.0;
    k.rowEvaporation[y] = 0.0;
    boundaryTotals(k, y, qn);
    if (k.sources)
        sourcesRow(k, y);
    if (k.rain > 0.0 || k.evaporation > 0.0)
        weatherRow(k, y);
    if (k.cells)
        k.cells->row(*k.cellPass, y);
    if (k.levels)
        levelRow(k, y);
    if (rated && k.rain > 0.0)
        rateAtRest(k, std::size_t(y) * w, w);
    if (k.noData)
        drainRow(k, y);
}

// Moves the water of row y of the block of rows y0 to y1 - 1, from the
// thread's rings.
HOT void moveRow(const Work& k, int y0, int y1, int y, const Scratch& t)
{
    const bool northOwn = y + 1 < y1 || y1 == k.height;
    double* qn = northOwn ? k.qy + std::size_t(y + 1) * k.w() : t.spare;
    const double* scale = t.scale[y % 3];
    const double* scaleS = y > 0 ? t.scale[(y - 1) % 3] : scale;
    const double* scaleN = y < k.height - 1 ? t.scale[(y + 1) % 3] : scale;
    const double* rawN = t.y[(y + 1) % 3];
    if (k.hazard)
        depthRow<true>(k, y, t.x[y % 3], t.y[y % 3], y > y0, rawN, qn, scaleS, scale, scaleN);
    else
        depthRow<false>(k, y, t.x[y % 3], t.y[y % 3], y > y0, rawN, qn, scaleS, scale, scaleN);
}

// Asks for the layers that row r first reads from memory: its bed, depths
// and x faces, the y faces on its north side and the largest speeds of
// the row whose water moves then.
HOT void prefetchRow(const Work& k, int r)
{
    if (r >= k.height)
        return;
    const std::size_t w = k.w();
    const char* z = reinterpret_cast<const char*>(k.z + std::size_t(r) * w);
    const char* h = reinterpret_cast<const char*>(k.h + std::size_t(r) * w);
    const char* qx = reinterpret_cast<const char*>(k.qx + std::size_t(r) * (w + 1));
    const char* qy = reinterpret_cast<const char*>(k.qy + std::size_t(r + 1) * w);
    const char* speed = reinterpret_cast<const char*>(k.speed + std::size_t(std::max(r - 2, 0)) * w);
    for (std::size_t b = 0; b < w * sizeof(double); b += 64) {
        __builtin_prefetch(z + b, 0, 3);
        __builtin_prefetch(h + b, 1, 3);
        __builtin_prefetch(qx + b, 1, 3);
        __builtin_prefetch(qy + b, 1, 3);
    }
    for (std::size_t b = 0; b < w * sizeof(float); b += 64)
        __builtin_prefetch(speed + b, 1, 3);
}

// The step of block b in one pass over its rows: the unscaled faces of row
// r, then the outflow scales of row r - 1, then the water of row r - 2, so
// that each row's layers are still in the cache when its water moves. The
// pass starts a row below the block and ends two above it, working out
// again the faces and scales there that the blocks beside it work out too
// (the same operations on the same numbers, so the same bits).
HOT void block(const Work& k, int b, const Scratch& t)
{
    const int y0 = k.blocks.begin(b), y1 = k.blocks.end(b), height = k.height;
    const Span s{k, b, y0, y1};
    const int start = y0 > 0 ? y0 - 1 : 0, end = y1 < height ? y1 + 1 : height;
    for (int r = start; r <= end; ++r) {
        prefetchRow(k, r + 4);
        facesOfRow(s, r, r < height && r <= y1, t);
        if (r - 1 >= start)
            scaleRow(k, t.x[(r - 1) % 3], s.h(r - 1), t.y[(r - 1) % 3], t.y[r % 3], t.scale[(r - 1) % 3]);
        if (r - 2 >= y0)
            moveRow(k, y0, y1, r - 2, t);
    }
    if (y1 == height)
        moveRow(k, y0, y1, height - 1, t);
}

void blockBaseline(const Work& k, int b, const Scratch& t)
{
    block(k, b, t);
}

__attribute__((target("avx2"))) void blockAvx2(const Work& k, int b, const Scratch& t)
{
    block(k, b, t);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) void blockAvx512(const Work& k, int b, const Scratch& t)
{
    block(k, b, t);
}

// The largest of 0 and the n values from v (as std::max takes them, so
// NaNs are passed over), in four pairs of lanes, which every instruction set
// has and which keep up with memory, where one running maximum waits on
// itself value after value. A maximum taken in any order is the same, as
// +0 starts every lane and a -0 never displaces it.
double largestIn(const double* __restrict v, std::size_t n)
{
    typedef double Pair __attribute__((vector_size(16)));
    Pair lanes[4] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 4; ++j) {
            Pair x;
            std::memcpy(&x, v + i + 2 * std::size_t(j), sizeof x);
            lanes[j] = lanes[j] < x ? x : lanes[j];
        }
    double most = 0.0;
    for (; i < n; ++i)
        most = std::max(most, v[i]);
    for (const Pair& pair : lanes)
        most = std::max(most, std::max(pair[0], pair[1]));
    return most;
}

// Sorts cells into increasing order with their values; values on one cell
// keep their order in the file.
void sortByCell(std::vector<std::size_t>& cells, std::vector<double>& values)
{
    std::vector<std::size_t> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cells[a] < cells[b]; });
    std::vector<std::size_t> cellsSorted(order.size());
    std::vector<double> valuesSorted(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        cellsSorted[i] = cells[order[i]];
        valuesSorted[i] = values[order[i]];
    }
    cells.swap(cellsSorted);
    values.swap(valuesSorted);
}

// An edge's condition at time t (the middle of the step); cellWidth is the
// length of edge each cell has, dataCells the edge's cells with data.
EdgeState edgeState(const BoundaryConditions::EdgeCondition& from, double t, double cellWidth, int dataCells)
{
    EdgeState to;
    to.kind = from.kind;
    switch (from.kind) {
    case Kind::Closed:
        break;
    case Kind::Free:
        to.bedSlope = from.series.times.empty();
        to.slope = from.series.at(t);
        break;
    case Kind::Level:
        to.level = from.series.at(t);
        break;
    case Kind::Discharge:
        if (dataCells > 0)
            to.discharge = from.series.at(t) / (double(dataCells) * cellWidth);
        break;
    }
    return to;
}

// The data cells of cells begin to end - 1 along edge e.
int dataCellsAlong(const TerrainGrid& grid, int e, int begin, int end)
{
    int n = 0;
    for (int i = begin; i < end; ++i)
        n += grid.isNoData(BoundaryConditions::edgeCell(e, i, grid.width, grid.height)) ? 0 : 1;
    return n;
}

// The data cells a stretch's discharge shares among.
int stretchDataCells(const TerrainGrid& grid, const BoundaryConditions::EdgeStretch& s)
{
    return s.dataCells >= 0 ? s.dataCells : dataCellsAlong(grid, s.edge, s.begin, s.end);
}

// The condition of every cell of each edge that has stretches of its own at
// time t: the stretch's where one lies, the edge's elsewhere, a discharge
// shared among the data cells under it. Edges without stretches stay empty.
void stretchStates(const BoundaryConditions& b, const TerrainGrid& grid, const DataCells& withData, double t,
                   double dx, double dy, std::vector<EdgeState> (&cells)[4])
{
    for (int e = 0; e < 4; ++e) {
        bool any = false;
        int rest = withData.alongEdge[e];
        for (const BoundaryConditions::EdgeStretch& s : b.stretches)
            if (s.edge == e) {
                any = true;
                rest -= stretchDataCells(grid, s);
            }
        if (!any)
            continue;
        const bool horizontal = e == BoundaryConditions::North || e == BoundaryConditions::South;
        const double width = horizontal ? dx : dy;
        cells[e].assign(std::size_t(BoundaryConditions::edgeLength(e, grid.width, grid.height)),
                        edgeState(b.edges[e], t, width, rest));
        for (const BoundaryConditions::EdgeStretch& s : b.stretches)
            if (s.edge == e)
                std::fill(cells[e].begin() + s.begin, cells[e].begin() + s.end,
                          edgeState(s.condition, t, width, stretchDataCells(grid, s)));
    }
}

// The lowest bed among the cells begin to end - 1 along edge e with data
// (infinite if none).
double lowestAlong(const TerrainGrid& grid, int e, int begin, int end)
{
    double lowest = std::numeric_limits<double>::infinity();
    for (int i = begin; i < end; ++i) {
        const std::size_t c = BoundaryConditions::edgeCell(e, i, grid.width, grid.height);
        if (!grid.isNoData(c))
            lowest = std::min(lowest, grid.altitude[c]);
    }
    return lowest;
}

} // namespace

InertialModel::InertialModel(InertialSettings settings)
    : settings(settings),
      time(0.0),
      rainVolume(0.0),
      evaporationVolume(0.0),
      inflowVolume(0.0),
      outflowVolume(0.0),
      parallelCells(fewestParallelCells),
      width(0),
      height(0),
      withData()
{
}

void InertialModel::reset(const TerrainGrid& grid)
{
    width = std::max(grid.width, 0);
    height = std::max(grid.height, 0);
    const std::size_t w = std::size_t(width), h = std::size_t(height);
    qx.assign((w + 1) * h, 0.0);
    qy.assign(w * (h + 1), 0.0);
    speedSquared.assign(w * h, 0.0f);
    if (hazardTracked)
        trackHazard(grid, debrisFactor);
    rowInflow.assign(h, 0.0);
    rowOutflow.assign(h, 0.0);
    rowEvaporation.assign(h, 0.0);
    withData = share ? share->dataCells() : DataCells::of(grid);
    time = 0.0;
    rainVolume = evaporationVolume = inflowVolume = outflowVolume = 0.0;
}

double InertialModel::deepest(const TerrainGrid& grid, double horizon) const
{
    const std::size_t w = std::size_t(width);
    const double* water = grid.water.data() + (share ? std::size_t(share->firstOwnRow()) * w : 0);
    const std::size_t n = w * std::size_t(share ? share->ownRows() : height);
    double most = 0.0;
    // A maximum does not depend on the order it is taken in.
    const std::size_t chunk = 16384;
    const std::int64_t chunks = std::int64_t((n + chunk - 1) / chunk);
#pragma omp parallel for schedule(static) reduction(max : most) if (n >= parallelCells)
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::size_t begin = std::size_t(c) * chunk, count = std::min(chunk, n - begin);
        most = std::max(most, largestIn(water + begin, count));
    }
    // A level edge is as deep as its level above its lowest bed, now or by the end of the step.
    for (int e = 0; e < 4; ++e) {
        const BoundaryConditions::EdgeCondition& edge = boundaries.edges[e];
        if (edge.kind == Kind::Level && withData.alongEdge[e] > 0)
            most = std::max(most, std::max(edge.series.at(time), edge.series.at(time + horizon)) - withData.lowestOnEdge[e]);
    }
    // So is a stretch at a level, and a level's cells.
    for (const BoundaryConditions::EdgeStretch& s : boundaries.stretches)
        if (s.condition.kind == Kind::Level) {
            const double bed = lowestAlong(grid, s.edge, s.begin, s.end);
            if (std::isfinite(bed))
                most = std::max(most, std::max(s.condition.series.at(time), s.condition.series.at(time + horizon)) - bed);
        }
    for (const BoundaryConditions::LevelSite& site : boundaries.levels)
        for (std::size_t c : site.cells)
            if (c < grid.altitude.size())
                most = std::max(most, std::max(site.level.at(time), site.level.at(time + horizon)) - grid.altitude[c]);
    return share ? share->largest(most) : most;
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
    const double deep = deepest(grid, horizon);
    const double g = settings.gravity;
    double dt = horizon;
    if (deep > 0.0)
        dt = std::min(dt, settings.alpha * std::min(settings.cellSizeX, settings.cellSizeY) / std::sqrt(g * deep));
    if (!(dt > 0.0))
        return 0.0;

    Work k;
    k.dt = dt;
    k.dx = settings.cellSizeX;
    k.dy = settings.cellSizeY;
    k.area = k.dx * k.dy;
    k.gdt = g * dt;
    k.gdtdx = g * dt / k.dx;
    k.gdtdy = g * dt / k.dy;
    k.friction = g * dt * settings.manning * settings.manning;
    if (manningCells && manningCells->size() == cells)
        k.n = manningCells->data();
    k.twoD = settings.friction == InertialSettings::Friction::TwoD;
    // A threshold of 0 would let faces divide by a vanishing depth.
    k.thr = std::max(settings.depthThreshold, 1e-9);
    k.weighted = settings.theta < 1.0;
    k.own = k.weighted ? settings.theta : 1.0;
    k.side = k.weighted ? (1.0 - settings.theta) * 0.5 : 0.0;
    k.rain = std::max(settings.rainMmPerHour, 0.0) * 1e-3 / 3600.0 * dt;
    k.evaporation = std::max(settings.evaporationMmPerHour, 0.0) * 1e-3 / 3600.0 * dt;
    // Series are taken at the middle of the step: exact for the volume of a
    // discharge that varies linearly over it.
    const double middle = time + 0.5 * dt;
    for (int e = 0; e < 4; ++e) {
        const bool horizontal = e == BoundaryConditions::North || e == BoundaryConditions::South;
        k.edge[e] = edgeState(boundaries.edges[e], middle, horizontal ? k.dx : k.dy, withData.alongEdge[e]);
    }

    std::vector<EdgeState> alongEdges[4];
    if (!boundaries.stretches.empty()) {
        stretchStates(boundaries, grid, withData, middle, k.dx, k.dy, alongEdges);
        for (int e = 0; e < 4; ++e)
            k.edgeCells[e] = alongEdges[e].empty() ? nullptr : alongEdges[e].data();
    }
    levelCells.clear();
    levelValues.clear();
    for (const BoundaryConditions::LevelSite& site : boundaries.levels)
        for (std::size_t cell : site.cells)
            if (cell < cells) {
                levelCells.push_back(cell);
                levelValues.push_back(site.level.at(time + dt));
            }
    if (!std::is_sorted(levelCells.begin(), levelCells.end()))
        sortByCell(levelCells, levelValues);

    sourceCells.clear();
    sourceRates.clear();
    for (const BoundaryConditions::Source& source : boundaries.sources) {
        if (source.cells.empty())
            continue;
        const double rate = source.discharge.at(middle) / double(source.cells.size()) / k.area;
        for (std::size_t cell : source.cells)
            if (cell < cells) {
                sourceCells.push_back(cell);
                sourceRates.push_back(rate);
            }
    }
    if (!std::is_sorted(sourceCells.begin(), sourceCells.end()))
        sortByCell(sourceCells, sourceRates);

    k.width = width;
    k.height = height;
    k.z = grid.altitude.data();
    k.h = grid.water.data();
    k.noData = grid.noData.empty() ? nullptr : grid.noData.data();
    k.qx = qx.data();
    k.qy = qy.data();
    k.speed = speedSquared.data();
    if (hazardTracked && hazardRating.size() == cells) {
        k.hazard = hazardRating.data();
        k.debris = float(debrisFactor);
    }
    k.rowIn = rowInflow.data();
    k.rowOut = rowOutflow.data();
    k.rowEvaporation = rowEvaporation.data();
    k.sourceCells = sourceCells.data();
    k.sourceRates = sourceRates.data();
    k.sources = sourceCells.size();
    // The row pass sees each row's depths right after the row's update.
    CellSources::Pass cellPass;
    if (cellSources && cellForcing)
        cellPass = cellSources->begin(grid, *cellForcing, time, dt);
    k.cells = cellPass.grid ? cellSources : nullptr;
    k.cellPass = &cellPass;
    k.levelCells = levelCells.data();
    k.levelValues = levelValues.data();
    k.levels = levelCells.size();

    k.blocks = RowBlocks::split(height, threads, 16, 4);
    const int blocks = k.blocks.count;
    const std::size_t w = std::size_t(width);
    // Per thread: three rings of three rows (x faces, y faces, scales), and
    // a spare row; each of width + 1.
    const std::size_t scratchRows = 10;
    if (scratch.size() < std::size_t(threads) * scratchRows * (w + 1))
        scratch.assign(std::size_t(threads) * scratchRows * (w + 1), 0.0);
    k.keptH = k.blocks.keep(keptDepths, keptCells, w);
    k.keptQx = k.blocks.keep(keptFacesX, keptCells, w + 1);
    k.keptQy = k.blocks.keep(keptFacesY, keptFaces, w);
    const VectorBuild build = stepBuild();

#pragma omp parallel num_threads(threads)
    {
        double* mine = scratch.data() + std::size_t(omp_get_thread_num()) * scratchRows * (w + 1);
        Scratch t;
        for (int i = 0; i < 3; ++i) {
            t.x[i] = mine + std::size_t(i) * (w + 1);
            t.y[i] = mine + std::size_t(3 + i) * (w + 1);
            t.scale[i] = mine + std::size_t(6 + i) * (w + 1);
        }
        t.spare = mine + 9 * (w + 1);
#pragma omp for schedule(static)
        for (int b = 1; b < blocks; ++b)
            keepBoundary(k, b);
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < blocks; ++b) {
            if (build == VectorBuild::avx512)
                blockAvx512(k, b, t);
            else if (build == VectorBuild::avx2)
                blockAvx2(k, b, t);
            else
                blockBaseline(k, b, t);
        }
    }

    double totals[3] = {0.0, 0.0, 0.0};
    addRowsInOrder(share, {rowEvaporation.data(), rowInflow.data(), rowOutflow.data()}, height, totals);
    const double evaporated = totals[0], inflow = totals[1], outflow = totals[2];
    evaporationVolume += evaporated;
    inflowVolume += inflow;
    outflowVolume += outflow;
    rainVolume += k.rain * k.area * double(withData.total);
    cellVolumes = k.cells ? cellSources->finish(cellPass) : CellSources::Volumes();
    time += dt;
    return dt;
}

void InertialModel::advance(TerrainGrid& grid, double seconds)
{
    const double start = time;
    double elapsed = 0.0;
    while (elapsed < seconds) {
        const double left = seconds - elapsed;
        const double dt = step(grid, left);
        if (!(dt > 0.0))
            return;
        if (dt >= left)
            break;
        elapsed += dt;
    }
    // The sum of the steps may be an ulp off; outputs are due at the exact time.
    if (seconds > 0.0)
        time = start + seconds;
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

std::vector<CarriedRows> InertialModel::carriedRows()
{
    return {{qx.data(), std::size_t(width) + 1}, {qy.data(), std::size_t(width)}};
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

void InertialModel::velocities(const TerrainGrid& grid, std::vector<double>& east,
                               std::vector<double>& north) const
{
    const std::size_t w = std::size_t(width), n = w * std::size_t(height);
    east.assign(n, 0.0);
    north.assign(n, 0.0);
    if (grid.water.size() != n)
        return;
    const double thr = std::max(settings.depthThreshold, 1e-9);
    for (std::size_t y = 0; y < std::size_t(height); ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = x + y * w;
            const double depth = grid.water[i];
            if (!(depth > thr) || grid.isNoData(i))
                continue;
            east[i] = 0.5 * (qx[x + y * (w + 1)] + qx[x + 1 + y * (w + 1)]) / depth;
            north[i] = 0.5 * (qy[x + y * w] + qy[x + (y + 1) * w]) / depth;
        }
}

void InertialModel::saveState(StateWriter& state) const
{
    state.reserve((qx.size() + qy.size()) * sizeof(double) + speedSquared.size() * sizeof(float) + 128);
    for (double v : {time, rainVolume, evaporationVolume, inflowVolume, outflowVolume})
        state.putDouble(v);
    state.putLayer(qx);
    // A face between each row and the next, and the north edge's.
    state.putLayer(qy, 1);
    state.putLayer(speedSquared);
    state.putU64(hazardTracked ? 1 : 0);
    state.putLayer(hazardRating);
}

bool InertialModel::restoreState(StateReader& state)
{
    const std::size_t w = std::size_t(width), h = std::size_t(height);
    double values[5];
    for (double& v : values)
        v = state.getDouble();
    bool finite = true;
    for (double v : values)
        finite = finite && std::isfinite(v);
    const bool rated = state.getArray(qx, (w + 1) * h) && state.getArray(qy, w * (h + 1))
        && state.getArray(speedSquared, w * h) && state.getKeptArray(hazardTracked, hazardRating, w * h);
    if (rated && finite && values[0] >= 0.0
        && StateReader::allFinite(qx) && StateReader::allFinite(qy)
        && StateReader::allFinite(speedSquared)) {
        time = values[0];
        rainVolume = values[1];
        evaporationVolume = values[2];
        inflowVolume = values[3];
        outflowVolume = values[4];
        return true;
    }
    qx.assign((w + 1) * h, 0.0);
    qy.assign(w * (h + 1), 0.0);
    speedSquared.assign(w * h, 0.0f);
    time = rainVolume = evaporationVolume = inflowVolume = outflowVolume = 0.0;
    return false;
}

void InertialModel::trackHazard(const TerrainGrid& grid, double debris)
{
    hazardTracked = true;
    debrisFactor = debris;
    hazardRating.assign(grid.water.size(), 0.0f);
    for (std::size_t i = 0; i < hazardRating.size(); ++i)
        hazardRating[i] = rating(grid.water[i], 0.0f, float(debris));
}

std::vector<double> InertialModel::hazardRatings() const
{
    return std::vector<double>(hazardRating.begin(), hazardRating.end());
}

void InertialModel::velocity(const TerrainGrid& grid, std::size_t cell, double& east,
                             double& north) const
{
    east = north = 0.0;
    const std::size_t w = std::size_t(width);
    if (w == 0 || cell >= w * std::size_t(height) || cell >= grid.water.size())
        return;
    const int x = int(cell % w), y = int(cell / w);
    const double depth = grid.water[cell];
    if (!(depth > std::max(settings.depthThreshold, 1e-9)))
        return;
    east = 0.5 * (dischargeX(x, y) + dischargeX(x + 1, y)) / depth;
    north = 0.5 * (dischargeY(x, y) + dischargeY(x, y + 1)) / depth;
}
