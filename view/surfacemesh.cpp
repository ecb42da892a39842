#include "view/surfacemesh.h"

#include "simulation/vectorbuild.h"

#include <cmath>
#include <cstddef>

namespace {

// The interior loop reads the arrays of Vector3 as packed floats.
static_assert(sizeof(Vector3) == 3 * sizeof(float), "Vector3 must be three packed floats");

// Below this many vertices, starting threads costs more than it saves.
constexpr int parallelVertexCount = 16384;

Vector3 unitNormal(const Vector3& a, const Vector3& b)
{
    Vector3 n = a.cross(b);
    n.normalize();
    return n;
}

// Adds the unit normal of a x b to s, with the very operations of
// Vector3::cross, normalize and add. normalize leaves a vector whose squares
// sum to 0 as it is (zero, or so short that they underflow); a scale of 1
// does the same, and choosing it by value rather than by a branch keeps the
// loop vectorisable.
inline void addUnitCross(float ax, float ay, float az, float bx, float by, float bz,
                         float& sx, float& sy, float& sz)
{
    const float cx = ay * bz - az * by;
    const float cy = az * bx - ax * bz;
    const float cz = ax * by - ay * bx;
    const float squares = cx * cx + cy * cy + cz * cz;
    const double r = 1.0 / std::sqrt(double(squares) + double(squares == 0.0f));
    sx += float(cx * r);
    sy += float(cy * r);
    sz += float(cz * r);
}

// The four quadrant terms of n interior vertices of one row, all of which
// exist there, in the order and with the signs of normalAt. The rows are
// read as packed floats, three per vertex: below is row j - 1, here row j
// and above row j + 1, each from the first vertex's column on.
HOT void interiorNormals(const float* below, const float* here, const float* above,
                         float* __restrict out, int n)
{
    for (int k = 0; k < n; ++k) {
        const float* p = here + 3 * k;
        const float* d = below + 3 * k;
        const float* u = above + 3 * k;
        // To the left, V(i-1, j) - P; from the right, P - V(i+1, j).
        const float lx = p[-3] - p[0], ly = p[-2] - p[1], lz = p[-1] - p[2];
        const float rx = p[0] - p[3], ry = p[1] - p[4], rz = p[2] - p[5];
        // Downward, V(i, j-1) - P; from above, P - V(i, j+1).
        const float dx = d[0] - p[0], dy = d[1] - p[1], dz = d[2] - p[2];
        const float ux = p[0] - u[0], uy = p[1] - u[1], uz = p[2] - u[2];
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        addUnitCross(lx, ly, lz, dx, dy, dz, sx, sy, sz);
        addUnitCross(lx, ly, lz, ux, uy, uz, sx, sy, sz);
        addUnitCross(rx, ry, rz, dx, dy, dz, sx, sy, sz);
        addUnitCross(rx, ry, rz, ux, uy, uz, sx, sy, sz);
        out[3 * k] = sx;
        out[3 * k + 1] = sy;
        out[3 * k + 2] = sz;
    }
}

// The same loop built twice: for any x86-64 processor, and with AVX2 for
// those that have it. Neither may fuse a multiply and an add, so both give
// the same bits.
void interiorNormalsPortable(const float* below, const float* here, const float* above,
                             float* __restrict out, int n)
{
    interiorNormals(below, here, above, out, n);
}

__attribute__((target("avx2"))) void
interiorNormalsAvx2(const float* below, const float* here, const float* above,
                    float* __restrict out, int n)
{
    interiorNormals(below, here, above, out, n);
}

// normalAt's rule for vertex i of row here, whose neighbouring rows are
// below and above (null where there is none).
Vector3 normalFromRows(const Vector3* below, const Vector3* here, const Vector3* above, int width,
                       int i)
{
    return SurfaceMesh::normalFromNeighbours(here[i], i > 0 ? &here[i - 1] : nullptr,
                                             i < width - 1 ? &here[i + 1] : nullptr,
                                             below ? &below[i] : nullptr,
                                             above ? &above[i] : nullptr);
}

// The first and last rows and columns lack some quadrants and take the
// general rule; the interior, where all four exist, goes in one vector loop.
void normalsOfRow(const Vector3* below, const Vector3* here, const Vector3* above, int width,
                  Vector3* out, bool avx2)
{
    if (!below || !above || width < 3) {
        for (int i = 0; i < width; ++i)
            out[i] = normalFromRows(below, here, above, width, i);
        return;
    }
    out[0] = normalFromRows(below, here, above, width, 0);
    // An array of Vector3 is a packed array of floats, three per vertex.
    const float* h = reinterpret_cast<const float*>(here + 1);
    const float* b = reinterpret_cast<const float*>(below + 1);
    const float* a = reinterpret_cast<const float*>(above + 1);
    float* o = reinterpret_cast<float*>(out + 1);
    if (avx2)
        interiorNormalsAvx2(b, h, a, o, width - 2);
    else
        interiorNormalsPortable(b, h, a, o, width - 2);
    out[width - 1] = normalFromRows(below, here, above, width, width - 1);
}

} // namespace

