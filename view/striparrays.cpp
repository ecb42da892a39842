#include "view/striparrays.h"

#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"
#include "view/heightmesh.h"
#include "view/meshplacement.h"
#include "view/surfacemesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

constexpr int parallelCellCount = 16384;

} // namespace

void StripArrays::build(const TerrainGrid& grid, const SurfaceMesh&, float)
{
    build(grid);
}

void StripArrays::build(const TerrainGrid& grid)
{
    buildIndices(grid.width, grid.height);
    buildBlockedQuads(grid);
    waterColours.rampTop = 0.0;
    refreshWater(grid);
}

void StripArrays::refreshWater(const TerrainGrid& grid)
{
    refreshWater(grid.water);
}

void StripArrays::refreshWater(const std::vector<double>& depths)
{
    waterColours.depths = &depths;
    waterColours.rampTop = 0.0;
}

void StripArrays::fillIndices(std::size_t first, std::size_t n, std::uint32_t* out) const
{
    for (std::size_t m = 0; m < n; ++m)
        out[m] = index(first + m);
}

void StripArrays::fillGroundColours(const SurfaceMesh& ground, float k, std::size_t c0,
                                    std::size_t c1, float* out)
{
    for (std::size_t c = c0; c < c1; ++c, out += 3) {
        out[0] = 0.5f;
        out[1] = groundGreen(k, ground.vertices[c].z);
        out[2] = 0.5f;
    }
}

void StripArrays::fillGroundColours(const HeightMesh& ground, float k, std::size_t c0,
                                    std::size_t c1, float* out)
{
    for (std::size_t c = c0; c < c1; ++c, out += 3) {
        out[0] = 0.5f;
        out[1] = groundGreen(k, ground.heightAt(c));
        out[2] = 0.5f;
    }
}

void StripArrays::fillTextureCoordinates(int width, int height, std::size_t c0, std::size_t c1,
                                         float* out)
{
    if (width <= 0)
        return;
    for (std::size_t c = c0; c < c1; ++c, out += 2) {
        const int i = int(c % std::size_t(width));
        const int j = int(c / std::size_t(width));
        // The quotients are taken in double and rounded once, as OpenGL
        // rounds the doubles that the immediate-mode path hands it.
        out[0] = float(double(i) / width);
        out[1] = float(double(j) / height);
    }
}

void StripArrays::rampColour(double t, float rgb[3])
{
    // Pale cyan, through full blue, to deep violet.
    static const float stops[3][3] = {{0.7f, 0.95f, 1.0f}, {0.0f, 0.35f, 1.0f}, {0.3f, 0.0f, 0.5f}};
    const double u = std::clamp(t, 0.0, 1.0) * 2.0;
    const int k = std::min(int(u), 1);
    const float f = float(u - k);
    for (int c = 0; c < 3; ++c)
        rgb[c] = stops[k][c] + f * (stops[k + 1][c] - stops[k][c]);
}

void StripArrays::WaterColours::colour(std::size_t c, float rgba[4]) const
{
    const double d = (*depths)[c];
    if (rampTop > 0.0) {
        // A cell that never held water (under a millimetre) stays clear.
        rampColour(std::min(1.0, d / rampTop), rgba);
        rgba[3] = d > 0.001 ? 1.0f : 0.0f;
        return;
    }
    rgba[0] = 0.0f;
    rgba[1] = 0.0f;
    rgba[2] = 1.0f;
    rgba[3] = float(d);
}

void StripArrays::WaterColours::fill(std::size_t c0, std::size_t c1, float* out) const
{
    if (rampTop > 0.0) {
        for (std::size_t c = c0; c < c1; ++c, out += 4)
            colour(c, out);
        return;
    }
    const double* d = depths->data();
    for (std::size_t c = c0; c < c1; ++c, out += 4) {
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[2] = 1.0f;
        out[3] = float(d[c]);
    }
}

void StripArrays::WaterColours::fillAll(float* out) const
{
    if (!depths)
        return;
    fillSpan(0, depths->size(), out);
}

void StripArrays::WaterColours::fillSpan(std::size_t c0, std::size_t c1, float* out) const
{
    const std::ptrdiff_t first = std::ptrdiff_t(c0);
    const std::ptrdiff_t end = std::ptrdiff_t(c1);
    const std::ptrdiff_t chunk = 16384;
    // Chunks go to whichever thread is free.
#pragma omp parallel for schedule(dynamic, 1) if (end - first >= parallelCellCount)
    for (std::ptrdiff_t c = first; c < end; c += chunk)
        fill(std::size_t(c), std::size_t(std::min(c + chunk, end)), out + 4 * (c - first));
}

