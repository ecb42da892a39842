#include "simulation/shallowwatermodel.h"

#include "simulation/datacells.h"
#include "simulation/hazardrating.h"
#include "simulation/forcing.h"
#include "simulation/gridshare.h"
#include "simulation/inversecuberoot.h"
#include "simulation/modelsettings.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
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
// One face's fluxes: mass, normal momentum seen from each side (the
// hydrostatic correction differs), tangential momentum.
struct Flux {
    double mass = 0.0;
    double low = 0.0;  // normal momentum for the cell on the lower side (west, south)
    double high = 0.0; // ... for the cell on the higher side (east, north)
    double along = 0.0;
};

// A state as seen from one face of a cell: depth, bed, and the velocities
// across the face (n) and along it (t).
struct Side {
    double h = 0.0, z = 0.0, n = 0.0, t = 0.0;
};

// The face states of a row of cells on one side, as arrays. Along y the
// velocities are stored swapped (n is v, t is u), so that one flux routine
// serves both directions.
struct States {
    double* h;
    double* z;
    double* n;
    double* t;

    Side at(std::size_t i) const { return {h[i], z[i], n[i], t[i]}; }
};

// A row of face fluxes: mass, normal momentum seen from the lower and the
// higher cell, tangential momentum.
struct Fluxes {
    double* mass;
    double* low;
    double* high;
    double* along;

    void put(std::size_t i, const Flux& f) const
    {
        mass[i] = f.mass;
        low[i] = f.low;
        high[i] = f.high;
        along[i] = f.along;
    }
};

struct EdgeState {
    Kind kind = Kind::Closed;
    double level = 0.0;
    double slope = 0.0;
    bool bedSlope = true;
};

// The smaller of two slopes of the same sign, else 0, in arithmetic that
// vector lanes run as it is.
HOT double minmod(double a, double b)
{
    const double same = a * b > 0.0 ? 1.0 : 0.0;
    return same * std::copysign(std::min(std::fabs(a), std::fabs(b)), a);
}

// HLLC fluxes (Toro) through a face with depths h, normal velocities n and
// tangential ones t on its low (L) and high (R) sides, without a branch so
// that rows of faces run in vector lanes. Davis' wave speeds bound the
// cells' own, so depths stay positive under the Courant condition; a dry
// side takes the speed of the front running into it.
HOT Flux hllc(double hL, double nL, double tL, double hR, double nR, double tR, double g)
{
    const bool wetL = hL > 0.0, wetR = hR > 0.0;
    const double cL = std::sqrt(g * hL), cR = std::sqrt(g * hR);
    const double sL = wetL ? (wetR ? std::min(nL - cL, nR - cR) : nL - cL) : nR - 2.0 * cR;
    const double sR = wetR ? (wetL ? std::max(nL + cL, nR + cR) : nR + cR) : nL + 2.0 * cL;
    const double qL = hL * nL, qR = hR * nR;
    const double fL = qL * nL + 0.5 * g * (hL * hL), fR = qR * nR + 0.5 * g * (hR * hR);
    const double spread = sR - sL;
    const double across = 1.0 / (spread > 0.0 ? spread : 1.0);
    const double mass = ((sR * qL - sL * qR) + (sL * sR) * (hR - hL)) * across;
    const double momentum = ((sR * fL - sL * fR) + (sL * sR) * (qR - qL)) * across;
    // The contact wave carries the tangential velocity of the side it comes
    // from; its speed is this over a negative denominator, so only its sign counts.
    const double contact = (sL * hR) * (nR - sR) - (sR * hL) * (nL - sL);
    const double t = contact < 0.0 ? tL : contact > 0.0 ? tR : 0.5 * (tL + tR);
    // Comparisons of doubles only: lanes select on masks of one width.
    const bool left = sL >= 0.0, right = sR <= 0.0, any = std::max(hL, hR) > 0.0;
    Flux f;
    f.mass = !any ? 0.0 : left ? qL : right ? qR : mass;
    f.low = f.high = !any ? 0.0 : left ? fL : right ? fR : momentum;
    f.along = !any ? 0.0 : left ? qL * tL : right ? qR * tR : mass * t;
    return f;
}

// The fluxes between a face's low side a and high side b, rebuilt at the
// higher of their beds (hydrostatic reconstruction); each side's normal
// momentum gets the pressure of the depth it lost, which balances the
// bed's slope exactly for water at rest.
HOT Flux faceFlux(const Side& a, const Side& b, double g)
{
    const double bed = std::max(a.z, b.z);
    const double ha = std::max(0.0, (a.h + a.z) - bed);
    const double hb = std::max(0.0, (b.h + b.z) - bed);
    Flux f = hllc(ha, a.n, a.t, hb, b.n, b.t, g);
    f.low += 0.5 * g * ((a.h * a.h) - (ha * ha));
    f.high += 0.5 * g * ((b.h * b.h) - (hb * hb));
    return f;
}

// A wall: the cell's state mirrored across the face; nothing passes.
HOT Flux wallFlux(const Side& inside, bool insideIsLow, double g)
{
    Side ghost = inside;
    ghost.n = -inside.n;
    Flux f = insideIsLow ? faceFlux(inside, ghost, g) : faceFlux(ghost, inside, g);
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
    const std::uint8_t* noData = nullptr;
    double* ho = nullptr;
    double* huo = nullptr;
    double* hvo = nullptr;
    // With these, the stage ends a two-stage step: out = (start + stage) / 2.
    const double* h0 = nullptr;
    const double* hu0 = nullptr;
    const double* hv0 = nullptr;
    double g = 9.81, dt = 0.0, lx = 0.0, ly = 0.0, dx = 1.0, dy = 1.0;
    double friction = 0.0; // g n^2, n uniform
    double manning = 0.03;
    const double* n = nullptr; // Manning's n per cell (grid layout), null when uniform
    double dry = 1e-6;
    bool secondOrder = true;
    double weight = 1.0; // of this stage's boundary volumes in the step
    EdgeState edge[4];
    // Per edge with stretches of its own: the condition of each of its
    // cells (along x or y); null where the whole edge has edge[e].
    const EdgeState* edgeCells[4] = {nullptr, nullptr, nullptr, nullptr};
    double* rowIn = nullptr;
    double* rowOut = nullptr;

    std::size_t w() const { return std::size_t(width); }
    bool data(std::size_t i) const { return !(noData && noData[i]); }
    // The condition of the i-th cell along edge e.
    const EdgeState& edgeAt(int e, std::size_t i) const { return edgeCells[e] ? edgeCells[e][i] : edge[e]; }
};

