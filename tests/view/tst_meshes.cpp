#include "common/threadcount.h"
#include "simulation/vectorbuild.h"
#include "view/heightmesh.h"
#include "terrain/terraingrid.h"
#include "view/meshplacement.h"
#include "view/striparrays.h"
#include "view/surfacemesh.h"
#include "view/vector3.h"
#include "view/watersurface.h"

#include <QtTest>


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

Q_DECLARE_METATYPE(Vector3)

namespace {
enum class Relief;
}
Q_DECLARE_METATYPE(Relief)

namespace {

const float rootHalf = float(1.0 / std::sqrt(2.0));
const float rootThird = float(1.0 / std::sqrt(3.0));

bool near(const Vector3& a, const Vector3& b, float tolerance)
{
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance
           && std::abs(a.z - b.z) <= tolerance;
}

QByteArray text(const Vector3& v)
{
    return QByteArray("(") + QByteArray::number(v.x, 'g', 9) + ", "
           + QByteArray::number(v.y, 'g', 9) + ", " + QByteArray::number(v.z, 'g', 9) + ")";
}

// The three components' bit patterns, to tell -0 from 0 and NaNs apart.
QByteArray bits(const Vector3& v)
{
    std::uint32_t u[3];
    std::memcpy(u, &v, sizeof u);
    return QByteArray::number(u[0], 16) + " " + QByteArray::number(u[1], 16) + " "
           + QByteArray::number(u[2], 16);
}

// Whether two arrays hold the same bytes (so -0 differs from 0, and equal
// NaNs match).
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size()
           && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

#define COMPARE_VECTOR(actual, expected, tolerance)                                             \
    QVERIFY2(near(actual, expected, tolerance), text(actual) + " != " + text(expected))

// A mesh at its constructed x and y with the heights given, index i + j * width.
std::unique_ptr<SurfaceMesh> shapedMesh(int width, int height, const std::vector<float>& z)
{
    auto mesh = std::make_unique<SurfaceMesh>(width, height);
    for (std::size_t c = 0; c < z.size(); ++c)
        mesh->vertices[c].z = z[c];
    mesh->computeNormals();
    return mesh;
}

// Heights that vary without a pattern, so that every quadrant differs.
std::vector<double> bumpyLayer(int width, int height, double scale)
{
    std::vector<double> layer(std::size_t(width) * height);
    for (std::size_t c = 0; c < layer.size(); ++c)
        layer[c] = scale * std::sin(double(c) * 0.37) * std::cos(double(c) * 0.011);
    return layer;
}

// A bumpy terrain of this relief, with its strip pieces and their groups
// bounded; with holes, every noDataStep-th cell carries no data and every
// nanStep-th height from cell 13 on is NaN.
struct PieceFixture {
    PieceFixture(int width, int height, double relief, bool holes, std::size_t noDataStep,
                 std::size_t nanStep)
        : grid(width, height, 0.0), mesh(width, height, 1.0)
    {
        grid.altitude = bumpyLayer(width, height, relief);
        if (holes) {
            grid.noData.assign(grid.altitude.size(), 0);
            for (std::size_t c = 0; c < grid.noData.size(); c += noDataStep)
                grid.noData[c] = 1;
            for (std::size_t c = 13; c < grid.altitude.size(); c += nanStep)
                grid.altitude[c] = std::numeric_limits<double>::quiet_NaN();
        }
        placeGround(mesh, grid, float(-relief));
        arrays.build(grid);
        arrays.boundPieces(mesh, boxes);
        arrays.boundGroups(boxes, groups);
    }

    TerrainGrid grid;
    HeightMesh mesh;
    StripArrays arrays;
    std::vector<StripArrays::Box> boxes;
    std::vector<StripArrays::Box> groups;
};

// How the positions of a bit-identity mesh are drawn.
enum class Relief {
    Gentle,     // heights in [0, 1) on unit spacing
    Steep,      // heights in [-1000, 1000)
    Flat,       // one height everywhere: zeros of both signs in the products
    Terraces,   // a few levels, so flat and sloping quadrants side by side
    Underflow,  // spacing and heights near 1e-12: the squares of the cross
                // products underflow and normalize leaves those terms as they are
    Overflow,   // heights near 1e30: the squares overflow and the terms become 0
    Wild,       // x, y, z of any scale from 1e-30 to 1e30 and of either sign,
                // with infinities and NaNs coming out of the products
    Mixed       // each vertex drawn from a different one of the above
};

float drawn(std::mt19937& random, float low, float high)
{
    const double unit = double(random()) / 4294967296.0;
    return float(low + (high - low) * unit);
}

float wildValue(std::mt19937& random)
{
    const float sign = (random() & 1) != 0 ? -1.0f : 1.0f;
    return sign * std::pow(10.0f, drawn(random, -30.0f, 30.0f));
}

void drawVertex(Vector3& v, Relief relief, std::mt19937& random)
{
    switch (relief) {
    case Relief::Gentle:
        v.z = drawn(random, 0.0f, 1.0f);
        break;
    case Relief::Steep:
        v.z = drawn(random, -1000.0f, 1000.0f);
        break;
    case Relief::Flat:
        v.z = 3.25f;
        break;
    case Relief::Terraces:
        v.z = float(random() % 3);
        break;
    case Relief::Underflow:
        v.x *= 1e-12f;
        v.y *= 1e-12f;
        v.z = drawn(random, -1e-12f, 1e-12f);
        break;
    case Relief::Overflow:
        v.z = drawn(random, -1e30f, 1e30f);
        break;
    case Relief::Wild:
        v = Vector3(wildValue(random), wildValue(random), wildValue(random));
        break;
    case Relief::Mixed:
        drawVertex(v, Relief(random() % 7), random);
        break;
    }
}

// A mesh at its constructed x and y (scaled or replaced as the relief says),
// drawn from a fixed seed so every run sees the same positions.
std::unique_ptr<SurfaceMesh> drawnMesh(int width, int height, Relief relief)
{
    auto mesh = std::make_unique<SurfaceMesh>(width, height);
    std::mt19937 random(std::uint32_t(width * 7919 + height * 31 + int(relief)));
    for (Vector3& v : mesh->vertices)
        drawVertex(v, relief, random);
    return mesh;
}

} // namespace

class TestMeshes : public QObject
{
    Q_OBJECT

private slots:
    void vectorOperations();
    void normalizeScalesToUnitLength();
    void flatMesh_data();
    void flatMesh();
    void shapedNormals_data();
    void shapedNormals();
    void threadCountChangesNothing();
    void normalsMatchReference_data();
    void normalsMatchReference();
    void degenerateQuadrants_data();
    void degenerateQuadrants();
    void placement();
    void refreshWaterHeightsMovesOnlyHeights();
    void rampFactor_data();
    void rampFactor();
    void stripIndices_data();
    void stripIndices();
    void stripsFaceUpward();
    void colourAndTextureArrays();
    void visibleRuns();
    void pieceBounds_data();
    void pieceBounds();
    void waterSurfaceMatchesParts_data();
    void waterSurfaceMatchesParts();
    void heightMeshMatchesSurfaceMesh_data();
    void heightMeshMatchesSurfaceMesh();
    void groupedCullingMatchesPieces_data();
    void groupedCullingMatchesPieces();
    void levelsOfDetail_data();
    void levelsOfDetail();
};