SurfaceMesh::SurfaceMesh(int width, int height) : SurfaceMesh(width, height, true)
{
}

SurfaceMesh::SurfaceMesh(int width, int height, bool keepNormals)
    : width(width),
      height(height),
      vertices(std::size_t(width) * std::size_t(height)),
      normals(keepNormals ? std::size_t(width) * std::size_t(height) : 0)
{
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    for (int i = 0; i < width; ++i)
        for (int j = 0; j < height; ++j)
            vertices[i + j * width] = Vector3(float(i - halfWidth), float(j - halfHeight), 0.0f);
    computeNormals();
}

// Rows are handed out to the threads; each normal reads positions only, so
// neither the order of the vertices nor the thread count can change a result.
void SurfaceMesh::computeNormals()
{
    if (!normals.empty())
        computeNormalsInto(0, height, normals.data());
}

void SurfaceMesh::computeNormals(int firstRow, int endRow)
{
    if (normals.empty())
        return;
    const bool avx2 = useAvx2();
    for (int j = firstRow; j < endRow; ++j)
        rowNormals(j, avx2, normals.data() + std::size_t(j) * std::size_t(width));
}

void SurfaceMesh::computeNormalsInto(int firstRow, int endRow, Vector3* out) const
{
    const bool avx2 = useAvx2();
    const int count = width * (endRow - firstRow);
#pragma omp parallel for schedule(static) if (count >= parallelVertexCount)
    for (int j = firstRow; j < endRow; ++j)
        rowNormals(j, avx2, out + std::size_t(j - firstRow) * std::size_t(width));
}

void SurfaceMesh::rowNormals(int j, bool avx2, Vector3* rowOut) const
{
    const Vector3* here = vertices.data() + std::size_t(j) * std::size_t(width);
    normalsOfRow(j > 0 ? here - width : nullptr, here, j + 1 < height ? here + width : nullptr,
                 width, rowOut, avx2);
}

void SurfaceMesh::rowNormals(const Vector3* below, const Vector3* here, const Vector3* above,
                             int width, Vector3* out)
{
    normalsOfRow(below, here, above, width, out, useAvx2());
}

Vector3 SurfaceMesh::normalFromNeighbours(const Vector3& p, const Vector3* left,
                                          const Vector3* right, const Vector3* below,
                                          const Vector3* above)
{
    Vector3 sum;
    if (left && below)
        sum.add(unitNormal(p.vectorTo(*left), p.vectorTo(*below)));
    if (left && above)
        sum.add(unitNormal(p.vectorTo(*left), above->vectorTo(p)));
    if (right && below)
        sum.add(unitNormal(right->vectorTo(p), p.vectorTo(*below)));
    if (right && above)
        sum.add(unitNormal(right->vectorTo(p), above->vectorTo(p)));
    return sum;
}

// The four terms are taken in a fixed order with signs that make each the
// upward normal of its quadrant; every term is of unit length so each quadrant
// weighs the same whatever its slope. Float addition is not associative, so
// the order of the sum is kept.
Vector3 SurfaceMesh::normalAt(int i, int j) const
{
    const Vector3 p = vertices[i + j * width];
    Vector3 sum;
    if (i > 0 && j > 0) {
        sum.add(unitNormal(p.vectorTo(vertices[(i - 1) + j * width]),
                           p.vectorTo(vertices[i + (j - 1) * width])));
    }
    if (i > 0 && j < height - 1) {
        sum.add(unitNormal(p.vectorTo(vertices[(i - 1) + j * width]),
                           vertices[i + (j + 1) * width].vectorTo(p)));
    }
    if (i < width - 1 && j > 0) {
        sum.add(unitNormal(vertices[(i + 1) + j * width].vectorTo(p),
                           p.vectorTo(vertices[i + (j - 1) * width])));
    }
    if (i < width - 1 && j < height - 1) {
        sum.add(unitNormal(vertices[(i + 1) + j * width].vectorTo(p),
                           vertices[i + (j + 1) * width].vectorTo(p)));
    }
    return sum;
}