// The two face states of n cells along one direction, the cells' layers
// given from the first (h, z, and the velocities across, vn, and along, vt,
// the face), their neighbours at -stride and +stride: at order 2 the depth,
// the surface level and the velocities vary linearly across each cell, each
// slope limited by minmod, the bed following as level minus depth. Dry
// cells, and cells beside one without data, stay flat.
template <bool noData>
HOT void rebuildSpan(const Work& k, const double* __restrict h, const double* __restrict z,
                     const double* __restrict vn, const double* __restrict vnLow,
                     const double* __restrict vnHigh, const double* __restrict vt,
                     const double* __restrict vtLow, const double* __restrict vtHigh,
                     const std::uint8_t* __restrict nd, std::ptrdiff_t stride, std::size_t n,
                     double* __restrict loH, double* __restrict loZ, double* __restrict loN,
                     double* __restrict loT, double* __restrict hiH, double* __restrict hiZ,
                     double* __restrict hiN, double* __restrict hiT)
{
    const double dry = k.dry;
    for (std::size_t i = 0; i < n; ++i) {
        const std::ptrdiff_t a = std::ptrdiff_t(i) - stride, b = std::ptrdiff_t(i) + stride;
        // Every neighbour is read whatever the cell, and the slopes chosen
        // after, so that the loop has no branch.
        const double hc = h[i], ha = h[a], hb = h[b];
        const double e = hc + z[i], ea = ha + z[a], eb = hb + z[b];
        const double na = vnLow[i], nc = vn[i], nb = vnHigh[i];
        const double ta = vtLow[i], tc = vt[i], tb = vtHigh[i];
        bool flat = !(hc > dry);
        if (noData)
            flat = flat | (nd[a] != 0) | (nd[b] != 0);
        const double sh = flat ? 0.0 : minmod(hc - ha, hb - hc);
        const double se = flat ? 0.0 : minmod(e - ea, eb - e);
        const double sn = flat ? 0.0 : minmod(nc - na, nb - nc);
        const double st = flat ? 0.0 : minmod(tc - ta, tb - tc);
        const double hl = hc - 0.5 * sh, hh = hc + 0.5 * sh;
        loH[i] = hl;
        hiH[i] = hh;
        loZ[i] = (e - 0.5 * se) - hl;
        hiZ[i] = (e + 0.5 * se) - hh;
        loN[i] = nc - 0.5 * sn;
        hiN[i] = nc + 0.5 * sn;
        loT[i] = tc - 0.5 * st;
        hiT[i] = tc + 0.5 * st;
    }
}

// The velocities of three neighbouring rows (or cells), across and along
// the faces of one direction.
struct Velocities {
    const double* n;
    const double* nLow;
    const double* nHigh;
    const double* t;
    const double* tLow;
    const double* tHigh;
};

template <bool noData>
HOT void rebuildSpan(const Work& k, const double* h, const double* z, const Velocities& v,
                     const std::uint8_t* nd, std::ptrdiff_t stride, std::size_t n, States lo,
                     States hi)
{
    rebuildSpan<noData>(k, h, z, v.n, v.nLow, v.nHigh, v.t, v.tLow, v.tHigh, nd, stride, n, lo.h,
                        lo.z, lo.n, lo.t, hi.h, hi.z, hi.n, hi.t);
}

// The face states of n flat cells: each face sees the cell's own values.
HOT void flatSpan(const double* h, const double* z, const double* vn, const double* vt,
                  std::size_t n, States lo, States hi)
{
    for (std::size_t i = 0; i < n; ++i) {
        lo.h[i] = hi.h[i] = h[i];
        lo.z[i] = hi.z[i] = z[i];
        lo.n[i] = hi.n[i] = vn[i];
        lo.t[i] = hi.t[i] = vt[i];
    }
}

States offset(const States& s, std::size_t by)
{
    return {s.h + by, s.z + by, s.n + by, s.t + by};
}

Fluxes offset(const Fluxes& f, std::size_t by)
{
    return {f.mass + by, f.low + by, f.high + by, f.along + by};
}

// The velocities east (u) and north (v) of row y's cells; none where dry
// or without data.
template <bool noData>
HOT void velocitiesOf(const Work& k, int y, double* __restrict u, double* __restrict v)
{
    const std::size_t w = k.w(), row = std::size_t(y) * w;
    const double* __restrict h = k.h + row;
    const double* __restrict hu = k.hu + row;
    const double* __restrict hv = k.hv + row;
    const std::uint8_t* __restrict nd = noData ? k.noData + row : nullptr;
    const double dry = k.dry;
    for (std::size_t x = 0; x < w; ++x) {
        const bool wet = noData ? (h[x] > dry) & (nd[x] == 0) : h[x] > dry;
        const double inverse = 1.0 / (wet ? h[x] : 1.0);
        u[x] = wet ? hu[x] * inverse : 0.0;
        v[x] = wet ? hv[x] * inverse : 0.0;
    }
}

// The south and north face states of row y (velocities stored v, u), from
// the velocities of rows y - 1, y and y + 1 (u and v indexed by row - y + 1).
template <bool noData>
HOT void statesY(const Work& k, int y, const double* const u[3], const double* const v[3],
                 States south, States north)
{
    const std::size_t w = k.w(), row = std::size_t(y) * w;
    if (k.secondOrder && y > 0 && y + 1 < k.height)
        rebuildSpan<noData>(k, k.h + row, k.z + row, Velocities{v[1], v[0], v[2], u[1], u[0], u[2]},
                            noData ? k.noData + row : nullptr, std::ptrdiff_t(w), w, south, north);
    else
        flatSpan(k.h + row, k.z + row, v[1], u[1], w, south, north);
}