void TestMeshes::vectorOperations()
{
    QCOMPARE(text(Vector3()), text(Vector3(0, 0, 0)));
    QCOMPARE(text(Vector3(1, 2, 3).vectorTo(Vector3(4, 6, 8))), text(Vector3(3, 4, 5)));
    QCOMPARE(text(Vector3(1, 0, 0).cross(Vector3(0, 1, 0))), text(Vector3(0, 0, 1)));
    QCOMPARE(text(Vector3(0, 1, 0).cross(Vector3(1, 0, 0))), text(Vector3(0, 0, -1)));
    // (2, 3, 4) x (5, 6, 7) = (3*7 - 4*6, 4*5 - 2*7, 2*6 - 3*5).
    QCOMPARE(text(Vector3(2, 3, 4).cross(Vector3(5, 6, 7))), text(Vector3(-3, 6, -3)));
    Vector3 v(1, 2, 3);
    v.add(Vector3(10, 20, 30)).add(Vector3(100, 200, 300));
    QCOMPARE(text(v), text(Vector3(111, 222, 333)));
    QCOMPARE(Vector3(2, 3, 6).length(), 7.0);
}

void TestMeshes::normalizeScalesToUnitLength()
{
    Vector3 v(3, 0, 4);
    v.normalize();
    COMPARE_VECTOR(v, Vector3(0.6f, 0.0f, 0.8f), 1e-7f);

    // Left open by the callers, which never pass one: a zero vector stays zero.
    Vector3 zero;
    zero.normalize();
    QCOMPARE(text(zero), text(Vector3(0, 0, 0)));
}

void TestMeshes::flatMesh_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<float>("firstX");
    QTest::addColumn<float>("firstY");
    QTest::addColumn<std::vector<float>>("normalZ");

    // A flat vertex gets (0, 0, 1) from each quadrant whose two neighbours
    // exist: 4 inside, 2 on an edge, 1 in a corner, 0 where the mesh is one
    // vertex wide or high.
    QTest::newRow("5 x 5: x, y from -2 to 2") << 5 << 5 << -2.0f << -2.0f
        << std::vector<float>{1, 2, 2, 2, 1,
                              2, 4, 4, 4, 2,
                              2, 4, 4, 4, 2,
                              2, 4, 4, 4, 2,
                              1, 2, 2, 2, 1};
    QTest::newRow("4 x 4: x, y from -2 to 1") << 4 << 4 << -2.0f << -2.0f
        << std::vector<float>{1, 2, 2, 1,
                              2, 4, 4, 2,
                              2, 4, 4, 2,
                              1, 2, 2, 1};
    QTest::newRow("3 x 2: x from -1, y from -1") << 3 << 2 << -1.0f << -1.0f
        << std::vector<float>{1, 2, 1,
                              1, 2, 1};
    QTest::newRow("2 x 2: one term each") << 2 << 2 << -1.0f << -1.0f
        << std::vector<float>{1, 1, 1, 1};
    QTest::newRow("one column wide") << 1 << 4 << 0.0f << -2.0f
        << std::vector<float>{0, 0, 0, 0};
    QTest::newRow("one row high") << 5 << 1 << -2.0f << 0.0f
        << std::vector<float>{0, 0, 0, 0, 0};
    QTest::newRow("1 x 1") << 1 << 1 << 0.0f << 0.0f << std::vector<float>{0};
}

void TestMeshes::flatMesh()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(float, firstX);
    QFETCH(float, firstY);
    QFETCH(std::vector<float>, normalZ);

    SurfaceMesh mesh(width, height);
    QCOMPARE(mesh.width, width);
    QCOMPARE(mesh.height, height);
    QCOMPARE(int(mesh.vertices.size()), width * height);
    QCOMPARE(int(mesh.normals.size()), width * height);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const int c = i + j * width;
            QCOMPARE(text(mesh.vertices[c]), text(Vector3(firstX + i, firstY + j, 0)));
            QCOMPARE(text(mesh.normals[c]), text(Vector3(0, 0, normalZ[c])));
        }
    }
}

void TestMeshes::shapedNormals_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<std::vector<float>>("z");
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("j");
    QTest::addColumn<Vector3>("normal");

    // 2 x 2 mesh at x, y in {-1, 0} with only vertex (1, 0) raised to 1, so
    // that the one term of each vertex is told apart by its direction.
    // (0, 0), term 4: (P - V(1,0)) x (P - V(0,1)) = (-1,0,-1) x (0,-1,0) = (-1,0,1)
    // (1, 0), term 2: (V(0,0) - P) x (P - V(1,1)) = (-1,0,-1) x (0,-1,1) = (-1,1,1)
    // (0, 1), term 3: (P - V(1,1)) x (V(0,0) - P) = (-1,0,0) x (0,-1,0) = (0,0,1)
    // (1, 1), term 1: (V(0,1) - P) x (V(1,0) - P) = (-1,0,0) x (0,-1,1) = (0,1,1)
    const std::vector<float> corner{0, 1, 0, 0};
    QTest::newRow("2 x 2 (0, 0): term 4 only") << 2 << 2 << corner << 0 << 0
                                               << Vector3(-rootHalf, 0, rootHalf);
    QTest::newRow("2 x 2 (1, 0): term 2 only") << 2 << 2 << corner << 1 << 0
                                               << Vector3(-rootThird, rootThird, rootThird);
    QTest::newRow("2 x 2 (0, 1): term 3 only") << 2 << 2 << corner << 0 << 1
                                               << Vector3(0, 0, 1);
    QTest::newRow("2 x 2 (1, 1): term 1 only") << 2 << 2 << corner << 1 << 1
                                               << Vector3(0, rootHalf, rootHalf);

    // 3 x 3 with the centre raised to 1: its four terms are (-1,-1,1),
    // (-1,1,1), (1,-1,1), (1,1,1), each over sqrt 3, so the sum is
    // (0, 0, 4 / sqrt 3), not the (0, 0, 4) of unnormalised terms. The edge
    // vertex (1, 0) has terms 2 and 4, both (0,-1,1) / sqrt 2.
    const std::vector<float> peak{0, 0, 0, 0, 1, 0, 0, 0, 0};
    QTest::newRow("peak: centre") << 3 << 3 << peak << 1 << 1 << Vector3(0, 0, 4 * rootThird);
    QTest::newRow("peak: edge leans away") << 3 << 3 << peak << 1 << 0
                                           << Vector3(0, -2 * rootHalf, 2 * rootHalf);
    QTest::newRow("peak: corner stays flat") << 3 << 3 << peak << 0 << 0 << Vector3(0, 0, 1);

    // The plane z = x: every quadrant normal is (-1, 0, 1) / sqrt 2.
    const std::vector<float> tilted{-2, -1, 0, 1, -2, -1, 0, 1, -2, -1, 0, 1, -2, -1, 0, 1};
    QTest::newRow("tilted plane: interior") << 4 << 4 << tilted << 1 << 2
                                            << Vector3(-4 * rootHalf, 0, 4 * rootHalf);
    QTest::newRow("tilted plane: other interior") << 4 << 4 << tilted << 2 << 1
                                                  << Vector3(-4 * rootHalf, 0, 4 * rootHalf);
    QTest::newRow("tilted plane: edge") << 4 << 4 << tilted << 0 << 1
                                        << Vector3(-2 * rootHalf, 0, 2 * rootHalf);
    QTest::newRow("tilted plane: corner") << 4 << 4 << tilted << 3 << 3
                                          << Vector3(-rootHalf, 0, rootHalf);
}