std::vector<float> StripArrays::WaterColours::toVector() const
{
    std::vector<float> v(size());
    fillAll(v.data());
    return v;
}

// Rows j0 ... j1 of strip i, less the quads that touch a cell without
// data. Each part starts on a row, so the winding of its triangles is kept.
void StripArrays::addRun(int i, int j0, int j1, std::vector<int>& first,
                         std::vector<int>& count) const
{
    int from = j0;
    if (!blockedOffsets.empty()) {
        const auto begin = blockedRows.begin() + blockedOffsets[std::size_t(i)];
        const auto end = blockedRows.begin() + blockedOffsets[std::size_t(i) + 1];
        for (auto b = std::lower_bound(begin, end, j0); b != end && *b < j1; ++b) {
            if (*b > from) {
                first.push_back(i * stripLength + 2 * from);
                count.push_back(2 * (*b - from + 1));
            }
            from = *b + 1;
        }
    }
    if (from < j1) {
        first.push_back(i * stripLength + 2 * from);
        count.push_back(2 * (j1 - from + 1));
    }
}

void StripArrays::buildBlockedQuads(const TerrainGrid& grid)
{
    blockedOffsets.clear();
    blockedRows.clear();
    if (grid.noData.empty())
        return;
    const int width = grid.width;
    blockedOffsets.reserve(std::size_t(stripCount) + 1);
    for (int i = 0; i < stripCount; ++i) {
        blockedOffsets.push_back(int(blockedRows.size()));
        for (int j = 0; j + 1 < grid.height; ++j) {
            const std::size_t c = std::size_t(i) + std::size_t(j) * std::size_t(width);
            if (grid.noData[c] || grid.noData[c + 1] || grid.noData[c + width]
                || grid.noData[c + width + 1])
                blockedRows.push_back(j);
        }
    }
    blockedOffsets.push_back(int(blockedRows.size()));
    const int columns = (stripCount + stripsPerGroup - 1) / stripsPerGroup;
    const int perColumn = groupsPerColumn();
    blockedGroups.assign(std::size_t(std::max(columns * perColumn, 0)), 0);
    for (int i = 0; i < stripCount; ++i)
        for (int b = blockedOffsets[std::size_t(i)]; b < blockedOffsets[std::size_t(i) + 1]; ++b)
            blockedGroups[std::size_t(i / stripsPerGroup) * perColumn
                          + blockedRows[std::size_t(b)] / (pieceRows * piecesPerGroup)] = 1;
}

void StripArrays::buildIndices(int width, int height)
{
    stripCount = width - 1;
    stripLength = 2 * height;
    piecesPerStrip = (height - 1 + pieceRows - 1) / pieceRows;
    stripPattern.clear();
    if (stripCount <= 0)
        return;
    stripPattern.resize(std::size_t(stripLength));
    for (int j = 0; j < height; ++j) {
        stripPattern[2 * std::size_t(j)] = std::uint32_t(j) * std::uint32_t(width);
        stripPattern[2 * std::size_t(j) + 1] = std::uint32_t(j) * std::uint32_t(width) + 1;
    }
}

