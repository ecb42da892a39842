#include "simulation/rowsweep.h"

#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

// The loops below are built for the baseline x86-64 instruction set, for
// AVX2 (see vectorbuild.h) and, in the vector loops of the dense rows, for
// AVX-512, with the same bits. The scan for wet cells and the pass that
// finishes a sparse row test whole vectors at a time, which the compiler
// does not find on its own; they are written out for each instruction set
// and do no arithmetic on depths but the same additions.

namespace {

const int scannedRows = RowSweep::scannedRows;

// Columns per piece of a dense row: the givers of a piece hand on their
// shares while these are still in the first-level cache.
const int piece = 256;

// A row is dense when more than one cell in denseShare is wet. A wet cell
// on its own costs about six times what a cell of the vector loops costs.
const int denseShare = 6;

// A row whose neighbourhood holds fewer wet cells than one in fewWetCells
// is finished cell by cell next to its wet cells: each costs about as much
// as fewWetCells cells of a pass over the whole row.
const int fewWetCells = 25;

// Cells per step of the scan for wet cells.
const int scanStep = 16;

// Work rows: three rolling rows of surfaces (rows r - 1 to r + 1 around the
// giver row r), three rolling rows of changes (rows r - 1 to r + 1), and a
// row that takes the writes meant for rows of other blocks. After them
// come the piece rows: the shares that the givers of one piece of row r
// hand out in each of the eight directions, and their amounts, kept small
// to stay in the first-level cache.
enum Slot {
    surfaceSlot = 0,
    changeSlot = 3,
    discardSlot = 6,
    slotCount = 7
};
const int piecesRows = 9;
const int pieceStride = piece + 8;

HOT int wrap(int r, int n)
{
    return ((r % n) + n) % n;
}

// The grid and the work rows of one sweep. Column x of a work row is at
// index x of the pointers handed out (one cell of padding on each side).
struct Block {
    RowSweep& sweep;
    const double* altitude;
    double* water;
    int width;
    int height;
    double rate;
    int y0;
    int y1;
    int block;
    RowBlocks::Kept held;

    HOT double* row(int slot) const
    {
        return sweep.rows.data() + std::size_t(slot) * std::size_t(sweep.rowLength) + 1;
    }
    HOT double* surface(int r) const { return row(surfaceSlot + wrap(r, 3)); }
    HOT double* pieceRows() const { return row(slotCount); }
    HOT double* change(int r) const { return row(changeSlot + wrap(r, 3)); }
    HOT const double* gridRow(const double* layer, int r) const
    {
        return layer + std::size_t(r) * std::size_t(width);
    }
    HOT RowSweep::Scan& scan(int r) const
    {
        return sweep.scans[std::size_t(wrap(r, scannedRows))];
    }
    HOT int* wetCells(int r) const
    {
        return sweep.cells.data() + std::size_t(wrap(r, scannedRows)) * 2 * std::size_t(width);
    }
    HOT int* negativeZeroCells(int r) const { return wetCells(r) + width; }
    // Rows whose cells give in this block: the interior rows of the block
    // and one row beyond each end.
    HOT bool gives(int r) const
    {
        return r >= 1 && r <= height - 2 && r >= y0 - 1 && r <= y1;
    }
    HOT bool dense(int r) const { return gives(r) && scan(r).dense; }
};

// Lists cell x of the row if it is wet and can give, or holds -0.0.
HOT void note(RowSweep::Scan& scan, const double* water, int x, int first, int last, int* wet,
              int* negativeZeros)
{
    const double w = water[x];
    if (!(w <= 0.0)) {
        if (x >= first && x <= last)
            wet[scan.wet++] = x;
    } else if (w == 0.0 && std::signbit(w)) {
        negativeZeros[scan.negativeZeros++] = x;
    }
}

// The scan of one row: the pieces of scanStep cells that hold anything
// (depths above 0.0, or -0.0), each with a mask of those cells. As
// integers, the bits of such a depth are the ones from which subtracting 1
// leaves the sign bit clear: one test in integer lanes, a vector at a time.
struct RowScan {
    const Block& b;
    RowSweep::Scan& scan;
    const double* water;
    int* pieces;
    int most;
    int count;
    int found;
};

// Starts the scan of row r; false for a row that is not scanned, which is
// recorded as empty.
HOT bool startScan(const Block& b, int r, RowScan& s)
{
    s.scan = RowSweep::Scan{r, 0, 0, false};
    if (r < 0 || r >= b.height || r < b.y0 - 1 || r > b.y1)
        return false;
    // A row without givers (a border row, or no interior column) is never dense.
    const bool givers = r >= 1 && r <= b.height - 2 && b.width >= 3;
    s.water = b.gridRow(b.water, r);
    s.pieces = b.sweep.pieces.data();
    s.most = givers ? (b.width - 2) / denseShare : b.width;
    s.count = 0;
    s.found = 0;
    return true;
}

// Adds a piece; false once the row has turned out dense, which ends its scan.
HOT bool addPiece(RowScan& s, int x0, unsigned mask)
{
    s.pieces[2 * s.count] = x0;
    s.pieces[2 * s.count + 1] = int(mask);
    ++s.count;
    s.found += __builtin_popcount(mask);
    if (s.found > s.most) {
        s.scan.dense = true;
        return false;
    }
    return true;
}

HOT unsigned toNote(const double* water, int n)
{
    unsigned mask = 0;
    for (int i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, water + i, sizeof bits);
        if (std::int64_t(bits - 1) >= 0)
            mask |= 1u << i;
    }
    return mask;
}