void TestMeshes::shapedNormals()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(std::vector<float>, z);
    QFETCH(int, i);
    QFETCH(int, j);
    QFETCH(Vector3, normal);

    const auto mesh = shapedMesh(width, height, z);
    COMPARE_VECTOR(mesh->normals[i + j * width], normal, 1e-6f);
}

// Large meshes are worked on several threads; each vertex depends only on
// the inputs, so the results are bit for bit those of one thread.
void TestMeshes::threadCountChangesNothing()
{
    const int width = 300;
    const int height = 211;
    TerrainGrid grid(width, height, 3.0);
    grid.altitude = bumpyLayer(width, height, 7.0);
    grid.water = bumpyLayer(height, width, 0.8);
    for (double& d : grid.water)
        d = std::abs(d);

    std::vector<Vector3> normals[2];
    std::vector<float> heights[2];
    std::vector<float> alpha[2];
    const int threads[2] = {1, 4};
    for (int run = 0; run < 2; ++run) {
        ThreadCount count(threads[run]);
        SurfaceMesh mesh(width, height);
        placeGround(mesh, grid, -7.0f);
        refreshWaterHeights(mesh, grid, -7.0f);
        mesh.computeNormals();
        StripArrays arrays;
        arrays.build(grid, mesh, 0.1f);
        for (const Vector3& v : mesh.vertices)
            heights[run].push_back(v.z);
        normals[run] = mesh.normals;
        alpha[run] = arrays.waterColours.toVector();
    }
    QVERIFY(heights[0] == heights[1]);
    QVERIFY(alpha[0] == alpha[1]);
    for (std::size_t c = 0; c < normals[0].size(); ++c)
        QCOMPARE(text(normals[1][c]), text(normals[0][c]));
}

void TestMeshes::normalsMatchReference_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<Relief>("relief");

    const struct {
        int width;
        int height;
    } sizes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {3, 3}, {4, 4}, {2, 9}, {9, 2}, {5, 3},
                 {7, 9}, {8, 6}, {19, 4}, {34, 3}, {1024, 7}, {7, 1024}, {300, 211},
                 {1025, 17}};
    const struct {
        Relief relief;
        const char* name;
    } reliefs[] = {{Relief::Gentle, "gentle"},       {Relief::Steep, "steep"},
                   {Relief::Flat, "flat"},           {Relief::Terraces, "terraces"},
                   {Relief::Underflow, "underflow"}, {Relief::Overflow, "overflow"},
                   {Relief::Wild, "wild"},           {Relief::Mixed, "mixed"}};
    for (const auto& size : sizes) {
        for (const auto& r : reliefs) {
            QTest::addRow("%d x %d %s", size.width, size.height, r.name)
                << size.width << size.height << r.relief;
        }
    }
}

// computeNormals takes the interior in vectorised loops, with AVX2 where the
// processor has it; every normal must still be normalAt's to the last bit,
// whatever the thread count and instruction set, including the zeros' signs
// and the NaNs that overflowing products give.
void TestMeshes::normalsMatchReference()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(Relief, relief);

    const auto mesh = drawnMesh(width, height, relief);
    std::vector<Vector3> reference(mesh->normals.size());
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            reference[i + j * width] = mesh->normalAt(i, j);
    const std::size_t bytes = reference.size() * sizeof(Vector3);

    for (const bool avx2 : {true, false}) {
        allowAvx2(avx2);
        for (const int threads : {1, 2, 7}) {
            ThreadCount count(threads);
            std::fill(mesh->normals.begin(), mesh->normals.end(), Vector3(-7, -7, -7));
            mesh->computeNormals();
            if (std::memcmp(mesh->normals.data(), reference.data(), bytes) == 0)
                continue;
            for (std::size_t c = 0; c < reference.size(); ++c) {
                if (std::memcmp(&mesh->normals[c], &reference[c], sizeof(Vector3)) != 0) {
                    allowAvx2(true);
                    QFAIL(QByteArray("vertex (" + QByteArray::number(int(c) % width) + ", "
                                     + QByteArray::number(int(c) / width) + ") with "
                                     + QByteArray::number(threads) + " threads, avx2 "
                                     + QByteArray::number(avx2) + ": "
                                     + text(mesh->normals[c]) + " != " + text(reference[c])
                                     + ", bits " + bits(mesh->normals[c]) + " != "
                                     + bits(reference[c])));
                }
            }
        }
    }
    allowAvx2(true);
}

void TestMeshes::degenerateQuadrants_data()
{
    QTest::addColumn<float>("spacing");
    QTest::addColumn<float>("interior");
    QTest::addColumn<float>("edge");
    QTest::addColumn<float>("corner");

    // A flat 3 x 3 mesh with spacing 2^-40: each quadrant's cross product is
    // (0, 0, 2^-80), whose square 2^-160 underflows to 0 in float, so
    // normalize leaves it unscaled; four terms give 2^-78, two 2^-79.
    const float tiny = std::ldexp(1.0f, -40);
    QTest::newRow("squares underflow: terms kept as they are")
        << tiny << std::ldexp(1.0f, -78) << std::ldexp(1.0f, -79) << std::ldexp(1.0f, -80);
    // Spacing 2^60: the cross product (0, 0, 2^120) is a float, its square
    // is not; 1 / sqrt(inf) = 0 scales every term to 0.
    QTest::newRow("squares overflow: terms vanish")
        << std::ldexp(1.0f, 60) << 0.0f << 0.0f << 0.0f;
    QTest::newRow("unit spacing") << 1.0f << 4.0f << 2.0f << 1.0f;
}

// The centre vertex of a 3 x 3 mesh goes through the vectorised interior
// loop, its neighbours through normalAt; both follow normalize exactly.
void TestMeshes::degenerateQuadrants()
{
    QFETCH(float, spacing);
    QFETCH(float, interior);
    QFETCH(float, edge);
    QFETCH(float, corner);

    for (const bool avx2 : {true, false}) {
        allowAvx2(avx2);
        SurfaceMesh mesh(3, 3);
        for (Vector3& v : mesh.vertices)
            v = Vector3(v.x * spacing, v.y * spacing, 0.0f);
        mesh.computeNormals();
        allowAvx2(true);
        QCOMPARE(text(mesh.normals[4]), text(Vector3(0, 0, interior)));
        QCOMPARE(text(mesh.normals[1]), text(Vector3(0, 0, edge)));
        QCOMPARE(text(mesh.normals[3]), text(Vector3(0, 0, edge)));
        QCOMPARE(text(mesh.normals[0]), text(Vector3(0, 0, corner)));
        QCOMPARE(text(mesh.normals[8]), text(Vector3(0, 0, corner)));
    }
}