namespace {

// Strips whose pieces one task bounds at a time; the bounds of their columns
// are gathered on the stack.
constexpr int boundStrips = 256;

// Bounds of one piece of strips s0 ... s0 + n - 1, rows j0 ... j1. Each
// column is bounded first, walking its rows as contiguous floats (so the
// loop is vectorised), then neighbouring columns are merged per strip. The
// comparisons are those of a walk vertex by vertex: a NaN counts only as
// the first vertex of a column, as it did as the first vertex of a piece.
// rowAt(j, s0, count, scratch) gives vertices s0 ... s0 + count - 1 of row
// j as packed floats, either in the mesh or laid out in scratch.
template <class RowAt>
void boundStripPieces(const RowAt& rowAt, int j0, int j1, int s0, int n,
                      StripArrays::Box* firstBox, int boxStride)
{
    float low[3 * (boundStrips + 1)];
    float high[3 * (boundStrips + 1)];
    float scratch[3 * (boundStrips + 1)];
    const int floats = 3 * (n + 1);
    const float* row = rowAt(j0, s0, n + 1, scratch);
    for (int t = 0; t < floats; ++t)
        low[t] = high[t] = row[t];
    for (int j = j0 + 1; j <= j1; ++j) {
        row = rowAt(j, s0, n + 1, scratch);
        // std::min and std::max on values rather than references, so the
        // compiler sees a plain minimum it can vectorise.
        for (int t = 0; t < floats; ++t) {
            const float v = row[t];
            const float lo = low[t];
            const float hi = high[t];
            low[t] = v < lo ? v : lo;
            high[t] = hi < v ? v : hi;
        }
    }
    for (int k = 0; k < n; ++k) {
        StripArrays::Box& box = firstBox[std::size_t(k) * boxStride];
        for (int a = 0; a < 3; ++a) {
            box.low[a] = std::min(low[3 * k + a], low[3 * k + 3 + a]);
            box.high[a] = std::max(high[3 * k + a], high[3 * k + 3 + a]);
        }
    }
}

struct SurfaceRows {
    const SurfaceMesh& mesh;
    const float* operator()(int j, int s0, int, float*) const
    {
        return reinterpret_cast<const float*>(mesh.vertices.data())
               + 3 * (std::size_t(j) * mesh.width + s0);
    }
};

struct HeightRows {
    const HeightMesh& mesh;
    const float* operator()(int j, int s0, int n, float* scratch) const
    {
        mesh.fillRow(j, s0, n, reinterpret_cast<Vector3*>(scratch));
        return scratch;
    }
};

template <class Rows>
void boundPieceOf(const StripArrays& arrays, const Rows& rows, int k,
                  std::vector<StripArrays::Box>& boxes)
{
    const int j0 = k * StripArrays::pieceRows;
    const int j1 = arrays.lastRowOfPiece(k);
    for (int s0 = 0; s0 < arrays.stripCount; s0 += boundStrips) {
        const int n = std::min(boundStrips, arrays.stripCount - s0);
        boundStripPieces(rows, j0, j1, s0, n, &boxes[std::size_t(s0) * arrays.piecesPerStrip + k],
                         arrays.piecesPerStrip);
    }
}

template <class Mesh>
void boundAllPieces(const StripArrays& arrays, const Mesh& mesh,
                    std::vector<StripArrays::Box>& boxes)
{
    const int count = arrays.stripCount * arrays.piecesPerStrip;
    boxes.resize(std::size_t(std::max(count, 0)));
    if (count <= 0)
        return;
#pragma omp parallel for schedule(static) if (count >= 512)
    for (int k = 0; k < arrays.piecesPerStrip; ++k)
        arrays.boundPiece(mesh, k, boxes);
}

} // namespace

void StripArrays::boundPieces(const SurfaceMesh& mesh, std::vector<StripArrays::Box>& boxes) const
{
    boundAllPieces(*this, mesh, boxes);
}

void StripArrays::boundPieces(const HeightMesh& mesh, std::vector<StripArrays::Box>& boxes) const
{
    boundAllPieces(*this, mesh, boxes);
}

void StripArrays::boundPiece(const SurfaceMesh& mesh, int k, std::vector<Box>& boxes) const
{
    boundPieceOf(*this, SurfaceRows{mesh}, k, boxes);
}

void StripArrays::boundPiece(const HeightMesh& mesh, int k, std::vector<Box>& boxes) const
{
    boundPieceOf(*this, HeightRows{mesh}, k, boxes);
}

int StripArrays::lastRowOfPiece(int k) const
{
    return std::min((k + 1) * pieceRows, stripLength / 2 - 1);
}

namespace {

// True when every corner of the box lies clearly outside one of the six
// planes -w <= x, y, z <= w of the clip volume. The margin keeps the test on
// the safe side of the rounding of both this and the renderer's arithmetic.
bool outsideClipVolume(const StripArrays::Box& box, const double m[16])
{
    int outside[6] = {0, 0, 0, 0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {(corner & 1) ? box.high[0] : box.low[0],
                             (corner & 2) ? box.high[1] : box.low[1],
                             (corner & 4) ? box.high[2] : box.low[2]};
        double q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
        const double w = q[3];
        for (int a = 0; a < 3; ++a) {
            const double margin = 1e-3 * (std::abs(w) + std::abs(q[a])) + 1e-3;
            if (q[a] > w + margin)
                ++outside[2 * a];
            if (q[a] < -w - margin)
                ++outside[2 * a + 1];
        }
    }
    return std::find(std::begin(outside), std::end(outside), 8) != std::end(outside);
}

} // namespace

