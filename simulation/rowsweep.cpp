#include "simulation/rowsweep.h"

#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// The loops below are built twice, for the baseline x86-64 instruction set
// and for AVX2, from the same source: every helper is forced inline into the
// two entry points, so each build vectorises them for its own target. Lanes
// of a vector compute exactly what the scalar code computes (no fused
// multiply-add, no reassociation), so both builds give the same bits.
#define HOT inline __attribute__((always_inline))

namespace {

const int C = RowSweep::chunk;
const int heldRows = RowSweep::heldRows;

// Work rows, in units of one padded row: four rolling rows of surfaces (rows
// y - 1 to y + 2), three of amounts and factors (y - 1 to y + 1) and the
// changes of row y.
enum Slot {
    surfaceSlot = 0,
    amountSlot = 4,
    factorSlot = 7,
    changeSlot = 10,
    slotCount = 11
};

// Flag rows, one bit per chunk: four rolling rows of "holds water" and of
// "holds a -0.0" (rows y .. y + 3), three of "gives water" (y - 1 .. y + 1),
// and "busy" for row y. Bit j of the row is bit j % 64 of word j / 64.
enum FlagSlot {
    wetFlags = 0,
    negativeZeroFlags = 4,
    giverFlags = 8,
    busyFlags = 11,
    flagSlotCount = 12
};

using Bits = std::uint64_t;

HOT int mod3(int r)
{
    return ((r % 3) + 3) % 3;
}

HOT int lowestBit(Bits bits)
{
    return __builtin_ctzll(bits);
}

// The grid and the work rows of one sweep. Column x of a work row is at
// index x of the pointers handed out (one chunk of padding on each side).
struct Block {
    RowSweep& sweep;
    const double* altitude;
    double* water;
    int width;
    int height;
    double rate;
    int y0;
    int y1;
    double* held;