// The west and east face states of row y, whose velocities are u and v.
template <bool noData>
HOT void statesX(const Work& k, int y, const double* u, const double* v, States west, States east)
{
    const std::size_t w = k.w(), row = std::size_t(y) * w;
    const double* h = k.h + row;
    const double* z = k.z + row;
    if (!k.secondOrder || w < 3) {
        flatSpan(h, z, u, v, w, west, east);
        return;
    }
    flatSpan(h, z, u, v, 1, west, east);
    rebuildSpan<noData>(k, h + 1, z + 1, Velocities{u + 1, u, u + 2, v + 1, v, v + 2},
                        noData ? k.noData + row + 1 : nullptr, 1, w - 2, offset(west, 1),
                        offset(east, 1));
    flatSpan(h + w - 1, z + w - 1, u + w - 1, v + w - 1, 1, offset(west, w - 1), offset(east, w - 1));
}

// The fluxes through n faces between low-side states a and high-side
// states b; a side without data (ndA, ndB) is a dry cell as high as the
// other, and a face between two of them carries nothing.
template <bool noData>
HOT void faceSpan(const Work& k, const double* __restrict aH, const double* __restrict aZ,
                  const double* __restrict aN, const double* __restrict aT,
                  const double* __restrict bH, const double* __restrict bZ,
                  const double* __restrict bN, const double* __restrict bT,
                  const std::uint8_t* __restrict ndA, const std::uint8_t* __restrict ndB,
                  std::size_t n, double* __restrict mass, double* __restrict low,
                  double* __restrict high, double* __restrict along)
{
    const double g = k.g;
    for (std::size_t i = 0; i < n; ++i) {
        Side sa{aH[i], aZ[i], aN[i], aT[i]}, sb{bH[i], bZ[i], bN[i], bT[i]};
        if (noData) {
            const bool da = ndA[i] == 0, db = ndB[i] == 0;
            const double za = sa.z, zb = sb.z;
            sa = {da ? sa.h : 0.0, da ? za : zb, da ? sa.n : 0.0, da ? sa.t : 0.0};
            sb = {db ? sb.h : 0.0, db ? zb : za, db ? sb.n : 0.0, db ? sb.t : 0.0};
        }
        // Between two cells without data both sides are dry: nothing passes.
        const Flux f = faceFlux(sa, sb, g);
        mass[i] = f.mass;
        low[i] = f.low;
        high[i] = f.high;
        along[i] = f.along;
    }
}

template <bool noData>
HOT void faceSpan(const Work& k, States a, States b, const std::uint8_t* ndA,
                  const std::uint8_t* ndB, std::size_t n, Fluxes out)
{
    faceSpan<noData>(k, a.h, a.z, a.n, a.t, b.h, b.z, b.n, b.t, ndA, ndB, n, out.mass, out.low,
                     out.high, out.along);
}

// The flux through an edge face of a data cell whose state there is s;
// inner is the bed of the next cell inwards (NaN: none), d the cell size
// across the edge, insideIsLow whether the cell lies on the face's low side,
// cell the cell (for its n).
Flux edgeFlux(const Work& k, const EdgeState& e, const Side& s, double inner, double d,
              bool insideIsLow, std::size_t cell)
{
    switch (e.kind) {
    case Kind::Closed:
    case Kind::Discharge: // enters as a source; a wall for the momentum
        return wallFlux(s, insideIsLow, k.g);
    case Kind::Level: {
        Side ghost = s;
        ghost.h = std::max(0.0, e.level - s.z);
        return insideIsLow ? faceFlux(s, ghost, k.g) : faceFlux(ghost, s, k.g);
    }
    case Kind::Free: {
        const double slope = e.bedSlope ? (inner - s.z) / d : e.slope;
        if (!(slope > 0.0) || !(s.h > k.dry))
            return wallFlux(s, insideIsLow, k.g);
        // Outflow at normal depth: q = h^(5/3) sqrt(S) / n, leaving the terrain.
        const double q = s.h * std::cbrt(s.h * s.h) * std::sqrt(slope) / (k.n ? k.n[cell] : k.manning);
        const double out = insideIsLow ? q : -q;
        Flux f;
        f.mass = out;
        f.low = f.high = out * (out / s.h) + 0.5 * k.g * (s.h * s.h);
        f.along = out * s.t;
        return f;
    }
    }
    return Flux();
}

// The y faces between row y - 1 (its north states) and row y (its south
// states); y = 0 and y = height are the south and north edges.
template <bool noData>
HOT void fluxesY(const Work& k, int y, States northBelow, States southAbove, Fluxes out)
{
    const std::size_t w = k.w();
    if (y > 0 && y < k.height) {
        const std::uint8_t* nd = noData ? k.noData + std::size_t(y) * w : nullptr;
        faceSpan<noData>(k, northBelow, southAbove, noData ? nd - w : nullptr, nd, w, out);
        return;
    }
    const bool south = y == 0;
    const int edge = south ? BoundaryConditions::South : BoundaryConditions::North;
    const int row = south ? 0 : k.height - 1;
    const int innerRow = south ? 1 : k.height - 2;
    for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(row) * w + x;
        if (!k.data(i)) {
            out.put(x, Flux());
            continue;
        }
        const Side s = south ? southAbove.at(x) : northBelow.at(x);
        const std::size_t in = std::size_t(innerRow) * w + x;
        const double inner = innerRow >= 0 && innerRow < k.height && k.data(in)
            ? k.z[in] : std::numeric_limits<double>::quiet_NaN();
        out.put(x, edgeFlux(k, k.edgeAt(edge, x), s, inner, k.dy, !south, i));
    }
}