// The cells past the last whole piece, then the lists of a sparse row.
HOT void finishScan(RowScan& s, int x0)
{
    const Block& b = s.b;
    if (x0 < b.width && !addPiece(s, x0, toNote(s.water + x0, b.width - x0)))
        return;
    // Border columns hold water that never moves.
    const int r = s.scan.row;
    const int first = r >= 1 && r <= b.height - 2 ? 1 : b.width;
    const int last = b.width - 2;
    int* wet = b.wetCells(r);
    int* negativeZeros = b.negativeZeroCells(r);
    for (int i = 0; i < s.count; ++i) {
        const int start = s.pieces[2 * i];
        for (unsigned m = unsigned(s.pieces[2 * i + 1]); m != 0; m &= m - 1)
            note(s.scan, s.water, start + __builtin_ctz(m), first, last, wet, negativeZeros);
    }
}

// Wet cells and -0.0 depths of row r, with the baseline instruction set.
// Only the rows that give in this block or receive in it are scanned. The
// scan stops as soon as the row is dense; only a sparse row is then listed
// cell by cell.
void scanRowBaseline(const Block& b, int r)
{
    RowScan s{b, b.scan(r), nullptr, nullptr, 0, 0, 0};
    if (!startScan(b, r, s))
        return;
    const __m128i one = _mm_set1_epi64x(1);
    // Locals, as the stores of the lists could otherwise be taken for
    // changes to the width.
    const double* water = s.water;
    const int last = b.width - scanStep;
    int x0 = 0;
    for (; x0 <= last; x0 += scanStep) {
        __m128i lanes[8];
        __m128i all = _mm_set1_epi64x(-1);
        for (int i = 0; i < 8; ++i) {
            const __m128i bits =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(water + x0 + 2 * i));
            lanes[i] = _mm_sub_epi64(bits, one);
            all = _mm_and_si128(all, lanes[i]);
        }
        if (_mm_movemask_pd(_mm_castsi128_pd(all)) == 3)
            continue;
        unsigned skip = 0;
        for (int i = 0; i < 8; ++i)
            skip |= unsigned(_mm_movemask_pd(_mm_castsi128_pd(lanes[i]))) << (2 * i);
        if (!addPiece(s, x0, ~skip & 0xffffu))
            return;
    }
    finishScan(s, x0);
}