void TestMeshes::placement()
{
    // 3 x 2 cells, spacing 1: columns at x = -1, 0, 1 and rows at y = -1, 0;
    // heights from the lowest altitude, -2.
    TerrainGrid grid(3, 2, 0.0);
    grid.altitude = {1.0, -2.0, 0.5, 4.0, 2.25, -1.0};
    grid.water = {0.0, 0.5, 0.0, 1.25, 0.0, 3.0};
    SurfaceMesh ground(3, 2);
    SurfaceMesh water(3, 2);
    placeGround(ground, grid, -2.0f);
    placeWater(water, grid, -2.0f);
    const float groundZ[] = {3.0f, 0.0f, 2.5f, 6.0f, 4.25f, 1.0f};
    const float waterZ[] = {3.0f, 0.5f, 2.5f, 7.25f, 4.25f, 4.0f};
    for (int c = 0; c < 6; ++c) {
        const float x = float(c % 3 - 1);
        const float y = float(c / 3 - 1);
        QCOMPARE(text(ground.vertices[c]), text(Vector3(x, y, groundZ[c])));
        QCOMPARE(text(water.vertices[c]), text(Vector3(x, y, waterZ[c])));
    }
}

void TestMeshes::refreshWaterHeightsMovesOnlyHeights()
{
    TerrainGrid grid(4, 3, 3.0);
    SurfaceMesh water(4, 3);
    placeWater(water, grid, 3.0f);
    const Vector3 normal = water.normals[5];
    // Spacing changed after placement: x and y must keep the old values.
    grid.spacing = 2.0f;
    grid.water[5] = 0.75;
    grid.altitude[6] = 4.0;
    refreshWaterHeights(water, grid, 3.0f);
    QCOMPARE(text(water.vertices[5]), text(Vector3(-1, 0, 0.75f)));
    QCOMPARE(text(water.vertices[6]), text(Vector3(0, 0, 1.0f)));
    QCOMPARE(text(water.vertices[0]), text(Vector3(-2, -1, 0)));
    QCOMPARE(text(water.normals[5]), text(normal));
}

void TestMeshes::rampFactor_data()
{
    QTest::addColumn<float>("minimum");
    QTest::addColumn<float>("maximum");
    QTest::addColumn<float>("k");
    QTest::newRow("range 2.5 m") << 1.0f << 3.5f << float(0.7 / 2.5);
    QTest::newRow("range 0.7 m") << -0.5f << 0.2f << float(0.7 / double(0.2f - -0.5f));
    QTest::newRow("flat terrain: no ramp, no division by zero") << 3.0f << 3.0f << 0.0f;
}

void TestMeshes::rampFactor()
{
    QFETCH(float, minimum);
    QFETCH(float, maximum);
    QFETCH(float, k);
    QCOMPARE(::rampFactor(minimum, maximum), k);
}

void TestMeshes::stripIndices_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<std::vector<std::uint32_t>>("indices");

    // Strip i walks the rows, taking (i, j) then (i + 1, j) at index i + j * width.
    QTest::newRow("3 x 2: two strips of four") << 3 << 2
        << std::vector<std::uint32_t>{0, 1, 3, 4, 1, 2, 4, 5};
    QTest::newRow("2 x 3: one strip of six") << 2 << 3
        << std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5};
    QTest::newRow("one row high: strips of two") << 3 << 1
        << std::vector<std::uint32_t>{0, 1, 1, 2};
    QTest::newRow("one column wide: no strip") << 1 << 4 << std::vector<std::uint32_t>{};
    QTest::newRow("1 x 1: no strip") << 1 << 1 << std::vector<std::uint32_t>{};
}

void TestMeshes::stripIndices()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(std::vector<std::uint32_t>, indices);

    TerrainGrid grid(width, height, 3.0);
    SurfaceMesh ground(width, height);
    StripArrays arrays;
    arrays.build(grid, ground, 0.0f);
    QCOMPARE(arrays.stripCount, width - 1);
    QCOMPARE(arrays.stripLength, 2 * height);
    // Every strip is strip 0's indices plus its number, generated on demand.
    std::vector<std::uint32_t> all(indices.size());
    arrays.fillIndices(0, all.size(), all.data());
    QVERIFY(all == indices);
    for (std::size_t n = 0; n < indices.size(); ++n)
        QCOMPARE(arrays.index(n), indices[n]);
    QCOMPARE(arrays.stripPattern.size(), width > 1 ? std::size_t(2 * height) : std::size_t(0));
}

// Counter-clockwise seen from above: the first triangle of every strip
// points up, so back-face culling removes only the undersides.
void TestMeshes::stripsFaceUpward()
{
    TerrainGrid grid(5, 4, 3.0);
    SurfaceMesh ground(5, 4);
    StripArrays arrays;
    arrays.build(grid, ground, 0.0f);
    for (int s = 0; s < arrays.stripCount; ++s) {
        std::uint32_t strip[3];
        arrays.fillIndices(std::size_t(s) * arrays.stripLength, 3, strip);
        const Vector3& a = ground.vertices[strip[0]];
        const Vector3 up = a.vectorTo(ground.vertices[strip[1]])
                               .cross(a.vectorTo(ground.vertices[strip[2]]));
        QCOMPARE(up.z, 1.0f);
    }
}

void TestMeshes::colourAndTextureArrays()
{
    // 4 x 2 cells; the ground heights 0 and 2 give greens 0.3 and 0.3 + 2k.
    TerrainGrid grid(4, 2, 3.0);
    grid.altitude[5] = 5.0;
    grid.water[2] = 0.5;
    grid.water[7] = 2.0;
    SurfaceMesh ground(4, 2);
    placeGround(ground, grid, 3.0f);
    const float k = 0.35f;
    StripArrays arrays;
    arrays.build(grid, ground, k);

    std::vector<float> groundColours(3 * 8, -1.0f);
    StripArrays::fillGroundColours(ground, k, 0, 8, groundColours.data());
    QCOMPARE(groundColours[0], 0.5f);
    QCOMPARE(groundColours[1], float(0.3 + 0.0f));
    QCOMPARE(groundColours[2], 0.5f);
    QCOMPARE(groundColours[3 * 5 + 1], float(0.3 + k * 2.0f));
    // A part of the array is the same part of the whole.
    std::vector<float> part(3 * 3, -1.0f);
    StripArrays::fillGroundColours(ground, k, 4, 7, part.data());
    QVERIFY(std::equal(part.begin(), part.end(), groundColours.begin() + 3 * 4));

    // s = i / width and t = j / height: the last column gets 3/4, not 1.
    std::vector<float> textureCoordinates(2 * 8, -1.0f);
    StripArrays::fillTextureCoordinates(4, 2, 0, 8, textureCoordinates.data());
    QCOMPARE(textureCoordinates[0], 0.0f);
    QCOMPARE(textureCoordinates[1], 0.0f);
    QCOMPARE(textureCoordinates[2 * 7], 0.75f);
    QCOMPARE(textureCoordinates[2 * 7 + 1], 0.5f);
    std::vector<float> partCoordinates(2 * 2, -1.0f);
    StripArrays::fillTextureCoordinates(4, 2, 5, 7, partCoordinates.data());
    QVERIFY(std::equal(partCoordinates.begin(), partCoordinates.end(),
                       textureCoordinates.begin() + 2 * 5));

    const float waterAt2[] = {0.0f, 0.0f, 1.0f, 0.5f};
    const float waterAt7[] = {0.0f, 0.0f, 1.0f, 2.0f};
    for (int n = 0; n < 4; ++n) {
        QCOMPARE(arrays.waterColours[4 * 2 + n], waterAt2[n]);
        QCOMPARE(arrays.waterColours[4 * 7 + n], waterAt7[n]);
    }
    QCOMPARE(arrays.waterColours[4 * 0 + 3], 0.0f);

    grid.water[2] = 0.0;
    grid.water[0] = 0.25;
    arrays.refreshWater(grid);
    QCOMPARE(arrays.waterColours[4 * 2 + 3], 0.0f);
    QCOMPARE(arrays.waterColours[4 * 0 + 3], 0.25f);
    QCOMPARE(arrays.waterColours[4 * 0 + 2], 1.0f);
    QCOMPARE(arrays.waterColours.size(), std::size_t(4 * 8));

    // The ramp: its colour of depth / top, opaque over a millimetre only.
    arrays.waterColours.rampTop = 4.0;
    float ramp[3];
    StripArrays::rampColour(0.5, ramp);
    const std::vector<float> shown = arrays.waterColours.toVector();
    for (int n = 0; n < 3; ++n)
        QCOMPARE(shown[4 * 7 + n], ramp[n]);
    QCOMPARE(shown[4 * 7 + 3], 1.0f);
    QCOMPARE(shown[4 * 2 + 3], 0.0f);
    for (std::size_t n = 0; n < shown.size(); ++n)
        QCOMPARE(arrays.waterColours[n], shown[n]);
}