    HOT double* row(int slot) const
    {
        return sweep.rows.data() + std::size_t(slot) * std::size_t(sweep.rowLength) + C;
    }
    HOT double* surface(int r) const { return row(surfaceSlot + (r & 3)); }
    HOT double* amount(int r) const { return row(amountSlot + mod3(r)); }
    HOT double* factor(int r) const { return row(factorSlot + mod3(r)); }
    HOT Bits* flags(int slot) const
    {
        return sweep.flags.data() + std::size_t(slot) * std::size_t(words());
    }
    HOT int words() const { return (sweep.chunks + 63) / 64; }
    HOT Bits* wet(int r) const { return flags(wetFlags + (r & 3)); }
    HOT Bits* negativeZeros(int r) const { return flags(negativeZeroFlags + (r & 3)); }
    HOT Bits* givers(int r) const { return flags(giverFlags + mod3(r)); }
    HOT Bits* busy() const { return flags(busyFlags); }
    HOT const double* waterRow(int r) const
    {
        return water + std::size_t(r) * std::size_t(width);
    }
    HOT double* output(int y) const
    {
        const int slot = RowSweep::heldSlot(y, y0, y1);
        if (slot < 0)
            return water + std::size_t(y) * std::size_t(width);
        return held + std::size_t(slot) * std::size_t(width);
    }
};

HOT bool anyNonZero(const double* values)
{
    int nonZero = 0;
    for (int i = 0; i < C; ++i)
        nonZero |= values[i] != 0.0;
    return nonZero != 0;
}

HOT void setBit(Bits* bits, int j, bool value)
{
    const Bits bit = Bits(1) << (j % 64);
    bits[j / 64] = value ? bits[j / 64] | bit : bits[j / 64] & ~bit;
}

// Chunks with a flag in any of the three rows, or next to one.
HOT void spread(const Block& b, const Bits* a, const Bits* c, const Bits* d, Bits* out)
{
    const int words = b.words();
    Bits previous = 0;
    Bits current = words > 0 ? a[0] | c[0] | d[0] : 0;
    for (int k = 0; k < words; ++k) {
        const Bits next = k + 1 < words ? a[k + 1] | c[k + 1] | d[k + 1] : 0;
        out[k] = current | current << 1 | current >> 1 | previous >> 63 | next << 63;
        previous = current;
        current = next;
    }
    if (b.sweep.chunks % 64 != 0)
        out[words - 1] &= (Bits(1) << (b.sweep.chunks % 64)) - 1;
}

// Which chunks of row r hold water in a cell that can give (interior rows
// and columns only), and which hold a depth of -0.0 (any cell).
HOT void scanWet(const Block& b, int r)
{
    Bits* wet = b.wet(r);
    Bits* negativeZeros = b.negativeZeros(r);
    std::fill(wet, wet + b.words(), 0);
    std::fill(negativeZeros, negativeZeros + b.words(), 0);
    if (r < 0 || r >= b.height)
        return;
    const bool interiorRow = r >= 1 && r <= b.height - 2;
    const double* water = b.waterRow(r);
    for (int j = 0, x0 = 0; j < b.sweep.chunks; ++j, x0 += C) {
        const int end = std::min(b.width, x0 + C);
        // 64-bit flags and copysign keep this loop in double-width lanes,
        // which the baseline instruction set vectorises too.
        long long found = 0, negativeZero = 0;
        for (int x = x0; x < end; ++x) {
            const double w = water[x];
            found |= !(w <= 0.0) ? 1LL : 0LL;
            negativeZero |= w == 0.0 && std::copysign(1.0, w) < 0.0 ? 1LL : 0LL;
        }
        if (found && (x0 < 1 || end > b.width - 1)) {
            found = 0;
            for (int x = std::max(1, x0); x < std::min(end, b.width - 1); ++x)
                found |= !(water[x] <= 0.0);
        }
        const Bits bit = Bits(1) << (j % 64);
        if (found && interiorRow)
            wet[j / 64] |= bit;
        if (negativeZero)
            negativeZeros[j / 64] |= bit;
    }
}

// Surfaces of row r, where a cell that holds water is near enough to need
// them: the rest of the row keeps old values that nothing reads unmasked.
HOT void fillSurface(const Block& b, int r)
{
    if (r < 0 || r >= b.height)
        return;
    Bits* need = b.busy();
    spread(b, b.wet(r - 1), b.wet(r), b.wet(r + 1), need);
    const double* altitude = b.altitude + std::size_t(r) * std::size_t(b.width);
    const double* water = b.waterRow(r);
    double* surface = b.surface(r);
    int needed = 0;
    for (int k = 0; k < b.words(); ++k)
        needed += __builtin_popcountll(need[k]);
    if (needed == b.sweep.chunks) {
        // A wet row: one stream is faster than chunk after chunk.
        for (int x = 0; x < b.width; ++x)
            surface[x] = altitude[x] + water[x];
        return;
    }
    for (int k = 0; k < b.words(); ++k) {
        for (Bits m = need[k]; m != 0; m &= m - 1) {
            const int x0 = (k * 64 + lowestBit(m)) * C;
            const int end = std::min(b.width, x0 + C);
            for (int x = x0; x < end; ++x)
                surface[x] = altitude[x] + water[x];
        }
    }
}

HOT void visit(double surface, double neighbour, double& lowest, double& sum)
{
    lowest = neighbour < lowest ? neighbour : lowest;
    const double d = surface - neighbour;
    // Adding 0.0 leaves the sum as it is: it starts at +0.0 and never turns -0.0.
    sum = sum + (d < 0.0 ? 0.0 : d);
}

// Amount and factor 1 / sum of every cell of one chunk, in the order of
// operations of the serial sweep; amount 0.0 for cells that give nothing.
HOT void giveChunk(const double* up, const double* row, const double* down, const double* depth,
                   double rate, double* amount, double* factor)
{
    for (int i = 0; i < C; ++i) {
        const double w = depth[i];
        const double s = row[i];
        double lowest = s;
        double sum = 0.0;
        visit(s, up[i - 1], lowest, sum);
        visit(s, up[i], lowest, sum);
        visit(s, up[i + 1], lowest, sum);
        visit(s, row[i + 1], lowest, sum);
        visit(s, down[i + 1], lowest, sum);
        visit(s, down[i], lowest, sum);
        visit(s, down[i - 1], lowest, sum);
        visit(s, row[i - 1], lowest, sum);
        double m = w < sum ? w : sum;
        const double drop = s - lowest;
        m = m > drop ? drop : m;
        const double a = m * rate;
        const double f = 1.0 / sum;
        const bool gives = !(w <= 0.0) && !(sum <= 0.0)
                           && !(f > std::numeric_limits<double>::max());
        amount[i] = gives ? a : 0.0;
        factor[i] = f;
    }
}

HOT void computeGivers(const Block& b, int r)
{
    double* amount = b.amount(r);
    double* factor = b.factor(r);
    Bits* givers = b.givers(r);
    const Bits* wet = b.wet(r);
    for (int k = 0; k < b.words(); ++k) {
        // Factors are read only where the amount is not 0.0, so a chunk that
        // stops giving needs only its amounts cleared.
        for (Bits m = givers[k] & ~wet[k]; m != 0; m &= m - 1) {
            const int x0 = (k * 64 + lowestBit(m)) * C;
            std::fill(amount + x0, amount + x0 + C, 0.0);
        }
        givers[k] = 0;
    }
    for (int k = 0; k < b.words(); ++k) {
        for (Bits m = wet[k]; m != 0; m &= m - 1) {
            const int j = k * 64 + lowestBit(m);
            const int x0 = j * C;
            const double* water = b.waterRow(r);
            // Border columns and the cells past the last column never give.
            double edge[C];
            const double* depth = water + x0;
            if (x0 < 1 || x0 + C > b.width - 1) {
                for (int i = 0; i < C; ++i)
                    edge[i] = x0 + i >= 1 && x0 + i < b.width - 1 ? water[x0 + i] : 0.0;
                depth = edge;
            }
            giveChunk(b.surface(r - 1) + x0, b.surface(r) + x0, b.surface(r + 1) + x0, depth,
                      b.rate, amount + x0, factor + x0);
            setBit(givers, j, anyNonZero(amount + x0));
        }
    }
}

// The share that a giver with this amount, factor and surface hands to a
// neighbour whose surface is `target`: f x D x a, left to right.
HOT double share(double amount, double factor, double surface, double target)
{
    const double d = surface - target;
    const double drop = d < 0.0 ? 0.0 : d;
    return amount != 0.0 ? factor * drop * amount : 0.0;
}

struct GiverRow {
    const double* amount;
    const double* factor;
    const double* surface;
};

// The change of every cell of one chunk of row y. The terms come in the
// order in which the serial sweep adds them to the cell (see
// WaterPropagator), so each change is the same sum rounded the same way.
HOT void receiveChunk(GiverRow up, GiverRow row, GiverRow down, double* change)
{
    for (int i = 0; i < C; ++i) {
        const double t = row.surface[i];
        double c = 0.0;
        c = c + share(up.amount[i - 1], up.factor[i - 1], up.surface[i - 1], t);
        c = c + share(up.amount[i], up.factor[i], up.surface[i], t);
        c = c + share(up.amount[i + 1], up.factor[i + 1], up.surface[i + 1], t);
        c = c + share(row.amount[i - 1], row.factor[i - 1], row.surface[i - 1], t);
        c = c - row.amount[i];
        c = c + share(row.amount[i + 1], row.factor[i + 1], row.surface[i + 1], t);
        c = c + share(down.amount[i - 1], down.factor[i - 1], down.surface[i - 1], t);
        c = c + share(down.amount[i], down.factor[i], down.surface[i], t);
        c = c + share(down.amount[i + 1], down.factor[i + 1], down.surface[i + 1], t);
        change[i] = c;
    }
}

HOT GiverRow giverRow(const Block& b, int r, int x0)
{
    return {b.amount(r) + x0, b.factor(r) + x0, b.surface(r) + x0};
}

HOT void computeChanges(const Block& b, int y)
{
    Bits* busy = b.busy();
    spread(b, b.givers(y - 1), b.givers(y), b.givers(y + 1), busy);
    double* change = b.row(changeSlot);
    for (int k = 0; k < b.words(); ++k) {
        for (Bits m = busy[k]; m != 0; m &= m - 1) {
            const int x0 = (k * 64 + lowestBit(m)) * C;
            receiveChunk(giverRow(b, y - 1, x0), giverRow(b, y, x0), giverRow(b, y + 1, x0),
                         change + x0);
        }
    }
}

// New depth = change + depth. Where nothing moved the change is +0.0, which
// alters only a depth of -0.0; a chunk without one is left alone in the
// grid, so a dry chunk is read but not written.
HOT void storeRow(const Block& b, int y)
{
    const double* change = b.row(changeSlot);
    const double* before = b.waterRow(y);
    double* after = b.output(y);
    const Bits* busy = b.busy();
    const Bits* negativeZeros = b.negativeZeros(y);
    for (int k = 0; k < b.words(); ++k) {
        const Bits rewrite = after != before ? ~busy[k] : negativeZeros[k] & ~busy[k];
        for (Bits m = rewrite; m != 0; m &= m - 1) {
            const int x0 = (k * 64 + lowestBit(m)) * C;
            for (int x = x0; x < std::min(b.width, x0 + C); ++x)
                after[x] = 0.0 + before[x];
        }
        for (Bits m = busy[k]; m != 0; m &= m - 1) {
            const int x0 = (k * 64 + lowestBit(m)) * C;
            for (int x = x0; x < std::min(b.width, x0 + C); ++x)
                after[x] = change[x] + before[x];
        }
    }
}

// Surfaces of row r need to know which chunks of rows r - 1 to r + 1 hold
// water, so the scan runs one row ahead.
HOT void advance(const Block& b, int r)
{
    scanWet(b, r + 1);
    fillSurface(b, r);
}

// Row y needs the givers of rows y - 1 to y + 1, which need the surfaces of
// rows y - 2 to y + 2, which need the wet chunks of rows y - 3 to y + 3: the
// sweep reads the grid up to three rows beyond its block on each side.
HOT void sweepBlock(const Block& b)
{
    scanWet(b, b.y0 - 3);
    scanWet(b, b.y0 - 2);
    for (int r = b.y0 - 2; r <= b.y0 + 1; ++r)
        advance(b, r);
    computeGivers(b, b.y0 - 1);
    computeGivers(b, b.y0);
    for (int y = b.y0; y < b.y1; ++y) {
        advance(b, y + 2);
        computeGivers(b, y + 1);
        computeChanges(b, y);
        storeRow(b, y);
    }
}

void sweepBaseline(const Block& b)
{
    sweepBlock(b);
}

__attribute__((target("avx2"))) void sweepAvx2(const Block& b)
{
    sweepBlock(b);
}

} // namespace