template <bool noData>
HOT void fluxesX(const Work& k, int y, States west, States east, Fluxes out)
{
    const std::size_t w = k.w(), row = std::size_t(y) * w;
    const std::uint8_t* nd = noData ? k.noData + row : nullptr;
    if (w > 1)
        faceSpan<noData>(k, east, offset(west, 1), nd, noData ? nd + 1 : nullptr, w - 1,
                         offset(out, 1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.put(0, k.data(row) ? edgeFlux(k, k.edgeAt(BoundaryConditions::West, std::size_t(y)), west.at(0),
                                      w > 1 && k.data(row + 1) ? k.z[row + 1] : nan, k.dx, false, row)
                           : Flux());
    out.put(w, k.data(row + w - 1)
                   ? edgeFlux(k, k.edgeAt(BoundaryConditions::East, std::size_t(y)), east.at(w - 1),
                              w > 1 && k.data(row + w - 2) ? k.z[row + w - 2] : nan, k.dx, true,
                              row + w - 1)
                   : Flux());
}

// What crossed the edges in row y this stage, in depth-metres over cells.
void edgeTotals(const Work& k, int y, const Fluxes& xf, const Fluxes& below, const Fluxes& above)
{
    const std::size_t w = k.w();
    double in = 0.0, out = 0.0;
    const auto add = [&](double volume) { (volume > 0.0 ? in : out) += std::fabs(volume); };
    add(xf.mass[0] * k.lx);
    add(-xf.mass[w] * k.lx);
    if (y == 0)
        for (std::size_t x = 0; x < w; ++x)
            add(below.mass[x] * k.ly);
    if (y == k.height - 1)
        for (std::size_t x = 0; x < w; ++x)
            add(-above.mass[x] * k.ly);
    k.rowIn[y] += in * k.weight;
    k.rowOut[y] += out * k.weight;
}

// The new state of row y from its faces, with friction taken implicitly,
// no motion in water too thin to carry it, and, ending a two-stage step,
// the mean with the state it started from. Cells without data only gather
// what flows onto them. With `rough`, each cell's friction takes its own n.
template <bool noData, bool ending, bool rough>
HOT void updateCells(const Work& k, std::size_t row, std::size_t w, Fluxes xf, Fluxes below,
                     Fluxes above, States west, States east, States south, States north,
                     double* __restrict ho, double* __restrict huo, double* __restrict hvo)
{
    const std::uint8_t* __restrict nd = noData ? k.noData + row : nullptr;
    const double* __restrict n = rough ? k.n + row : nullptr;
    for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = row + x;
        const double fwm = xf.mass[x], fem = xf.mass[x + 1];
        double h = k.h[i] - (k.lx * (fem - fwm) + k.ly * (above.mass[x] - below.mass[x]));
        // Along y the states hold v in n and u in t.
        const double bedX = 0.5 * k.g * (west.h[x] + east.h[x]) * (west.z[x] - east.z[x]);
        const double bedY = 0.5 * k.g * (south.h[x] + north.h[x]) * (south.z[x] - north.z[x]);
        double hu = k.hu[i] - (k.lx * ((xf.low[x + 1] - xf.high[x]) - bedX)
                               + k.ly * (above.along[x] - below.along[x]));
        double hv = k.hv[i] - (k.ly * ((above.low[x] - below.high[x]) - bedY)
                               + k.lx * (xf.along[x + 1] - xf.along[x]));
        const bool moving = noData ? (h > k.dry) & (nd[x] == 0) : h > k.dry;
        const double inverse = 1.0 / (moving ? h : 1.0);
        const double ux = hu * inverse, uy = hv * inverse;
        const double speed = std::sqrt(ux * ux + uy * uy);
        // g n^2 as the uniform value is computed, so that a uniform layer gives its bits.
        const double friction = rough ? k.g * n[x] * n[x] : k.friction;
        const double factor = 1.0 + k.dt * friction * speed * (inverseCubeRoot(h) * inverse);
        const double slowed = 1.0 / factor;
        hu = moving ? hu * slowed : 0.0;
        hv = moving ? hv * slowed : 0.0;
        h = std::max(h, 0.0);
        if (ending) {
            h = 0.5 * (k.h0[i] + h);
            hu = 0.5 * (k.hu0[i] + hu);
            hv = 0.5 * (k.hv0[i] + hv);
            const bool still = !(h > k.dry);
            hu = still ? 0.0 : hu;
            hv = still ? 0.0 : hv;
        }
        ho[i] = h;
        huo[i] = hu;
        hvo[i] = hv;
    }
}

template <bool noData, bool ending>
HOT void updateRow(const Work& k, int y, Fluxes xf, Fluxes below, Fluxes above, States west,
                   States east, States south, States north)
{
    const std::size_t w = k.w(), row = std::size_t(y) * w;
    if (k.n)
        updateCells<noData, ending, true>(k, row, w, xf, below, above, west, east, south, north,
                                          k.ho, k.huo, k.hvo);
    else
        updateCells<noData, ending, false>(k, row, w, xf, below, above, west, east, south, north,
                                           k.ho, k.huo, k.hvo);
}

// Per thread: the face states along y of two rows (south and north sides
// of each cell), the row's states along x, its x fluxes and the y fluxes
// below and above it.
struct Rows {
    States southOf[2], northOf[2], west, east;
    Fluxes xf, below, above;
    double* u[4]; // the velocities of four rows in turn: row r in slot r % 4
    double* v[4];
};

Rows carve(double* mine, std::size_t w)
{
    const auto states = [&] {
        States s{mine, mine + w, mine + 2 * w, mine + 3 * w};
        mine += 4 * w;
        return s;
    };
    const auto fluxes = [&](std::size_t n) {
        Fluxes f{mine, mine + n, mine + 2 * n, mine + 3 * n};
        mine += 4 * n;
        return f;
    };
    Rows r;
    r.southOf[0] = states();
    r.northOf[0] = states();
    r.southOf[1] = states();
    r.northOf[1] = states();
    r.west = states();
    r.east = states();
    r.xf = fluxes(w + 1);
    r.below = fluxes(w);
    r.above = fluxes(w);
    for (int k = 0; k < 4; ++k) {
        r.u[k] = mine;
        r.v[k] = mine + w;
        mine += 2 * w;
    }
    return r;
}

// Scratch doubles per thread for rows of width w (what carve takes).
std::size_t scratchFor(std::size_t w)
{
    return 6 * 4 * w + 4 * (w + 1) + 2 * 4 * w + 4 * 2 * w;
}

// Rows y0 to y1 - 1 of a stage, south to north. The velocities of each row
// are worked out once, when the row above the next one to rebuild comes
// into reach, and kept for the four rows in use.
template <bool noData, bool ending>
HOT void blockOf(const Work& k, int y0, int y1, double* mine)
{
    Rows r = carve(mine, k.w());
    const auto slot = [](int row) { return (row + 4) % 4; };
    const auto take = [&](int row) {
        if (row >= 0 && row < k.height)
            velocitiesOf<noData>(k, row, r.u[slot(row)], r.v[slot(row)]);
    };
    // Rows past the edges are never rebuilt from; any slot stands in for them.
    const auto velocities = [&](int y, const double* u[3], const double* v[3]) {
        for (int d = 0; d < 3; ++d) {
            const int row = std::min(std::max(y - 1 + d, 0), k.height - 1);
            u[d] = r.u[slot(row)];
            v[d] = r.v[slot(row)];
        }
    };
    for (int row = y0 - 2; row <= y0 + 1; ++row)
        take(row);
    const double* u[3];
    const double* v[3];
    int cur = 0;
    velocities(y0, u, v);
    statesY<noData>(k, y0, u, v, r.southOf[cur], r.northOf[cur]);
    if (y0 > 0) {
        velocities(y0 - 1, u, v);
        statesY<noData>(k, y0 - 1, u, v, r.southOf[1 - cur], r.northOf[1 - cur]);
    }
    fluxesY<noData>(k, y0, r.northOf[1 - cur], r.southOf[cur], r.below);
    for (int y = y0; y < y1; ++y) {
        const int next = 1 - cur;
        take(y + 2);
        if (y + 1 < k.height) {
            velocities(y + 1, u, v);
            statesY<noData>(k, y + 1, u, v, r.southOf[next], r.northOf[next]);
        }
        fluxesY<noData>(k, y + 1, r.northOf[cur], r.southOf[next], r.above);
        statesX<noData>(k, y, r.u[slot(y)], r.v[slot(y)], r.west, r.east);
        fluxesX<noData>(k, y, r.west, r.east, r.xf);
        edgeTotals(k, y, r.xf, r.below, r.above);
        updateRow<noData, ending>(k, y, r.xf, r.below, r.above, r.west, r.east, r.southOf[cur],
                                  r.northOf[cur]);
        std::swap(r.below, r.above);
        cur = next;
    }
}

// The entry points of each build, every helper inlined into them.
void blockBaseline(const Work& k, int y0, int y1, double* mine, bool ending)
{
    if (k.noData)
        ending ? blockOf<true, true>(k, y0, y1, mine) : blockOf<true, false>(k, y0, y1, mine);
    else
        ending ? blockOf<false, true>(k, y0, y1, mine) : blockOf<false, false>(k, y0, y1, mine);
}

__attribute__((target("avx2"))) void blockAvx2(const Work& k, int y0, int y1, double* mine,
                                               bool ending)
{
    if (k.noData)
        ending ? blockOf<true, true>(k, y0, y1, mine) : blockOf<true, false>(k, y0, y1, mine);
    else
        ending ? blockOf<false, true>(k, y0, y1, mine) : blockOf<false, false>(k, y0, y1, mine);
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

} // namespace

ShallowWaterModel::ShallowWaterModel(ShallowWaterSettings settings) : settings(settings)
{
}

void ShallowWaterModel::configure(const ModelSettings& s)
{
    settings = s.shallowWater;
    sources.configure(s.infiltration);
    manningCells = s.manningCells;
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
    topSpeed.assign(n, 0.0f);
    topX.assign(n, 0.0f);
    topY.assign(n, 0.0f);
    if (hazardTracked)
        trackHazard(grid, debrisFactor);
    rowIn.assign(h, 0.0);
    rowOut.assign(h, 0.0);
    rowEvaporation.assign(h, 0.0);
    wetRow.assign(w, 1.0);
    clearRow.assign(w, 0);
    withData = share ? share->dataCells() : DataCells::of(grid);
    sources.reset(grid);
    time = 0.0;
}

namespace {

// The largest Courant rate of one row's cells,
// rates (|u| + c) / dx + (|v| + c) / dy, where a cell beside a dry one (or
// one without data) counts the front running into it at twice the wave
// speed. below and above are the neighbouring rows' depths (a row of wet
// cells past the edges); perX and perY are 1 / dx and 1 / dy.
template <bool noData>
HOT double prepareRow(const double* __restrict h, const double* __restrict hu,
                      const double* __restrict hv, const std::uint8_t* __restrict nd,
                      const double* __restrict below, const double* __restrict above,
                      const std::uint8_t* __restrict ndBelow, const std::uint8_t* __restrict ndAbove,
                      std::size_t w, double g, double dry, double perX, double perY)
{
    double fastest = 0.0;
    for (std::size_t x = 0; x < w; ++x) {
        const bool wet = noData ? (h[x] > dry) & (nd[x] == 0) : h[x] > dry;
        const double inverse = 1.0 / (wet ? h[x] : 1.0);
        const double ux = wet ? hu[x] * inverse : 0.0, uy = wet ? hv[x] * inverse : 0.0;
        const double west = x > 0 ? h[x - 1] : 1.0, east = x + 1 < w ? h[x + 1] : 1.0;
        bool frontX = !(west > dry) | !(east > dry);
        bool frontY = !(below[x] > dry) | !(above[x] > dry);
        if (noData) {
            frontX = frontX | (x > 0 && nd[x - 1] != 0) | (x + 1 < w && nd[x + 1] != 0);
            frontY = frontY | (ndBelow[x] != 0) | (ndAbove[x] != 0);
        }
        const double c = std::sqrt(g * (wet ? h[x] : 0.0));
        const double ax = std::fabs(ux) + (frontX ? 2.0 * c : c);
        const double ay = std::fabs(uy) + (frontY ? 2.0 * c : c);
        const double rate = ax * perX + ay * perY;
        fastest = std::max(fastest, wet ? rate : 0.0);
    }
    return fastest;
}

} // namespace

// The step: the Courant condition of the two-dimensional scheme, each cell's fastest
// waves along x and y taken together, a level edge counting the water
// standing outside it.
double ShallowWaterModel::prepare(const TerrainGrid& grid, double limit)
{
    const std::size_t w = std::size_t(width), n = w * std::size_t(height);
    const double g = settings.gravity, dry = settings.dryDepth;
    const double dx = grid.cellSizeX, dy = grid.cellSizeY;
    const double perX = 1.0 / dx, perY = 1.0 / dy;
    const double* h = grid.water.data();
    const std::uint8_t* nd = grid.noData.empty() ? nullptr : grid.noData.data();
    double fastest = 0.0;
    // A band's halo rows next to its cut see past it as past an edge: only its own rows count.
    const int y0 = share ? share->firstOwnRow() : 0;
    const int y1 = share ? y0 + share->ownRows() : height;
#pragma omp parallel for schedule(static) reduction(max : fastest) if (n >= fewestParallelCells)
    for (int y = y0; y < y1; ++y) {
        const std::size_t row = std::size_t(y) * w;
        const double* below = y > 0 ? h + row - w : wetRow.data();
        const double* above = y + 1 < height ? h + row + w : wetRow.data();
        const double rate = nd
            ? prepareRow<true>(h + row, hu.data() + row, hv.data() + row, nd + row, below, above,
                               y > 0 ? nd + row - w : clearRow.data(),
                               y + 1 < height ? nd + row + w : clearRow.data(), w, g, dry, perX, perY)
            : prepareRow<false>(h + row, hu.data() + row, hv.data() + row, nullptr, below, above,
                                nullptr, nullptr, w, g, dry, perX, perY);
        fastest = std::max(fastest, rate);
    }
    for (int e = 0; e < 4; ++e) {
        const BoundaryConditions::EdgeCondition& edge = boundaries.edges[e];
        if (withData.alongEdge[e] == 0 || edge.kind != Kind::Level)
            continue;
        const bool across = e == BoundaryConditions::North || e == BoundaryConditions::South;
        const double d = across ? dy : dx;
        const double depth = std::max(edge.series.at(time), edge.series.at(time + limit)) - withData.lowestOnEdge[e];
        if (depth > 0.0)
            fastest = std::max(fastest, 2.0 * std::sqrt(g * depth) / d);
    }
    // Stretches at a level count as their edge would, and so do a level's cells.
    const auto standing = [&](const TimeSeries& level, double bed, double d) {
        const double depth = std::max(level.at(time), level.at(time + limit)) - bed;
        if (depth > 0.0)
            fastest = std::max(fastest, 2.0 * std::sqrt(g * depth) / d);
    };
    for (const BoundaryConditions::EdgeStretch& s : boundaries.stretches) {
        if (s.condition.kind != Kind::Level)
            continue;
        const bool across = s.edge == BoundaryConditions::North || s.edge == BoundaryConditions::South;
        for (int i = s.begin; i < s.end; ++i) {
            const std::size_t c = BoundaryConditions::edgeCell(s.edge, i, width, height);
            if (!grid.isNoData(c))
                standing(s.condition.series, grid.altitude[c], across ? dy : dx);
        }
    }
    for (const BoundaryConditions::LevelSite& site : boundaries.levels)
        for (std::size_t c : site.cells)
            if (c < n)
                standing(site.level, grid.altitude[c], std::min(dx, dy));
    if (share)
        fastest = share->largest(fastest);
    double dt = limit;
    if (fastest > 0.0)
        dt = std::min(dt, settings.cfl / fastest);
    return dt;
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
    if (manningCells && manningCells->size() == n)
        k.n = manningCells->data();
    k.dry = dry;
    k.secondOrder = settings.order >= 2;
    k.weight = weight;
    for (int e = 0; e < 4; ++e)
        k.edge[e] = edgeState(boundaries.edges[e], time);
    std::vector<EdgeState> alongEdges[4];
    for (const BoundaryConditions::EdgeStretch& s : boundaries.stretches) {
        std::vector<EdgeState>& cells = alongEdges[s.edge];
        if (cells.empty())
            cells.assign(std::size_t(BoundaryConditions::edgeLength(s.edge, width, height)), k.edge[s.edge]);
        std::fill(cells.begin() + s.begin, cells.begin() + s.end, edgeState(s.condition, time));
    }
    for (int e = 0; e < 4; ++e)
        k.edgeCells[e] = alongEdges[e].empty() ? nullptr : alongEdges[e].data();
    k.rowIn = rowIn.data();
    k.rowOut = rowOut.data();

    const int threads = n >= fewestParallelCells ? std::max(omp_get_max_threads(), 1) : 1;
    const int blockRows = std::max(16, (height + 4 * threads - 1) / (4 * threads));
    const int blocks = (height + blockRows - 1) / blockRows;
    const std::size_t each = scratchFor(w);
    const bool avx2 = useAvx2();
    if (scratch.size() < std::size_t(threads) * each)
        scratch.assign(std::size_t(threads) * each, 0.0);
#pragma omp parallel num_threads(threads)
    {
        double* mine = scratch.data() + std::size_t(omp_get_thread_num()) * each;
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < blocks; ++b) {
            const int y0 = b * blockRows, y1 = std::min(height, (b + 1) * blockRows);
            avx2 ? blockAvx2(k, y0, y1, mine, h0 != nullptr)
                 : blockBaseline(k, y0, y1, mine, h0 != nullptr);
        }
    }
}