// A mesh 3 columns wide and 2 * pieceRows + 1 high: two strips of two
// pieces each. With the identity as clip matrix the clip volume is the cube
// from -1 to 1; the mesh's x runs -1, 0, 1 and its z is raised per piece.
void TestMeshes::visibleRuns()
{
    const int rows = StripArrays::pieceRows;
    TerrainGrid grid(3, 2 * rows + 1, 0.0);
    SurfaceMesh mesh(3, 2 * rows + 1);
    for (Vector3& v : mesh.vertices)
        v.y = 0.0f;
    StripArrays arrays;
    arrays.build(grid, mesh, 0.0f);
    QCOMPARE(arrays.piecesPerStrip, 2);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<StripArrays::Box> boxes;
    std::vector<int> first;
    std::vector<int> count;

    // All inside: one run per strip, the whole strip.
    arrays.boundPieces(mesh, boxes);
    QCOMPARE(int(boxes.size()), 4);
    arrays.visibleRuns(boxes, identity, first, count);
    QVERIFY(first == (std::vector<int>{0, arrays.stripLength}));
    QVERIFY(count == (std::vector<int>{arrays.stripLength, arrays.stripLength}));

    // Rows pieceRows ... 2 pieceRows lifted out of the cube (z = 5): the
    // second pieces lie wholly outside; the first still reach down to z = 0
    // and stay, rows 0 ... pieceRows of each strip.
    for (int j = rows; j < 2 * rows + 1; ++j)
        for (int i = 0; i < 3; ++i)
            mesh.vertices[i + j * 3].z = 5.0f;
    arrays.boundPieces(mesh, boxes);
    arrays.visibleRuns(boxes, identity, first, count);
    QVERIFY(first == (std::vector<int>{0, arrays.stripLength}));
    QVERIFY(count == (std::vector<int>{2 * (rows + 1), 2 * (rows + 1)}));

    // Now rows 0 ... pieceRows lifted instead: the second piece starts on row
    // pieceRows, an even position in the strip.
    for (int j = 0; j < 2 * rows + 1; ++j)
        for (int i = 0; i < 3; ++i)
            mesh.vertices[i + j * 3].z = j <= rows ? 5.0f : 0.0f;
    arrays.boundPieces(mesh, boxes);
    arrays.visibleRuns(boxes, identity, first, count);
    QVERIFY(first == (std::vector<int>{2 * rows, arrays.stripLength + 2 * rows}));
    QVERIFY(count == (std::vector<int>{2 * (rows + 1), 2 * (rows + 1)}));

    // Just outside by less than the margin is kept: culling never guesses.
    for (Vector3& v : mesh.vertices)
        v.z = 1.0f + 1e-4f;
    arrays.boundPieces(mesh, boxes);
    arrays.visibleRuns(boxes, identity, first, count);
    QCOMPARE(int(first.size()), 2);

    // Wholly beyond x = 1 in the second strip only (columns 1 and 2 moved
    // right, column 0 left in place): the first strip spans the gap and stays.
    for (int j = 0; j < 2 * rows + 1; ++j) {
        mesh.vertices[0 + j * 3] = Vector3(0.5f, 0.0f, 0.0f);
        mesh.vertices[1 + j * 3] = Vector3(3.0f, 0.0f, 0.0f);
        mesh.vertices[2 + j * 3] = Vector3(4.0f, 0.0f, 0.0f);
    }
    arrays.boundPieces(mesh, boxes);
    arrays.visibleRuns(boxes, identity, first, count);
    QVERIFY(first == (std::vector<int>{0}));
    QVERIFY(count == (std::vector<int>{arrays.stripLength}));
}

void TestMeshes::pieceBounds_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addRow("one row high: no piece") << 5 << 1;
    QTest::addRow("one column wide: no strip") << 1 << 40;
    QTest::addRow("2 x 2: one piece of one row") << 2 << 2;
    QTest::addRow("exactly one piece") << 4 << StripArrays::pieceRows + 1;
    QTest::addRow("a piece and one row more") << 4 << StripArrays::pieceRows + 2;
    QTest::addRow("strips in several groups, last group short") << 600 << 70;
    QTest::addRow("1025 x 97, threaded") << 1025 << 97;
}