RowSweep::RowSweep()
    : width(-1),
      chunks(0),
      rowLength(0)
{
}

void RowSweep::resize(int width)
{
    if (width == this->width)
        return;
    this->width = width;
    chunks = (width + C - 1) / C;
    rowLength = (chunks + 2) * C;
    // Zeros in the padding stay for good: they read as dry cells that give
    // nothing.
    rows.assign(std::size_t(slotCount) * std::size_t(rowLength), 0.0);
    flags.assign(std::size_t(flagSlotCount) * std::size_t((chunks + 63) / 64), 0);
}

void RowSweep::sweep(TerrainGrid& grid, double rate, int y0, int y1, bool avx2, double* held)
{
    if (y0 >= y1 || grid.width <= 0)
        return;
    const Block block{*this, grid.altitude.data(), grid.water.data(), grid.width, grid.height,
                      rate, y0, y1, held};
    if (avx2)
        sweepAvx2(block);
    else
        sweepBaseline(block);
}

void RowSweep::finish(TerrainGrid& grid, int y0, int y1, const double* held)
{
    const std::size_t width = std::size_t(grid.width);
    for (int y = y0; y < y1; ++y) {
        const int slot = heldSlot(y, y0, y1);
        if (slot >= 0)
            std::memcpy(grid.water.data() + std::size_t(y) * width,
                        held + std::size_t(slot) * width, width * sizeof(double));
    }
}

int RowSweep::heldSlot(int y, int y0, int y1)
{
    if (y < y0 + heldRows)
        return y - y0;
    if (y >= y1 - heldRows)
        return heldRows + y - (y1 - heldRows);
    return -1;
}