// The same with AVX2.
__attribute__((target("avx2"))) void scanRowAvx2(const Block& b, int r)
{
    RowScan s{b, b.scan(r), nullptr, nullptr, 0, 0, 0};
    if (!startScan(b, r, s))
        return;
    const __m256i one = _mm256_set1_epi64x(1);
    // Locals, as the stores of the lists could otherwise be taken for
    // changes to the width.
    const double* water = s.water;
    const int last = b.width - scanStep;
    int x0 = 0;
    for (; x0 <= last; x0 += scanStep) {
        __m256i lanes[4];
        __m256i all = _mm256_set1_epi64x(-1);
        for (int i = 0; i < 4; ++i) {
            const __m256i bits =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(water + x0 + 4 * i));
            lanes[i] = _mm256_sub_epi64(bits, one);
            all = _mm256_and_si256(all, lanes[i]);
        }
        if (_mm256_movemask_pd(_mm256_castsi256_pd(all)) == 15)
            continue;
        unsigned skip = 0;
        for (int i = 0; i < 4; ++i)
            skip |= unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(lanes[i]))) << (4 * i);
        if (!addPiece(s, x0, ~skip & 0xffffu))
            return;
    }
    finishScan(s, x0);
}

template <bool avx2>
HOT void scanRow(const Block& b, int r)
{
    if (avx2)
        scanRowAvx2(b, r);
    else
        scanRowBaseline(b, r);
}

HOT void addRows(const double* __restrict a, const double* __restrict c, double* __restrict out,
                 int n)
{
    for (int x = 0; x < n; ++x)
        out[x] = a[x] + c[x];
}

// Surfaces of row s, where a dense giver row needs them.
HOT void fillSurface(const Block& b, int s)
{
    if (b.dense(s - 1) || b.dense(s) || b.dense(s + 1))
        addRows(b.gridRow(b.altitude, s), b.gridRow(b.water, s), b.surface(s), b.width);
}

// One drop of the serial sweep, D = max(d, 0). zero is 0.0 that the
// compiler cannot see as a constant: against a variable the maximum
// becomes one instruction, against the constant a compare and a mask. D of
// a giver is never -0.0 (its surface is above -0.0), so max(d, 0) equals
// the sweep's d < 0 ? 0 : d, and D of any cell is never -0.0 either.
HOT double drop(double surface, double neighbour, double zero)
{
    const double d = surface - neighbour;
    return zero < d ? d : zero;
}

HOT double larger(double a, double b)
{
    return a < b ? b : a;
}

// The amount and the eight shares f x D x a that each of the n cells from
// up, row, down and depth on hands out, in the serial sweep's order of
// operations, into column i of the piece rows out + k * pieceStride
// (direction k) and out + 8 * pieceStride (amounts). A cell that gives
// nothing has amount and factor 0.0, so its shares are +0.0.
HOT void giveRange(const double* __restrict up, const double* __restrict row,
                   const double* __restrict down, const double* __restrict depth, double rate,
                   double zero, double* __restrict out, int n)
{
    const double largest = std::numeric_limits<double>::max();
    for (int i = 0; i < n; ++i) {
        const double w = depth[i];
        const double s = row[i];
        const double d0 = drop(s, up[i - 1], zero);
        const double d1 = drop(s, up[i], zero);
        const double d2 = drop(s, up[i + 1], zero);
        const double d3 = drop(s, row[i + 1], zero);
        const double d4 = drop(s, down[i + 1], zero);
        const double d5 = drop(s, down[i], zero);
        const double d6 = drop(s, down[i - 1], zero);
        const double d7 = drop(s, row[i - 1], zero);
        // The sum takes +0.0 where the sweep adds nothing, which changes
        // nothing as it never turns -0.0; its 0.0 + D0 is D0.
        const double sum = d0 + d1 + d2 + d3 + d4 + d5 + d6 + d7;
        double m = w < sum ? w : sum;
        // The sweep's surface - lowest is the largest drop: subtraction
        // from the same surface rounds in the order of the neighbours'
        // surfaces, and with no lower neighbour both are +0.0.
        const double fall = larger(larger(larger(d0, d1), larger(d2, d3)),
                                   larger(larger(d4, d5), larger(d6, d7)));
        m = fall < m ? fall : m;
        const double f = 1.0 / sum;
        // The sum is never negative, so a sum of 0.0 shows as an infinite
        // f: the one test stands for the sweep's sum <= 0 and its overflow test.
        const bool gives = !(w <= 0.0) && !(f > largest);
        const double a = gives ? m * rate : 0.0;
        const double factor = gives ? f : 0.0;
        out[0 * pieceStride + i] = factor * d0 * a;
        out[1 * pieceStride + i] = factor * d1 * a;
        out[2 * pieceStride + i] = factor * d2 * a;
        out[3 * pieceStride + i] = factor * d3 * a;
        out[4 * pieceStride + i] = factor * d4 * a;
        out[5 * pieceStride + i] = factor * d5 * a;
        out[6 * pieceStride + i] = factor * d6 * a;
        out[7 * pieceStride + i] = factor * d7 * a;
        out[8 * pieceStride + i] = a;
    }
}

