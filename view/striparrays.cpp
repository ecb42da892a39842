#include "view/striparrays.h"

#include "terrain/terraingrid.h"
#include "view/heightmesh.h"
#include "view/meshplacement.h"
#include "view/surfacemesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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
    waterColours.depths = &grid.water;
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
        out[1] = groundGreen(k, ground.heights[c]);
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
    const std::ptrdiff_t count = std::ptrdiff_t(depths->size());
    const std::ptrdiff_t chunk = 16384;
    // Chunks go to whichever thread is free.
#pragma omp parallel for schedule(dynamic, 1) if (count >= parallelCellCount)
    for (std::ptrdiff_t c = 0; c < count; c += chunk)
        fill(std::size_t(c), std::size_t(std::min(c + chunk, count)), out + 4 * c);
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
#pragma omp parallel for schedule(static) if (stripCount * piecesPerStrip >= 65536)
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

void StripArrays::visibleRuns(const std::vector<StripArrays::Box>& boxes, const double clip[16],
                              std::vector<int>& first, std::vector<int>& count) const
{
    first.clear();
    count.clear();
    const int rows = stripLength / 2;
    for (int i = 0; i < stripCount; ++i) {
        int runStart = -1;
        for (int k = 0; k <= piecesPerStrip; ++k) {
            const bool shown = k < piecesPerStrip
                               && !outsideClipVolume(boxes[std::size_t(i) * piecesPerStrip + k], clip);
            if (shown && runStart < 0)
                runStart = k;
            if (!shown && runStart >= 0) {
                // Pieces share their boundary row; a run starts on a row, so
                // at an even position of the strip, keeping each triangle's
                // winding.
                const int j0 = runStart * pieceRows;
                const int j1 = std::min(k * pieceRows, rows - 1);
                addRun(i, j0, j1, first, count);
                runStart = -1;
            }
        }
    }
}

void StripArrays::visibleRuns(const std::vector<StripArrays::Box>& boxes,
                              const std::vector<StripArrays::Box>& groups, const double clip[16],
                              std::vector<int>& first, std::vector<int>& count) const
{
    first.clear();
    count.clear();
    const int rows = stripLength / 2;
    const int perColumn = groupsPerColumn();
    std::vector<char> groupShown(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        groupShown[g] = !outsideClipVolume(groups[g], clip);
    for (int i = 0; i < stripCount; ++i) {
        const char* shownGroups = groupShown.data() + std::size_t(i / stripsPerGroup) * perColumn;
        int runStart = -1;
        for (int k = 0; k <= piecesPerStrip; ++k) {
            const bool shown = k < piecesPerStrip && shownGroups[k / piecesPerGroup]
                               && !outsideClipVolume(boxes[std::size_t(i) * piecesPerStrip + k], clip);
            if (shown && runStart < 0)
                runStart = k;
            if (!shown && runStart >= 0) {
                const int j0 = runStart * pieceRows;
                const int j1 = std::min(k * pieceRows, rows - 1);
                addRun(i, j0, j1, first, count);
                runStart = -1;
            }
        }
    }
}