// The point and edge discharges (a withdrawal taking at most the water
// there is), then rain and evaporation on every cell with data
// (evaporation from standing water only), and the largest speeds.
void ShallowWaterModel::addSources(TerrainGrid& grid, double rate, double dt)
{
    const std::size_t w = std::size_t(width);
    double* water = grid.water.data();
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
    const double rain = std::max(rate, 0.0) * 1e-3 / 3600.0 * dt;
    const double evaporation = std::max(-rate, 0.0) * 1e-3 / 3600.0 * dt;
    const std::uint8_t* nd = grid.noData.empty() ? nullptr : grid.noData.data();
    const double deep = std::max(settings.speedDepth, settings.dryDepth);
    float* rated = hazardRating.size() == w * std::size_t(height) ? hazardRating.data() : nullptr;
    const float debris = float(debrisFactor);
#pragma omp parallel for schedule(static) if (w * std::size_t(height) >= fewestParallelCells)
    for (int y = 0; y < height; ++y) {
        double removed = 0.0;
        const std::size_t row = std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = row + x;
            if (nd && nd[i])
                continue;
            const double wet = water[i] + rain;
            const double taken = std::min(wet, evaporation);
            const double h = wet - taken;
            water[i] = h;
            removed += taken;
            if (!(h > deep)) {
                if (rated)
                    rated[i] = std::max(rated[i], float(h) * 0.5f);
                continue;
            }
            const double inverse = 1.0 / h;
            const double ux = hu[i] * inverse, uy = hv[i] * inverse;
            const float speed = float(std::sqrt(ux * ux + uy * uy));
            if (rated)
                rated[i] = std::max(rated[i], float(h) * (speed + 0.5f)
                                                  + (h > hazard::debrisDepth ? debris : 0.0f));
            if (speed > topSpeed[i]) {
                topSpeed[i] = speed;
                topX[i] = float(ux);
                topY[i] = float(uy);
            }
        }
        rowEvaporation[std::size_t(y)] = removed;
    }
}