// Every box holds exactly the vertices of its piece: the smallest and largest
// of each coordinate over rows j0 ... j0 + pieceRows (or the last row) of
// columns i and i + 1, found here vertex by vertex.
void TestMeshes::pieceBounds()
{
    QFETCH(int, width);
    QFETCH(int, height);

    TerrainGrid grid(width, height, 0.0);
    const auto mesh = drawnMesh(width, height, Relief::Steep);
    std::mt19937 random(5);
    for (Vector3& v : mesh->vertices)
        v.x += drawn(random, -0.5f, 0.5f);
    StripArrays arrays;
    arrays.build(grid, *mesh, 0.0f);
    const int rows = StripArrays::pieceRows;

    for (const int threads : {1, 4}) {
        ThreadCount count(threads);
        std::vector<StripArrays::Box> boxes;
        arrays.boundPieces(*mesh, boxes);
        QCOMPARE(int(boxes.size()), arrays.stripCount * arrays.piecesPerStrip);
        for (int i = 0; i < arrays.stripCount; ++i) {
            for (int k = 0; k < arrays.piecesPerStrip; ++k) {
                const StripArrays::Box& box = boxes[std::size_t(i) * arrays.piecesPerStrip + k];
                float low[3] = {INFINITY, INFINITY, INFINITY};
                float high[3] = {-INFINITY, -INFINITY, -INFINITY};
                for (int j = k * rows; j <= std::min((k + 1) * rows, height - 1); ++j) {
                    for (int c = i; c <= i + 1; ++c) {
                        const Vector3& v = mesh->vertices[c + j * width];
                        const float p[3] = {v.x, v.y, v.z};
                        for (int a = 0; a < 3; ++a) {
                            low[a] = std::min(low[a], p[a]);
                            high[a] = std::max(high[a], p[a]);
                        }
                    }
                }
                for (int a = 0; a < 3; ++a) {
                    QCOMPARE(box.low[a], low[a]);
                    QCOMPARE(box.high[a], high[a]);
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestMeshes)
#include "tst_meshes.moc"

void TestMeshes::waterSurfaceMatchesParts_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    const int rows = StripArrays::pieceRows;
    QTest::addRow("1 x 1") << 1 << 1;
    QTest::addRow("one row") << 6 << 1;
    QTest::addRow("one column") << 1 << 7;
    QTest::addRow("3 x 3") << 3 << 3;
    QTest::addRow("exactly one piece") << 5 << rows + 1;
    // From here on the rows are shared out among the threads in bands.
    QTest::addRow("a piece and one row, in bands") << 600 << rows + 2;
    QTest::addRow("last piece ends on a band's first row") << 200 << 4 * rows + 1;
    QTest::addRow("fewer bands than threads") << 300 << 2 * rows + 5;
    QTest::addRow("many bands") << 130 << 1000;
    QTest::addRow("one long row") << 20000 << 1;
    QTest::addRow("one long column") << 1 << 20000;
    QTest::addRow("two long rows") << 9000 << 2;
    QTest::addRow("1025 x 97") << 1025 << 97;
}

// The one-pass refresh gives what the four refreshes give one after the
// other, to the bit, at any thread count: heights, normals, water colours
// and the bounds of every strip piece.
void TestMeshes::waterSurfaceMatchesParts()
{
    QFETCH(int, width);
    QFETCH(int, height);

    TerrainGrid grid(width, height, 3.0);
    grid.altitude = bumpyLayer(width, height, 7.0);
    grid.water = bumpyLayer(height, width, 0.8);
    for (double& d : grid.water)
        d = std::abs(d);
    const float base = -7.0f;
    SurfaceMesh expected(width, height);
    placeWater(expected, grid, base);
    StripArrays expectedArrays;
    expectedArrays.build(grid, expected, 0.1f);
    std::vector<StripArrays::Box> expectedBoxes;
    // The depths change after the arrays are built, as the rain and the
    // flow change them between refreshes.
    for (std::size_t c = 0; c < grid.water.size(); ++c)
        grid.water[c] = grid.water[c] * 0.75 + 0.01 * double(c % 7);
    {
        ThreadCount one(1);
        refreshWaterHeights(expected, grid, base);
        expected.computeNormals();
        expectedArrays.refreshWater(grid);
        expectedArrays.boundPieces(expected, expectedBoxes);
    }

    for (const int threads : {1, 2, 3, 7}) {
        ThreadCount count(threads);
        SurfaceMesh mesh(width, height);
        placeWater(mesh, TerrainGrid(width, height, 0.0), base);
        mesh.computeNormals();
        StripArrays arrays;
        arrays.build(TerrainGrid(width, height, 0.0), mesh, 0.1f);
        std::vector<StripArrays::Box> boxes(3);
        refreshWaterSurface(grid, base, mesh, arrays, boxes);
        const QByteArray where = QByteArray::number(threads) + " threads";
        QVERIFY2(sameBits(mesh.vertices, expected.vertices), where);
        QVERIFY2(sameBits(mesh.normals, expected.normals), where);
        QVERIFY2(sameBits(arrays.waterColours.toVector(), expectedArrays.waterColours.toVector()),
                 where);
        QVERIFY2(sameBits(boxes, expectedBoxes), where);
    }
}

void TestMeshes::heightMeshMatchesSurfaceMesh_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<Relief>("relief");

    QTest::addRow("gentle, 1025 x 97") << 1025 << 97 << 1.0 << Relief::Gentle;
    QTest::addRow("steep, 300 x 211, spacing 2.5") << 300 << 211 << 2.5 << Relief::Steep;
    QTest::addRow("terraces, 130 x 300") << 130 << 300 << 1.0 << Relief::Terraces;
    QTest::addRow("flat, 64 x 65") << 64 << 65 << 0.5 << Relief::Flat;
    QTest::addRow("underflow, 40 x 40") << 40 << 40 << 1e-12 << Relief::Underflow;
    QTest::addRow("overflow, 33 x 70") << 33 << 70 << 1.0 << Relief::Overflow;
    QTest::addRow("wild with infinities and NaNs, 90 x 77") << 90 << 77 << 3.0 << Relief::Wild;
    QTest::addRow("mixed, 257 x 129") << 257 << 129 << 1.0 << Relief::Mixed;
    QTest::addRow("one row") << 500 << 1 << 1.0 << Relief::Steep;
    QTest::addRow("one column") << 1 << 500 << 1.0 << Relief::Steep;
    QTest::addRow("two rows") << 300 << 2 << 1.0 << Relief::Mixed;
    QTest::addRow("2 x 2") << 2 << 2 << 1.0 << Relief::Steep;
}

// A mesh of heights placed from a grid holds the vertices, gives the normals
// and the piece bounds, and refreshes the water as a SurfaceMesh placed from
// the same grid does, to the bit, at any thread count.
void TestMeshes::heightMeshMatchesSurfaceMesh()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, spacing);
    QFETCH(Relief, relief);

    // The grid's layers from the drawn heights; the water a second draw.
    const auto drawnGround = drawnMesh(width, height, relief);
    const auto drawnWater = drawnMesh(height, width, relief);
    TerrainGrid grid(width, height, 0.0);
    grid.spacing = float(spacing);
    for (std::size_t c = 0; c < grid.altitude.size(); ++c) {
        grid.altitude[c] = double(drawnGround->vertices[c].z);
        grid.water[c] = std::abs(double(drawnWater->vertices[c].z));
    }
    const float base = -2.0f;
    const std::size_t count = grid.altitude.size();

    for (const int threads : {1, 3}) {
        ThreadCount threadCount(threads);
        const QByteArray where = QByteArray::number(threads) + " threads";
        StripArrays arrays;
        arrays.build(grid);
        for (const bool water : {false, true}) {
            SurfaceMesh expected(width, height);
            HeightMesh mesh(width, height, grid.spacing);
            if (water) {
                placeWater(expected, grid, base);
                placeWater(mesh, grid, base);
            } else {
                placeGround(expected, grid, base);
                placeGround(mesh, grid, base);
            }
            expected.computeNormals();
            std::vector<Vector3> vertices(count);
            mesh.fillVertices(0, count, vertices.data());
            QVERIFY2(sameBits(vertices, expected.vertices), where);
            for (std::size_t c = 0; c < count; c += 37)
                QCOMPARE(bits(mesh.vertices[c]), bits(expected.vertices[c]));

            std::vector<Vector3> normals(count);
            mesh.computeNormalsInto(0, height, normals.data());
            QVERIFY2(sameBits(normals, expected.normals), where);
            // A band of rows inside the mesh, as a part of the whole.
            const int first = height / 3;
            const int end = std::min(height, first + 40);
            std::vector<Vector3> band(std::size_t(width) * std::size_t(end - first));
            mesh.computeNormalsInto(first, end, band.data());
            QVERIFY2(std::memcmp(band.data(), &expected.normals[std::size_t(first) * width],
                                 band.size() * sizeof(Vector3)) == 0,
                     where);
            for (std::size_t c = 0; c < count; c += 53) {
                const int i = int(c % std::size_t(width));
                const int j = int(c / std::size_t(width));
                QCOMPARE(bits(mesh.normalAt(i, j)), bits(expected.normalAt(i, j)));
            }

            std::vector<StripArrays::Box> boxes;
            std::vector<StripArrays::Box> expectedBoxes;
            arrays.boundPieces(mesh, boxes);
            arrays.boundPieces(expected, expectedBoxes);
            QVERIFY2(sameBits(boxes, expectedBoxes), where);
        }

        // A refresh after the depths have changed.
        TerrainGrid later(width, height, 0.0);
        later.spacing = grid.spacing;
        later.altitude = grid.altitude;
        later.water = grid.water;
        for (std::size_t c = 0; c < count; ++c)
            later.water[c] = later.water[c] * 0.5 + 0.01 * double(c % 5);
        SurfaceMesh expected(width, height);
        placeWater(expected, grid, base);
        StripArrays expectedArrays;
        expectedArrays.build(grid);
        std::vector<StripArrays::Box> expectedBoxes;
        refreshWaterSurface(later, base, expected, expectedArrays, expectedBoxes);
        HeightMesh mesh(width, height, grid.spacing);
        placeWater(mesh, grid, base);
        std::vector<StripArrays::Box> boxes(2);
        refreshWaterSurface(later, base, mesh, arrays, boxes);
        std::vector<Vector3> vertices(count);
        mesh.fillVertices(0, count, vertices.data());
        QVERIFY2(sameBits(vertices, expected.vertices), where);
        QVERIFY2(sameBits(boxes, expectedBoxes), where);
        QVERIFY2(sameBits(arrays.waterColours.toVector(), expectedArrays.waterColours.toVector()),
                 where);

        // Another layer of depths over the first grid's ground (the deepest
        // water seen, say) shows as a grid holding them as its water.
        HeightMesh other(width, height, grid.spacing);
        StripArrays otherArrays;
        otherArrays.build(grid);
        std::vector<StripArrays::Box> otherBoxes;
        refreshWaterSurface(grid, later.water, base, other, otherArrays, otherBoxes);
        other.fillVertices(0, count, vertices.data());
        QVERIFY2(sameBits(vertices, expected.vertices), where);
        QVERIFY2(sameBits(otherBoxes, expectedBoxes), where);
        QVERIFY2(sameBits(otherArrays.waterColours.toVector(),
                          expectedArrays.waterColours.toVector()),
                 where);
        // The mesh reads the layers, so later depths show without a copy.
        later.water[0] += 1.0;
        QCOMPARE(other.vertex(std::size_t(0)).z, float(later.water[0] + grid.altitude[0] - base));
    }
}