void StripArrays::boundGroups(const std::vector<StripArrays::Box>& boxes,
                              std::vector<StripArrays::Box>& groups) const
{
    const int columns = (stripCount + stripsPerGroup - 1) / stripsPerGroup;
    const int perColumn = groupsPerColumn();
    groups.resize(std::size_t(std::max(columns * perColumn, 0)));
    // A NaN, once in a bound, stays: v < NaN is false and so is NaN < v.
    const auto lower = [](float v, float lo) { return (v < lo || v != v) ? v : lo; };
    const auto upper = [](float v, float hi) { return (hi < v || v != v) ? v : hi; };
#pragma omp parallel for schedule(static) if (std::size_t(stripCount) * std::size_t(piecesPerStrip) >= fewestParallelCells)
    for (int g = 0; g < columns; ++g) {
        for (int h = 0; h < perColumn; ++h) {
            Box& group = groups[std::size_t(g) * perColumn + h];
            bool first = true;
            for (int i = g * stripsPerGroup; i < std::min((g + 1) * stripsPerGroup, stripCount); ++i) {
                for (int k = h * piecesPerGroup; k < std::min((h + 1) * piecesPerGroup, piecesPerStrip);
                     ++k) {
                    const Box& box = boxes[std::size_t(i) * piecesPerStrip + k];
                    for (int a = 0; a < 3; ++a) {
                        group.low[a] = first ? box.low[a] : lower(box.low[a], group.low[a]);
                        group.high[a] = first ? box.high[a] : upper(box.high[a], group.high[a]);
                    }
                    first = false;
                }
            }
        }
    }
}

template <class Shown>
void StripArrays::shownRuns(const Shown& shown, std::vector<int>& first,
                            std::vector<int>& count) const
{
    first.clear();
    count.clear();
    const int rows = stripLength / 2;
    for (int i = 0; i < stripCount; ++i) {
        int runStart = -1;
        for (int k = 0; k <= piecesPerStrip; ++k) {
            const bool isShown = k < piecesPerStrip && shown(i, k);
            if (isShown && runStart < 0)
                runStart = k;
            if (!isShown && runStart >= 0) {
                // Pieces share their boundary row; a run starts on a row, so
                // at an even position of the strip, keeping each triangle's
                // winding.
                addRun(i, runStart * pieceRows, std::min(k * pieceRows, rows - 1), first, count);
                runStart = -1;
            }
        }
    }
}

void StripArrays::visibleRuns(const std::vector<StripArrays::Box>& boxes, const double clip[16],
                              std::vector<int>& first, std::vector<int>& count) const
{
    shownRuns(
        [&](int i, int k) {
            return !outsideClipVolume(boxes[std::size_t(i) * piecesPerStrip + k], clip);
        },
        first, count);
}