// The discharge of edge e at time t as depth rates on its data cells: the
// edge's own on the cells outside its stretches, each stretch's on its own,
// each shared equally among the data cells it has.
void ShallowWaterModel::edgeDischarges(const TerrainGrid& grid, int e, double t, double area)
{
    const int length = BoundaryConditions::edgeLength(e, width, height);
    // Which stretch each cell of the edge is under (-1: none), if any is.
    std::vector<int> owner;
    for (std::size_t s = 0; s < boundaries.stretches.size(); ++s) {
        const BoundaryConditions::EdgeStretch& stretch = boundaries.stretches[s];
        if (stretch.edge != e)
            continue;
        if (owner.empty())
            owner.assign(std::size_t(length), -1);
        std::fill(owner.begin() + stretch.begin, owner.begin() + stretch.end, int(s));
    }
    const auto share = [&](const BoundaryConditions::EdgeCondition& condition, int who) {
        if (condition.kind != Kind::Discharge)
            return;
        std::vector<std::size_t> cells;
        for (int i = 0; i < length; ++i) {
            const std::size_t cell = BoundaryConditions::edgeCell(e, i, width, height);
            if ((owner.empty() ? -1 : owner[std::size_t(i)]) == who && !grid.isNoData(cell))
                cells.push_back(cell);
        }
        if (cells.empty())
            return;
        const double rate = condition.series.at(t) / double(sharingCells(e, who, cells.size())) / area;
        for (std::size_t cell : cells) {
            sourceCells.push_back(cell);
            sourceRates.push_back(rate);
        }
    };
    share(boundaries.edges[e], -1);
    for (std::size_t s = 0; s < boundaries.stretches.size(); ++s)
        if (boundaries.stretches[s].edge == e)
            share(boundaries.stretches[s].condition, int(s));
}