namespace {

// Column-major 4 x 4 products, as OpenGL keeps its matrices.
void multiply(const double a[16], const double b[16], double out[16])
{
    double r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a[row + 4 * k] * b[k + 4 * c];
            r[row + 4 * c] = sum;
        }
    std::copy(r, r + 16, out);
}

// The view's clip matrix for a camera: its frustum (aspect 4:3), then
// distance, tilt, turn and pan.
void cameraClip(double azimuth, double elevation, double panX, double panY, double distance,
                double clip[16])
{
    const double aspect = 4.0 / 3.0, n = 4.0, f = 1000.0;
    const double projection[16] = {n / aspect, 0, 0, 0, 0, n, 0, 0,
                                   0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    const double pi = 3.14159265358979323846;
    const double tilt = (elevation - 90.0) * pi / 180.0;
    const double turn = azimuth * pi / 180.0;
    const double back[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -distance, 1};
    const double rx[16] = {1, 0, 0, 0, 0, std::cos(tilt), std::sin(tilt), 0,
                           0, -std::sin(tilt), std::cos(tilt), 0, 0, 0, 0, 1};
    const double rz[16] = {std::cos(turn), std::sin(turn), 0, 0, -std::sin(turn), std::cos(turn), 0, 0,
                           0, 0, 1, 0, 0, 0, 0, 1};
    const double pan[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, panX, panY, 0, 1};
    multiply(projection, back, clip);
    multiply(clip, rx, clip);
    multiply(clip, rz, clip);
    multiply(clip, pan, clip);
}

} // namespace

void TestMeshes::groupedCullingMatchesPieces_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("holes");

    QTest::addRow("600 x 700") << 600 << 700 << false;
    QTest::addRow("600 x 700, cells without data and NaN heights") << 600 << 700 << true;
    QTest::addRow("partial groups, 37 x 421") << 37 << 421 << true;
    QTest::addRow("one piece per strip, 300 x 20") << 300 << 20 << false;
    QTest::addRow("2 x 2") << 2 << 2 << false;
    QTest::addRow("one column") << 1 << 50 << false;
}

// The runs found with the groups' help are those found piece by piece, for
// cameras that see all, part or none of the terrain, from above, at a
// grazing angle, from inside it and looking away.
void TestMeshes::groupedCullingMatchesPieces()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, holes);

    PieceFixture f(width, height, 40.0, holes, 97, 1013);
    const StripArrays& arrays = f.arrays;
    const std::vector<StripArrays::Box>& boxes = f.boxes;
    const std::vector<StripArrays::Box>& groups = f.groups;

    const double cameras[][5] = {
        {0, 30, 0, 0, 100},     {0, 90, 0, 0, 1000},   {37, 60, -120, 80, 250},
        {200, 5, 10, -30, 40},  {90, 0, 0, 0, 10},     {-45, 45, 300, 300, 60},
        {10, 80, 5000, 0, 100}, {123, 20, -250, -320, 15}};
    int partial = 0;
    for (const auto& c : cameras) {
        double clip[16];
        cameraClip(c[0], c[1], c[2], c[3], c[4], clip);
        std::vector<int> first, count, groupedFirst, groupedCount;
        arrays.visibleRuns(boxes, clip, first, count);
        arrays.visibleRuns(boxes, groups, clip, groupedFirst, groupedCount);
        QCOMPARE(groupedFirst, first);
        QCOMPARE(groupedCount, count);
        std::size_t drawn = 0;
        for (int n : count)
            drawn += std::size_t(n);
        if (drawn > 0 && drawn < std::size_t(std::max(arrays.stripCount, 0)) * arrays.stripLength)
            ++partial;
    }
    // The cameras cull something on the larger terrains.
    if (width >= 300)
        QVERIFY(partial >= 3);
}

void TestMeshes::levelsOfDetail_data()
{
    groupedCullingMatchesPieces_data();
}