// Adds the shares of giver row r to the changes of n cells of rows r - 1
// (above) to r + 1 (below), each change taking its terms in the order of
// the serial sweep (see WaterPropagator): row r - 1 is then complete and
// its new depths go to `target`. Column i of the piece rows `in` holds the
// shares of the giver left of cell i. The changes of row r - 1 are cleared
// for the sparse rows to come when `clean`; those of row r + 1 start here,
// from the first shares (never -0.0, so the sweep's 0.0 + share is the
// share itself).
template <bool clean>
HOT void gatherRange(const double* __restrict in, double* __restrict above,
                     double* __restrict here, double* __restrict below,
                     double* __restrict target, int n)
{
    const double* s0 = in + 0 * pieceStride + 2;
    const double* s1 = in + 1 * pieceStride + 1;
    const double* s2 = in + 2 * pieceStride;
    const double* s3 = in + 3 * pieceStride;
    const double* s4 = in + 4 * pieceStride;
    const double* s5 = in + 5 * pieceStride + 1;
    const double* s6 = in + 6 * pieceStride + 2;
    const double* s7 = in + 7 * pieceStride + 2;
    const double* amount = in + 8 * pieceStride + 1;
    for (int i = 0; i < n; ++i) {
        const double top = above[i] + s2[i] + s1[i] + s0[i];
        target[i] = top + target[i];
        if (clean)
            above[i] = 0.0;
        here[i] = here[i] + s3[i] - amount[i] + s7[i];
        below[i] = s4[i] + s5[i] + s6[i];
    }
}

// The cells from x on of rows r - 1 to r + 1, n of them.
HOT void gatherRange(const Block& b, int r, double* target, bool clean, int x, int n)
{
    const double* in = b.pieceRows();
    if (clean)
        gatherRange<true>(in, b.change(r - 1) + x, b.change(r) + x, b.change(r + 1) + x,
                          target + x, n);
    else
        gatherRange<false>(in, b.change(r - 1) + x, b.change(r) + x, b.change(r + 1) + x,
                           target + x, n);
}

// Copies columns from and from + 1 of the piece rows to columns 0 and 1.
HOT void carryTwoColumns(double* rows, int from)
{
    for (int k = 0; k < piecesRows; ++k) {
        rows[k * pieceStride] = rows[k * pieceStride + from];
        rows[k * pieceStride + 1] = rows[k * pieceStride + from + 1];
    }
}

HOT void clearTwoColumns(double* rows, int i)
{
    for (int k = 0; k < piecesRows; ++k) {
        rows[k * pieceStride + i] = 0.0;
        rows[k * pieceStride + i + 1] = 0.0;
    }
}