void StripArrays::visibleRuns(const std::vector<StripArrays::Box>& boxes,
                              const std::vector<StripArrays::Box>& groups, const double clip[16],
                              std::vector<int>& first, std::vector<int>& count) const
{
    const int perColumn = groupsPerColumn();
    std::vector<char> groupShown(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        groupShown[g] = !outsideClipVolume(groups[g], clip);
    shownRuns(
        [&](int i, int k) {
            const std::size_t g = std::size_t(i / stripsPerGroup) * perColumn + k / piecesPerGroup;
            return groupShown[g]
                   && !outsideClipVolume(boxes[std::size_t(i) * piecesPerStrip + k], clip);
        },
        first, count);
}

void StripArrays::boundGroupSteps(const HeightMesh& mesh, std::vector<float>& steps) const
{
    const int columns = (stripCount + stripsPerGroup - 1) / stripsPerGroup;
    const int perColumn = groupsPerColumn();
    steps.assign(std::size_t(std::max(columns * perColumn, 0)), 0.0f);
    const int groupRows = pieceRows * piecesPerGroup;
    const float infinity = std::numeric_limits<float>::infinity();
#pragma omp parallel for schedule(static) if (std::size_t(stripCount) * std::size_t(piecesPerStrip) >= fewestParallelCells)
    for (int g = 0; g < columns; ++g) {
        const int i0 = g * stripsPerGroup;
        const int i1 = std::min(i0 + stripsPerGroup, stripCount);
        // The group's columns i0 ... i1 of two neighbouring rows.
        const int n = i1 - i0 + 1;
        std::vector<Vector3> rows(2 * std::size_t(std::max(n, 0)));
        if (n > 1 && mesh.height > 1)
            mesh.fillRow(0, i0, n, rows.data() + n);
        for (int j = 0; j + 1 < mesh.height; ++j) {
            float& step = steps[std::size_t(g) * perColumn + j / groupRows];
            const Vector3* row = rows.data() + std::size_t(j % 2 == 0 ? n : 0);
            Vector3* next = rows.data() + std::size_t(j % 2 == 0 ? 0 : n);
            mesh.fillRow(j + 1, i0, n, next);
            for (int t = 0; t + 1 < n; ++t) {
                const float a = row[t].z, b = row[t + 1].z, c = next[t].z, d = next[t + 1].z;
                const float high = std::max(std::max(a, b), std::max(c, d));
                const float low = std::min(std::min(a, b), std::min(c, d));
                const float span = high - low;
                // A NaN fails every comparison, so it is caught here.
                if (!(span <= step))
                    step = span == span ? span : infinity;
            }
        }
    }
}

void StripArrays::chooseLevels(const std::vector<Box>& groups, const std::vector<float>& steps,
                               const double clip[16], double halfWidth, double halfHeight,
                               double spacing, std::vector<int>& levels) const
{
    const int perColumn = groupsPerColumn();
    const int rows = stripLength / 2;
    levels.resize(groups.size());
    for (std::size_t n = 0; n < groups.size(); ++n) {
        const Box& box = groups[n];
        if (outsideClipVolume(box, clip)) {
            levels[n] = 0;
            continue;
        }
        levels[n] = 1;
        if (!blockedGroups.empty() && blockedGroups[n])
            continue;
        // Over the box, the smallest w and the largest |x / w| and |y / w|
        // (a ratio of affine functions takes its extremes at corners).
        double wLow = std::numeric_limits<double>::infinity();
        double ndc[2] = {0.0, 0.0};
        bool finite = true;
        for (int corner = 0; corner < 8; ++corner) {
            const double p[3] = {(corner & 1) ? box.high[0] : box.low[0],
                                 (corner & 2) ? box.high[1] : box.low[1],
                                 (corner & 4) ? box.high[2] : box.low[2]};
            double q[4];
            for (int r = 0; r < 4; ++r)
                q[r] = clip[r] * p[0] + clip[4 + r] * p[1] + clip[8 + r] * p[2] + clip[12 + r];
            if (!(q[3] > 0.0) || !std::isfinite(q[0]) || !std::isfinite(q[1])) {
                finite = false;
                break;
            }
            wLow = std::min(wLow, q[3]);
            ndc[0] = std::max(ndc[0], std::abs(q[0] / q[3]));
            ndc[1] = std::max(ndc[1], std::abs(q[1] / q[3]));
        }
        const double dz = double(steps[n]);
        if (!finite || !std::isfinite(dz) || wLow < 1e-6)
            continue;
        // A displacement (dx, dy, dz) between two points of the box moves
        // x / w by (dX - (x / w) dW) / w', w' the w of the second point:
        // with |dx|, |dy| <= spacing and |dz| <= the step, a bound on how
        // far apart on screen two corners of one cell can be.
        const auto reach = [&](int r, double ndcMax) {
            const double dX = std::abs(clip[r]) * spacing + std::abs(clip[4 + r]) * spacing
                              + std::abs(clip[8 + r]) * dz;
            const double dW = std::abs(clip[3]) * spacing + std::abs(clip[7]) * spacing
                              + std::abs(clip[11]) * dz;
            return (dX + ndcMax * dW) / wLow;
        };
        const double cellPixels = std::max(reach(0, ndc[0]) * halfWidth,
                                           reach(1, ndc[1]) * halfHeight);
        const int g = int(n) / perColumn;
        const int h = int(n) % perColumn;
        const int strips = std::min(stripsPerGroup, stripCount - g * stripsPerGroup);
        const int j0 = h * pieceRows * piecesPerGroup;
        const int j1 = std::min(j0 + pieceRows * piecesPerGroup, rows - 1);
        int k = 1;
        while (2 * k <= coarsestLevel && 2 * k * cellPixels <= 1.0 && strips % (2 * k) == 0
               && (j1 - j0) % (2 * k) == 0)
            k *= 2;
        levels[n] = k;
    }
}

std::size_t StripArrays::levelPatternLength(int k) const
{
    if (stripCount <= 0 || k <= 0)
        return 0;
    return 2 * std::size_t((stripLength / 2 - 1) / k + 1);
}

void StripArrays::fillLevelPattern(int k, std::size_t first, std::size_t n,
                                   std::uint32_t* out) const
{
    const std::uint32_t width = std::uint32_t(stripCount + 1);
    for (std::size_t m = first; m < first + n; ++m) {
        const std::uint32_t row = std::uint32_t(m / 2) * std::uint32_t(k);
        *out++ = row * width + ((m % 2) ? std::uint32_t(k) : 0u);
    }
}

namespace {

// Fills the slivers between the straight edges of a group at level k and
// the edge of a neighbour at the finer level f along vertices vertex(0 ...
// length): a fan from each coarse segment's first vertex over the finer
// vertices of the segment. Every edge of these triangles is an edge of a
// triangle on one side or the other, so the seam is closed exactly.
template <class Vertex>
void addSeam(int length, int k, int f, const Vertex& vertex, std::vector<std::uint32_t>& out)
{
    for (int a = 0; a + k <= length; a += k) {
        for (int t = a + f; t + f <= a + k; t += f) {
            const std::uint32_t p = vertex(a), q = vertex(t), r = vertex(t + f);
            out.insert(out.end(), {p, q, r, p, r, q});
        }
    }
}

} // namespace

void StripArrays::detailRuns(const std::vector<Box>& boxes, const std::vector<int>& levels,
                             const double clip[16], std::vector<int>& first,
                             std::vector<int>& count, CoarseRuns& coarse) const
{
    const int perColumn = groupsPerColumn();
    shownRuns(
        [&](int i, int k) {
            const std::size_t g = std::size_t(i / stripsPerGroup) * perColumn + k / piecesPerGroup;
            return levels[g] == 1
                   && !outsideClipVolume(boxes[std::size_t(i) * piecesPerStrip + k], clip);
        },
        first, count);
    coarse.level.clear();
    coarse.base.clear();
    coarse.offset.clear();
    coarse.count.clear();
    coarse.seams.clear();
    const int rows = stripLength / 2;
    const int columns = (stripCount + stripsPerGroup - 1) / stripsPerGroup;
    const int groupRows = pieceRows * piecesPerGroup;
    const std::uint32_t width = std::uint32_t(stripCount + 1);
    const auto levelAt = [&](int g, int h) {
        return g < 0 || h < 0 || g >= columns || h >= perColumn
                   ? 0
                   : levels[std::size_t(g) * perColumn + h];
    };
    for (int g = 0; g < columns; ++g) {
        for (int h = 0; h < perColumn; ++h) {
            const int k = levelAt(g, h);
            if (k < 2)
                continue;
            const int c0 = g * stripsPerGroup;
            const int c1 = std::min(c0 + stripsPerGroup, stripCount);
            const int j0 = h * groupRows;
            const int j1 = std::min(j0 + groupRows, rows - 1);
            for (int s = c0; s < c1; s += k) {
                coarse.level.push_back(k);
                coarse.base.push_back(s);
                coarse.offset.push_back(2 * (j0 / k));
                coarse.count.push_back(2 * ((j1 - j0) / k + 1));
            }
            const auto column = [&](int c) {
                return [=](int t) { return std::uint32_t(c) + std::uint32_t(j0 + t) * width; };
            };
            const auto row = [&](int j) {
                return [=](int t) { return std::uint32_t(c0 + t) + std::uint32_t(j) * width; };
            };
            const int left = levelAt(g - 1, h), right = levelAt(g + 1, h);
            const int below = levelAt(g, h - 1), above = levelAt(g, h + 1);
            if (left > 0 && left < k)
                addSeam(j1 - j0, k, left, column(c0), coarse.seams);
            if (right > 0 && right < k)
                addSeam(j1 - j0, k, right, column(c1), coarse.seams);
            if (below > 0 && below < k)
                addSeam(c1 - c0, k, below, row(j0), coarse.seams);
            if (above > 0 && above < k)
                addSeam(c1 - c0, k, above, row(j1), coarse.seams);
        }
    }
}