// The cells that share a discharge of edge e, under stretch `who` (-1: the
// edge's own): those found on the grid, unless the grid is a band of a
// shared terrain whose west and east edges it holds in part, where they
// are the whole terrain's.
std::size_t ShallowWaterModel::sharingCells(int e, int who, std::size_t found) const
{
    if (!share || (e != BoundaryConditions::West && e != BoundaryConditions::East))
        return found;
    if (who >= 0) {
        const int whole = boundaries.stretches[std::size_t(who)].dataCells;
        return whole >= 0 ? std::size_t(whole) : found;
    }
    long long rest = withData.alongEdge[e];
    for (const BoundaryConditions::EdgeStretch& s : boundaries.stretches)
        if (s.edge == e) {
            if (s.dataCells < 0)
                return found;
            rest -= s.dataCells;
        }
    return rest > 0 ? std::size_t(rest) : found;
}

// The cells of each level take it at time t, keeping their speeds; the
// water this takes or gives counts as inflow or outflow.
void ShallowWaterModel::holdLevels(TerrainGrid& grid, double t)
{
    const std::size_t w = std::size_t(width), n = w * std::size_t(height);
    double* water = grid.water.data();
    for (const BoundaryConditions::LevelSite& site : boundaries.levels) {
        const double level = site.level.at(t);
        for (std::size_t c : site.cells) {
            if (c >= n)
                continue;
            const double target = std::max(level - grid.altitude[c], 0.0);
            const double change = target - water[c];
            (change > 0.0 ? rowIn : rowOut)[c / w] += std::fabs(change);
            const double ratio = water[c] > settings.dryDepth ? target / water[c] : 0.0;
            hu[c] *= ratio;
            hv[c] *= ratio;
            water[c] = target;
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
    const double dt = prepare(grid, std::min(maxDt, settings.maxTimeStep));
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
    for (int e = 0; e < 4; ++e)
        edgeDischarges(grid, e, middle, area);

    std::fill(rowIn.begin(), rowIn.end(), 0.0);
    std::fill(rowOut.begin(), rowOut.end(), 0.0);
    double* h = grid.water.data();
    if (settings.order >= 2) {
        runStage(grid, h, hu.data(), hv.data(), h1.data(), hu1.data(), hv1.data(), nullptr,
                 nullptr, nullptr, dt, 0.5);
        runStage(grid, h1.data(), hu1.data(), hv1.data(), h, hu.data(), hv.data(), h, hu.data(),
                 hv.data(), dt, 0.5);
    } else {
        runStage(grid, h, hu.data(), hv.data(), h1.data(), hu1.data(), hv1.data(), nullptr,
                 nullptr, nullptr, dt, 1.0);
        grid.water.swap(h1);
        hu.swap(hu1);
        hv.swap(hv1);
    }
    const double rate = forcing.rateAt(time + 0.5 * dt);
    addSources(grid, rate, dt);
    holdLevels(grid, time + dt);

    double totals[3] = {0.0, 0.0, 0.0};
    addRowsInOrder(share, {rowIn.data(), rowOut.data(), rowEvaporation.data()}, height, totals);
    const double in = totals[0], out = totals[1], evaporated = totals[2];
    result.dt = dt;
    result.volumes.rain = std::max(rate, 0.0) * 1e-3 / 3600.0 * dt * double(withData.total);
    result.volumes.evaporation = evaporated;
    result.volumes.inflow = in;
    result.volumes.outflow = out;
    if (sources.active(forcing)) {
        const CellSources::Volumes cell = sources.apply(grid, forcing, time, dt);
        result.volumes.rain += cell.rain;
        result.volumes.evaporation += cell.evaporation;
        result.volumes.infiltration = cell.infiltration;
    }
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

std::vector<CarriedRows> ShallowWaterModel::carriedRows()
{
    return {{hu.data(), std::size_t(width)}, {hv.data(), std::size_t(width)}};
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

void ShallowWaterModel::velocities(const TerrainGrid& grid, std::vector<double>& east,
                                   std::vector<double>& north) const
{
    const std::size_t n = hu.size();
    east.assign(n, 0.0);
    north.assign(n, 0.0);
    if (grid.water.size() != n)
        return;
    const double deep = std::max(settings.speedDepth, settings.dryDepth);
    for (std::size_t i = 0; i < n; ++i) {
        const double h = grid.water[i];
        if (h > deep && !grid.isNoData(i)) {
            east[i] = hu[i] / h;
            north[i] = hv[i] / h;
        }
    }
}

void ShallowWaterModel::saveState(StateWriter& state) const
{
    state.reserve((hu.size() + hv.size()) * sizeof(double) + 3 * topSpeed.size() * sizeof(float) + 64);
    state.putDouble(time);
    state.putArray(hu);
    state.putArray(hv);
    state.putArray(topSpeed);
    state.putArray(topX);
    state.putArray(topY);
    state.putU64(hazardTracked ? 1 : 0);
    state.putArray(hazardRating);
}

bool ShallowWaterModel::restoreState(StateReader& state)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const double clock = state.getDouble();
    if (state.getArray(hu, n) && state.getArray(hv, n) && state.getArray(topSpeed, n)
        && state.getArray(topX, n) && state.getArray(topY, n) && state.getKeptArray(hazardTracked, hazardRating, n)
        && std::isfinite(clock)
        && clock >= 0.0 && StateReader::allFinite(hu) && StateReader::allFinite(hv)
        && StateReader::allFinite(topSpeed) && StateReader::allFinite(topX)
        && StateReader::allFinite(topY)) {
        time = clock;
        return true;
    }
    hu.assign(n, 0.0);
    hv.assign(n, 0.0);
    topSpeed.assign(n, 0.0f);
    topX.assign(n, 0.0f);
    topY.assign(n, 0.0f);
    time = 0.0;
    return false;
}

void ShallowWaterModel::trackHazard(const TerrainGrid& grid, double debris)
{
    hazardTracked = true;
    debrisFactor = debris;
    hazardRating.assign(grid.water.size(), 0.0f);
    for (std::size_t i = 0; i < hazardRating.size(); ++i)
        hazardRating[i] = float(hazard::rating(grid.water[i], 0.0, debris));
}

std::vector<double> ShallowWaterModel::hazardRatings() const
{
    return std::vector<double>(hazardRating.begin(), hazardRating.end());
}

void ShallowWaterModel::velocity(const TerrainGrid& grid, std::size_t cell, double& east,
                                 double& north) const
{
    east = north = 0.0;
    if (cell >= hu.size() || cell >= grid.water.size())
        return;
    const double h = grid.water[cell];
    if (!(h > std::max(settings.speedDepth, settings.dryDepth)))
        return;
    east = hu[cell] / h;
    north = hv[cell] / h;
}

// The solver's own face fluxes live only within a step; the mean of the two
// cells' discharges is exact for uniform flow and close to it elsewhere.
double ShallowWaterModel::faceDischargeX(int x, int y) const
{
    if (x < 0 || x > width || y < 0 || y >= height)
        return 0.0;
    const std::size_t row = std::size_t(y) * std::size_t(width);
    if (x == 0)
        return hu[row];
    if (x == width)
        return hu[row + std::size_t(x) - 1];
    return 0.5 * (hu[row + std::size_t(x) - 1] + hu[row + std::size_t(x)]);
}

double ShallowWaterModel::faceDischargeY(int x, int y) const
{
    if (x < 0 || x >= width || y < 0 || y > height)
        return 0.0;
    const std::size_t w = std::size_t(width);
    if (y == 0)
        return hv[std::size_t(x)];
    if (y == height)
        return hv[std::size_t(y - 1) * w + std::size_t(x)];
    return 0.5 * (hv[std::size_t(y - 1) * w + std::size_t(x)] + hv[std::size_t(y) * w + std::size_t(x)]);
}