// Asks for the cells x0 to x0 + n - 1 of a grid row that a later row of the
// sweep reads first, so that they arrive while this row's arithmetic runs
// rather than stall the pass that reads them.
HOT void prefetchRange(const double* row, int x0, int n)
{
    const int perLine = 64 / int(sizeof(double));
    for (int x = x0; x < x0 + n; x += perLine)
        __builtin_prefetch(row + x, 0, 2);
}

// The altitudes that fillSurface reads for the next giver row and the
// depths that its scan reads, two and three rows down.
HOT void prefetchAhead(const Block& b, int r, int x0, int n)
{
    if (r + 2 < b.height)
        prefetchRange(b.gridRow(b.altitude, r + 2), x0, n);
    if (r + 3 < b.height && r + 3 <= b.y1)
        prefetchRange(b.gridRow(b.water, r + 3), x0, n);
}

// Giver row r and the new depths of row r - 1, in pieces: the givers of a
// piece, then the cells whose shares are all known, which lag one column
// behind. Columns 0 and 1 of the piece rows hold the last two givers of
// the piece before, columns 2 on the givers of this piece; the border
// column and the padding past it give nothing.
HOT void sweepDenseRow(const Block& b, int r, double* target, bool clean)
{
    double zero = 0.0;
    __asm__("" : "+x"(zero));
    const double* depth = b.gridRow(b.water, r);
    const double* up = b.surface(r - 1);
    const double* row = b.surface(r);
    const double* down = b.surface(r + 1);
    double* pieceRows = b.pieceRows();
    clearTwoColumns(pieceRows, 0);
    for (int x0 = 1; x0 < b.width - 1; x0 += piece) {
        const int n = std::min(piece, b.width - 1 - x0);
        prefetchAhead(b, r, x0, n);
        giveRange(up + x0, row + x0, down + x0, depth + x0, b.rate, zero, pieceRows + 2, n);
        gatherRange(b, r, target, clean, x0 - 1, n);
        carryTwoColumns(pieceRows, n);
    }
    clearTwoColumns(pieceRows, 2);
    gatherRange(b, r, target, clean, b.width - 2, 2);
}

// Wet cell x of a sparse row r hands its shares to its neighbours' changes
// in rows r - 1 (above) to r + 1 (below), as the serial sweep does; the
// cells are taken from left to right and the rows from the top down, so
// each change takes its terms in the sweep's order.
HOT void giveCell(const Block& b, int r, int x, double* above, double* here, double* below)
{
    const std::ptrdiff_t w = b.width;
    const std::size_t c = std::size_t(r) * std::size_t(w) + std::size_t(x);
    const double* altitude = b.altitude + c;
    const double* water = b.water + c;
    const std::ptrdiff_t offset[8] = {-w - 1, -w, -w + 1, 1, w + 1, w, w - 1, -1};
    const double depth = water[0];
    const double s = altitude[0] + depth;
    double sum = 0.0;
    double fall = 0.0;
    double d[8];
    for (int k = 0; k < 8; ++k) {
        d[k] = drop(s, altitude[offset[k]] + water[offset[k]], 0.0);
        sum = sum + d[k];
        fall = larger(fall, d[k]);
    }
    const double f = 1.0 / sum;
    if (sum <= 0.0 || f > std::numeric_limits<double>::max())
        return;
    double m = depth < sum ? depth : sum;
    m = fall < m ? fall : m;
    const double a = m * b.rate;
    here[x] = here[x] - a;
    above[x - 1] = f * d[0] * a + above[x - 1];
    above[x] = f * d[1] * a + above[x];
    above[x + 1] = f * d[2] * a + above[x + 1];
    here[x + 1] = f * d[3] * a + here[x + 1];
    below[x + 1] = f * d[4] * a + below[x + 1];
    below[x] = f * d[5] * a + below[x];
    below[x - 1] = f * d[6] * a + below[x - 1];
    here[x - 1] = f * d[7] * a + here[x - 1];
}