// The levels chosen for the groups and the runs that draw them, for the
// cameras of the culling test through a small viewport (160 x 120), so that
// cells fall under a pixel from afar. No piece that visibleRuns draws is in
// a group at level 0 (outside the clip volume); at level k > 1 no cell of it spans more than
// 1 / k pixel on screen in either direction (found by projecting every
// vertex), it holds no quad left out, and k divides its strips and rows.
// The level-1 runs are those of visibleRuns where no group is coarse; each
// coarse run is one strip of its group from its first row to its last; each
// seam triangle lies along a group's edge and comes in both windings.
void TestMeshes::levelsOfDetail()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, holes);

    PieceFixture f(width, height, 2.0, holes, 20011, 50013);
    const TerrainGrid& grid = f.grid;
    const HeightMesh& mesh = f.mesh;
    const StripArrays& arrays = f.arrays;
    const std::vector<StripArrays::Box>& boxes = f.boxes;
    const std::vector<StripArrays::Box>& groups = f.groups;
    std::vector<float> steps;
    arrays.boundGroupSteps(mesh, steps);
    QCOMPARE(steps.size(), groups.size());

    const double halfWidth = 80.0, halfHeight = 60.0;
    const int perColumn = arrays.groupsPerColumn();
    const int groupRows = StripArrays::pieceRows * StripArrays::piecesPerGroup;
    const int rows = arrays.stripLength / 2;
    const double cameras[][5] = {
        {0, 30, 0, 0, 100},     {0, 90, 0, 0, 1000},   {37, 60, -120, 80, 250},
        {200, 5, 10, -30, 40},  {90, 0, 0, 0, 10},     {-45, 45, 300, 300, 60},
        {10, 80, 5000, 0, 100}, {123, 20, -250, -320, 15}, {20, 70, 0, 0, 900}};
    int coarseGroups = 0;
    for (const auto& c : cameras) {
        double clip[16];
        cameraClip(c[0], c[1], c[2], c[3], c[4], clip);
        std::vector<int> levels;
        arrays.chooseLevels(groups, steps, clip, halfWidth, halfHeight, grid.spacing, levels);
        QCOMPARE(levels.size(), groups.size());
        std::vector<int> visible, count, first, detailCount;
        arrays.visibleRuns(boxes, groups, clip, visible, count);
        StripArrays::CoarseRuns coarse;
        arrays.detailRuns(boxes, levels, clip, first, detailCount, coarse);

        // Screen position of each vertex, or NaN behind the eye.
        const auto screen = [&](int i, int j, int axis) {
            const Vector3 v = mesh.vertex(i, j);
            const double p[3] = {v.x, v.y, v.z};
            double q[4];
            for (int r = 0; r < 4; ++r)
                q[r] = clip[r] * p[0] + clip[4 + r] * p[1] + clip[8 + r] * p[2] + clip[12 + r];
            return q[3] > 0.0 ? q[axis] / q[3] * (axis == 0 ? halfWidth : halfHeight)
                              : std::numeric_limits<double>::quiet_NaN();
        };
        // Nothing that visibleRuns draws lies in a group at level 0.
        for (int f : visible) {
            const int i = f / arrays.stripLength, j = (f % arrays.stripLength) / 2;
            QVERIFY(levels[std::size_t(i / StripArrays::stripsPerGroup) * perColumn
                           + std::min(j / groupRows, perColumn - 1)] != 0);
        }
        bool anyCoarse = false;
        for (std::size_t n = 0; n < levels.size(); ++n) {
            const int k = levels[n];
            if (k < 2)
                continue;
            anyCoarse = true;
            ++coarseGroups;
            const int g = int(n) / perColumn, h = int(n) % perColumn;
            const int c0 = g * StripArrays::stripsPerGroup;
            const int c1 = std::min(c0 + StripArrays::stripsPerGroup, arrays.stripCount);
            const int j0 = h * groupRows, j1 = std::min(j0 + groupRows, rows - 1);
            QVERIFY((c1 - c0) % k == 0 && (j1 - j0) % k == 0);
            QVERIFY(arrays.blockedGroups.empty() || !arrays.blockedGroups[n]);
            for (int j = j0; j < j1; ++j)
                for (int i = c0; i < c1; ++i)
                    for (int axis = 0; axis < 2; ++axis) {
                        const double a[4] = {screen(i, j, axis), screen(i + 1, j, axis),
                                             screen(i, j + 1, axis), screen(i + 1, j + 1, axis)};
                        const double span = *std::max_element(a, a + 4) - *std::min_element(a, a + 4);
                        QVERIFY2(span * k <= 1.0, qPrintable(QString("cell (%1, %2) spans %3 px at level %4")
                                                                 .arg(i).arg(j).arg(span).arg(k)));
                    }
        }
        if (!anyCoarse) {
            QCOMPARE(first, visible);
            QCOMPARE(detailCount, count);
            QVERIFY(coarse.level.empty() && coarse.seams.empty());
        }
        for (std::size_t r = 0; r < coarse.level.size(); ++r) {
            const int k = coarse.level[r];
            const int s = coarse.base[r];
            std::vector<std::uint32_t> pattern(arrays.levelPatternLength(k));
            arrays.fillLevelPattern(k, 0, pattern.size(), pattern.data());
            QVERIFY(coarse.offset[r] % 2 == 0 && coarse.count[r] >= 4);
            QVERIFY(std::size_t(coarse.offset[r] + coarse.count[r]) <= pattern.size());
            const std::uint32_t w = std::uint32_t(width);
            const std::uint32_t firstVertex = pattern[std::size_t(coarse.offset[r])] + std::uint32_t(s);
            const std::uint32_t lastVertex =
                pattern[std::size_t(coarse.offset[r] + coarse.count[r] - 1)] + std::uint32_t(s);
            const int j0 = int(firstVertex / w), j1 = int(lastVertex / w);
            QCOMPARE(int(firstVertex % w), s);
            QCOMPARE(int(lastVertex % w), s + k);
            QCOMPARE(j0 % groupRows, 0);
            QCOMPARE(j1, std::min(j0 + groupRows, rows - 1));
            QCOMPARE(levels[std::size_t(s / StripArrays::stripsPerGroup) * perColumn + j0 / groupRows], k);
        }
        QCOMPARE(coarse.seams.size() % 6, std::size_t(0));
        for (std::size_t t = 0; t < coarse.seams.size(); t += 6) {
            const std::uint32_t* v = coarse.seams.data() + t;
            QVERIFY(v[3] == v[0] && v[4] == v[2] && v[5] == v[1]);
            const bool sameColumn = v[0] % std::uint32_t(width) == v[1] % std::uint32_t(width)
                                    && v[1] % std::uint32_t(width) == v[2] % std::uint32_t(width);
            const bool sameRow = v[0] / std::uint32_t(width) == v[1] / std::uint32_t(width)
                                 && v[1] / std::uint32_t(width) == v[2] / std::uint32_t(width);
            QVERIFY(sameColumn != sameRow);
            const int column = int(v[0] % std::uint32_t(width)), row = int(v[0] / std::uint32_t(width));
            QVERIFY(sameColumn ? column % StripArrays::stripsPerGroup == 0 || column == width - 1
                               : row % groupRows == 0 || row == rows - 1);
        }
    }
    // From afar, the larger terrains are drawn partly coarse.
    if (width >= 300 && height >= 300)
        QVERIFY2(coarseGroups > 0, qPrintable(QString::number(coarseGroups)));
}
