#include "view/heightmesh.h"

#include "view/surfacemesh.h"

#include <algorithm>

namespace {

// Below this many vertices, starting threads costs more than it saves.
constexpr int parallelVertexCount = 16384;

// Rows of normals one task computes; its three packed rows are rebuilt as
// it goes down.
constexpr int normalRows = 32;

} // namespace

HeightMesh::HeightMesh(int width, int height, double spacing)
    : width(width),
      height(height),
      xs(std::size_t(std::max(width, 0))),
      ys(std::size_t(std::max(height, 0)))
{
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    for (int i = 0; i < width; ++i)
        xs[std::size_t(i)] = float((i - halfWidth) * spacing);
    for (int j = 0; j < height; ++j)
        ys[std::size_t(j)] = float((j - halfHeight) * spacing);
}

void HeightMesh::readHeightsFrom(const double* newLayer, const double* newAdded, double newBase)
{
    layer = newLayer;
    added = newAdded;
    base = newBase;
}

void HeightMesh::fillVertices(std::size_t c0, std::size_t c1, Vector3* out) const
{
    for (std::size_t c = c0; c < c1; ++c)
        *out++ = vertex(c);
}

// Rows go to whichever thread is free, so one slowed down by other work
// does not hold up the rest.
void HeightMesh::fillAllVertices(Vector3* out) const
{
    fillRows(0, height, out);
}

void HeightMesh::fillRows(int firstRow, int endRow, Vector3* out) const
{
    const bool parallel = std::size_t(std::max(width, 0)) * std::size_t(std::max(endRow - firstRow, 0))
                          >= std::size_t(parallelVertexCount);
#pragma omp parallel for schedule(dynamic, 16) if (parallel)
    for (int j = firstRow; j < endRow; ++j)
        fillRow(j, 0, width, out + std::size_t(j - firstRow) * std::size_t(width));
}

void HeightMesh::fillRow(int j, int s0, int n, Vector3* out) const
{
    const float y = ys[std::size_t(j)];
    const std::size_t first = std::size_t(j) * std::size_t(width) + std::size_t(s0);
    const float* x = xs.data() + s0;
    if (!layer) {
        for (int t = 0; t < n; ++t)
            out[t] = Vector3(x[t], y, 0.0f);
    } else if (added) {
        const double* a = layer + first;
        const double* b = added + first;
        for (int t = 0; t < n; ++t)
            out[t] = Vector3(x[t], y, float(b[t] + a[t] - base));
    } else {
        const double* a = layer + first;
        for (int t = 0; t < n; ++t)
            out[t] = Vector3(x[t], y, float(a[t] - base));
    }
}

// Each task lays its rows out as a SurfaceMesh holds them, three at a time,
// and takes SurfaceMesh's own row loop, so the normals are its to the bit.
void HeightMesh::computeNormalsInto(int firstRow, int endRow, Vector3* out) const
{
    if (width <= 0 || endRow <= firstRow)
        return;
    const int blocks = (endRow - firstRow + normalRows - 1) / normalRows;
    const bool parallel = std::size_t(width) * std::size_t(endRow - firstRow)
                          >= std::size_t(parallelVertexCount);
#pragma omp parallel if (parallel)
    {
        std::vector<Vector3> rows(3 * std::size_t(width));
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < blocks; ++b) {
            const int r0 = firstRow + b * normalRows;
            const int r1 = std::min(r0 + normalRows, endRow);
            // Row j lives in slot j % 3.
            const auto slot = [&](int j) { return rows.data() + std::size_t(j % 3) * width; };
            for (int j = std::max(r0 - 1, 0); j <= std::min(r0 + 1, height - 1); ++j)
                fillRow(j, 0, width, slot(j));
            for (int j = r0; j < r1; ++j) {
                if (j > r0 && j + 1 < height)
                    fillRow(j + 1, 0, width, slot(j + 1));
                SurfaceMesh::rowNormals(j > 0 ? slot(j - 1) : nullptr, slot(j),
                                        j + 1 < height ? slot(j + 1) : nullptr, width,
                                        out + std::size_t(j - firstRow) * std::size_t(width));
            }
        }
    }
}

Vector3 HeightMesh::normalAt(int i, int j) const
{
    const Vector3 p = vertex(i, j);
    const Vector3 left = i > 0 ? vertex(i - 1, j) : p;
    const Vector3 right = i + 1 < width ? vertex(i + 1, j) : p;
    const Vector3 below = j > 0 ? vertex(i, j - 1) : p;
    const Vector3 above = j + 1 < height ? vertex(i, j + 1) : p;
    return SurfaceMesh::normalFromNeighbours(p, i > 0 ? &left : nullptr,
                                             i + 1 < width ? &right : nullptr,
                                             j > 0 ? &below : nullptr,
                                             j + 1 < height ? &above : nullptr);
}