HOT void giveSparseRow(const Block& b, int r)
{
    const int* wet = b.wetCells(r);
    const int count = b.scan(r).wet;
    double* above = b.change(r - 1);
    double* here = b.change(r);
    double* below = b.change(r + 1);
    for (int i = 0; i < count; ++i)
        giveCell(b, r, wet[i], above, here, below);
}

// New depths of row s where its changes may be anywhere: change + depth,
// and the changes cleared.
HOT void finishWholeRow(double* __restrict change, double* __restrict target, int width)
{
    for (int x = 0; x < width; ++x) {
        target[x] = change[x] + target[x];
        change[x] = 0.0;
    }
}

// Change + depth where a change is not +0.0, in vectors of changes that
// are not all +0.0, and those changes cleared; the other depths are left
// as they are. With the baseline instruction set, then with AVX2.
void finishChangedBaseline(double* change, double* target, int width)
{
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        const __m128d c = _mm_loadu_pd(change + x);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castpd_si128(c), zero)) == 0xffff)
            continue;
        _mm_storeu_pd(target + x, _mm_add_pd(c, _mm_loadu_pd(target + x)));
        _mm_storeu_pd(change + x, _mm_setzero_pd());
    }
    for (; x < width; ++x) {
        target[x] = change[x] + target[x];
        change[x] = 0.0;
    }
}

__attribute__((target("avx2"))) void finishChangedAvx2(double* change, double* target, int width)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m256d c = _mm256_loadu_pd(change + x);
        if (_mm256_testz_si256(_mm256_castpd_si256(c), _mm256_castpd_si256(c)))
            continue;
        _mm256_storeu_pd(target + x, _mm256_add_pd(c, _mm256_loadu_pd(target + x)));
        _mm256_storeu_pd(change + x, _mm256_setzero_pd());
    }
    for (; x < width; ++x) {
        target[x] = change[x] + target[x];
        change[x] = 0.0;
    }
}

// New depths of row s when no dense row gave to it: only the cells around
// the wet cells of rows s - 1 to s + 1 can have changed, and a cell of -0.0
// becomes +0.0 (the sweep adds its change of +0.0 to every cell). With few
// wet cells around, the cells next to each are taken one by one; a cell
// met twice is left as it is the second time, as its change is cleared and
// the new depth is never -0.0. With more, a pass over the row skips the
// vectors of changes that are all +0.0, which only the -0.0 cells would
// notice.
template <bool avx2>
HOT void finishSparseRow(const Block& b, int s, double* target)
{
    double* change = b.change(s);
    if (b.scan(s).row == s) {
        const int* zeros = b.negativeZeroCells(s);
        for (int i = 0; i < b.scan(s).negativeZeros; ++i)
            target[zeros[i]] = 0.0;
    }
    int wet = 0;
    for (int r = s - 1; r <= s + 1; ++r)
        wet += b.gives(r) ? b.scan(r).wet : 0;
    if (wet * fewWetCells > b.width) {
        if (avx2)
            finishChangedAvx2(change, target, b.width);
        else
            finishChangedBaseline(change, target, b.width);
        return;
    }
    for (int r = s - 1; r <= s + 1; ++r) {
        if (!b.gives(r))
            continue;
        const int* cells = b.wetCells(r);
        for (int i = 0; i < b.scan(r).wet; ++i) {
            for (int x = cells[i] - 1; x <= cells[i] + 1; ++x) {
                target[x] = change[x] + target[x];
                change[x] = 0.0;
            }
        }
    }
}

// Where the new depths of row s go: the grid, a held row that starts as a
// copy of the grid's, or for rows of other blocks the discard row.
HOT double* target(const Block& b, int s)
{
    if (s < b.y0 || s >= b.y1)
        return b.row(discardSlot);
    double* row = b.water + std::size_t(s) * std::size_t(b.width);
    const int slot = RowBlocks::edgeSlot(s, b.y0, b.y1, RowSweep::heldRows);
    if (slot < 0)
        return row;
    b.held.save(b.block, slot, row);
    return b.held.row(b.block, slot);
}

// Giver row r, then the new depths of row r - 1. The changes of a row start
// cleared, which the last rows of the block restore for the next block.
template <bool avx2>
HOT void sweepRow(const Block& b, int r)
{
    double* out = target(b, r - 1);
    const bool clean = !b.dense(r + 1);
    if (b.dense(r)) {
        sweepDenseRow(b, r, out, clean);
        return;
    }
    if (b.gives(r))
        giveSparseRow(b, r);
    if (b.dense(r - 2) || b.dense(r - 1))
        finishWholeRow(b.change(r - 1), out, b.width);
    else
        finishSparseRow<avx2>(b, r - 1, out);
}

// Rows y0 - 1 to y1 give to the block's rows, and read the surfaces of
// rows y0 - 2 to y1 + 1: the sweep reads two rows beyond its block on each
// side. Each row is scanned two rows ahead of its givers, so that its
// surfaces are filled when any of the three givers around needs them.
template <bool avx2>
HOT void sweepBlock(const Block& b)
{
    scanRow<avx2>(b, b.y0 - 1);
    scanRow<avx2>(b, b.y0);
    fillSurface(b, b.y0 - 2);
    fillSurface(b, b.y0 - 1);
    for (int r = b.y0 - 1; r <= b.y1; ++r) {
        scanRow<avx2>(b, r + 2);
        fillSurface(b, r + 1);
        sweepRow<avx2>(b, r);
    }
    for (int s = b.y1; s <= b.y1 + 1; ++s)
        std::fill(b.change(s), b.change(s) + b.width, 0.0);
}

void sweepBaseline(const Block& b)
{
    sweepBlock<false>(b);
}

__attribute__((target("avx2"))) void sweepAvx2(const Block& b)
{
    sweepBlock<true>(b);
}

// The AVX2 build with the vector loops of the dense rows in 512-bit lanes;
// the scans and the sparse rows keep their AVX2 code.
__attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) void sweepAvx512(const Block& b)
{
    sweepBlock<true>(b);
}

} // namespace

RowSweep::RowSweep()
    : width(-1),
      rowLength(0)
{
}

void RowSweep::resize(int width)
{
    if (width == this->width)
        return;
    this->width = width;
    // Rows 4 KiB apart, or nearly, make the processor take loads from one
    // row for stores to another and wait; 256 bytes past a multiple of
    // 4 KiB spreads the work rows over the page.
    rowLength = (width + 2 + 511) / 512 * 512 + 32;
    rows.assign(std::size_t(slotCount) * std::size_t(rowLength) + piecesRows * pieceStride, 0.0);
    scans.assign(std::size_t(scannedRows), Scan{INT_MIN, 0, 0, false});
    pieces.assign(2 * std::size_t(width / scanStep + 1), 0);
    cells.assign(std::size_t(scannedRows) * 2 * std::size_t(width), 0);
}

void RowSweep::sweep(TerrainGrid& grid, double rate, const RowBlocks& blocks, int b,
                     VectorBuild build, const RowBlocks::Kept& held)
{
    const int y0 = blocks.begin(b), y1 = blocks.end(b);
    if (y0 >= y1 || grid.width <= 0)
        return;
    const Block block{*this, grid.altitude.data(), grid.water.data(), grid.width, grid.height,
                      rate, y0, y1, b, held};
    if (build == VectorBuild::avx512)
        sweepAvx512(block);
    else if (build == VectorBuild::avx2)
        sweepAvx2(block);
    else
        sweepBaseline(block);
}

void RowSweep::finish(TerrainGrid& grid, const RowBlocks& blocks, int b,
                      const RowBlocks::Kept& held)
{
    const int y0 = blocks.begin(b), y1 = blocks.end(b);
    for (int y = y0; y < y1; ++y) {
        const int slot = RowBlocks::edgeSlot(y, y0, y1, heldRows);
        if (slot >= 0)
            held.restore(b, slot, grid.water.data() + std::size_t(y) * std::size_t(grid.width));
    }
}
