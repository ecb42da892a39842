#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Feeds a fixed list of draws over and over; counts what was taken.
struct ScriptedDraws {
    std::vector<int> values;
    int taken = 0;
    int operator()() { return values[taken++ % values.size()]; }
};

DrawSource constantDraw(int value)
{
    return [value] { return value; };
}

// Altitude of the sine surface before its noise, as the generator computes it.
double smoothSine(int x, int y, int width, int height)
{
    const float u = float(x - width / 2) * 0.25f;
    const float v = float(y - height / 2) * 0.25f;
    return std::sin(double(u)) + double(float(std::sin(double(v)))) + 3.0;
}

// The border rings of the random landscape: ring r holds max(3.0, 4.5 - 0.5 r).
double ringAltitude(const TerrainGrid& grid, int x, int y)
{
    const int r = std::min({x, y, grid.width - 1 - x, grid.height - 1 - y});
    return std::max(3.0, 4.5 - 0.5 * r);
}

void verifyOnlyBorderRings(const TerrainGrid& grid)
{
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            QCOMPARE(grid.altitude[x + y * grid.width], ringAltitude(grid, x, y));
}

double maxNeighbourStep(const TerrainGrid& grid)
{
    double step = 0.0;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const double a = grid.altitude[x + y * grid.width];
            if (x + 1 < grid.width)
                step = std::max(step, std::abs(a - grid.altitude[x + 1 + y * grid.width]));
            if (y + 1 < grid.height)
                step = std::max(step, std::abs(a - grid.altitude[x + (y + 1) * grid.width]));
        }
    }
    return step;
}

} // namespace

class TestTerrain : public QObject
{
    Q_OBJECT

private slots:
    void newGrid();
    void altitudeRange_data();
    void altitudeRange();
    void limitSlope_data();
    void limitSlope();
    void limitSlopeBorderRings();
    void limitSlopeDeepChain();

    void sineReferenceValues();
    void sineDrawOrderAndRange();
    void sineCallsDifferOnlyInNoise();

    void randomSmallSizesRaisedTo20_data();
    void randomSmallSizesRaisedTo20();
    void randomPlacementWorkedExample();
    void randomDegenerateFeatureStillTakesFiveDraws();
    void randomExtremeDrawsStayInside_data();
    void randomExtremeDrawsStayInside();
    void randomMountainsRiseAndLakesSink();
    void randomLibraryVersionIsComplete();
};

void TestTerrain::newGrid()
{
    TerrainGrid grid(3, 2, 3.0);
    QCOMPARE(grid.width, 3);
    QCOMPARE(grid.height, 2);
    QCOMPARE(grid.spacing, 1.0f);
    QCOMPARE(grid.altitude, std::vector<double>(6, 3.0));
    QCOMPARE(grid.water, std::vector<double>(6, 0.0));
    grid.altitude[2 + 1 * grid.width] = 7.0; // cell (2, 1)
    QCOMPARE(grid.altitude[5], 7.0);
}

void TestTerrain::altitudeRange_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<std::vector<double>>("altitudes");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");

    QTest::newRow("1x1 gives its altitude twice") << 1 << std::vector<double>{-2.5} << -2.5 << -2.5;
    QTest::newRow("lowest in the last cell") << 2 << std::vector<double>{4, 5, 6, 1} << 1.0 << 6.0;
    QTest::newRow("rising with the index") << 3 << std::vector<double>{0, 1, 2, 3, 4, 5} << 0.0 << 5.0;
    QTest::newRow("falling with the index") << 3 << std::vector<double>{5, 4, 3, 2, 1, 0} << 0.0 << 5.0;
    QTest::newRow("negative lake") << 2 << std::vector<double>{3, -4, 9, 3} << -4.0 << 9.0;
}

void TestTerrain::altitudeRange()
{
    QFETCH(int, width);
    QFETCH(std::vector<double>, altitudes);
    TerrainGrid grid(width, int(altitudes.size()) / width, 0.0);
    grid.altitude = altitudes;
    double minimum = 0, maximum = 0;
    grid.altitudeRange(minimum, maximum);
    QTEST(minimum, "minimum");
    QTEST(maximum, "maximum");
}

void TestTerrain::limitSlope_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<double>("target");
    QTest::addColumn<std::vector<double>>("expected");
    QTest::addColumn<int>("changes");

    // All on grids of zeros with maxStep 0.5; expected altitudes row y = 0 first.
    // 2 x 2: (0,0) 9.5, (1,0) 9.0, (1,1) 8.5, (0,1) 8.0, then (0,0) pulled to 8.5.
    QTest::newRow("2x2 returns to the start cell")
        << 2 << 2 << 0 << 0 << 10.0 << std::vector<double>{8.5, 9.0, 8.0, 8.5} << 5;
    QTest::newRow("4x1 runs right") << 4 << 1 << 0 << 0 << 10.0
                                    << std::vector<double>{9.5, 9.0, 8.5, 8.0} << 4;
    QTest::newRow("3x3 from a corner")
        << 3 << 3 << 0 << 0 << 10.0
        << std::vector<double>{7.5, 7.0, 7.5, 7.0, 6.5, 7.0, 6.5, 6.0, 6.5} << 17;
    QTest::newRow("3x3 negative mirror")
        << 3 << 3 << 0 << 0 << -10.0
        << std::vector<double>{-7.5, -7.0, -7.5, -7.0, -6.5, -7.0, -6.5, -6.0, -6.5} << 17;
    QTest::newRow("difference exactly +maxStep changes nothing")
        << 2 << 2 << 1 << 1 << -0.5 << std::vector<double>(4, 0.0) << 0;
    QTest::newRow("difference exactly -maxStep changes nothing")
        << 2 << 2 << 1 << 1 << 0.5 << std::vector<double>(4, 0.0) << 0;
    QTest::newRow("1x1 has no neighbour") << 1 << 1 << 0 << 0 << 10.0 << std::vector<double>{9.5}
                                          << 1;
    // 1 x 3 from the bottom cell: up to (0,1) 9.0, (0,0) 8.5; back down nothing moves.
    QTest::newRow("1x3 from the last row runs up")
        << 1 << 3 << 0 << 2 << 10.0 << std::vector<double>{8.5, 9.0, 9.5} << 3;
}

void TestTerrain::limitSlope()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(double, target);
    TerrainGrid grid(width, height, 0.0);
    const int changes = grid.limitSlope(x, y, target, 0.5);
    QTEST(grid.altitude, "expected");
    QTEST(changes, "changes");
}

void TestTerrain::limitSlopeBorderRings()
{
    // Every border cell brushed to 5.0 in the generator's order leaves rings
    // 4.5, 4.0, 3.5 and the plain at 3.0: the spreading stops where the
    // difference is exactly -0.5.
    auto grid = makeRandomTerrain(23, 31, 0, 0, constantDraw(0));
    QCOMPARE(grid->width, 23);
    QCOMPARE(grid->height, 31);
    verifyOnlyBorderRings(*grid);
}

void TestTerrain::limitSlopeDeepChain()
{
    // Brushing a corner of a large flat grid towards 1000 m changes cells in
    // chains far longer than the call stack could nest.
    TerrainGrid grid(400, 400, 0.0);
    const int changes = grid.limitSlope(0, 0, 1000.0, 0.5);
    // About 1.7 million changes; the count pins the visiting order, since
    // another order revisits other cells.
    QCOMPARE(changes, 1725576);
    // Every changed cell has had all its neighbours visited after its last
    // change, so the whole grid ends with steps of at most 0.5 between neighbours.
    QCOMPARE(maxNeighbourStep(grid), 0.5);
    for (double a : grid.altitude) {
        QVERIFY(a >= 0.0);
        QVERIFY(a <= 999.5);
    }
}

void TestTerrain::sineReferenceValues()
{
    auto grid = makeSineTerrain(101, 101, constantDraw(0));
    const auto at = [&](int x, int y) { return grid->altitude[x + y * grid->width]; };
    QCOMPARE(at(50, 50), 3.0);
    QVERIFY(std::abs(at(0, 0) - 3.1326438) < 1e-7);
    QVERIFY(std::abs(at(100, 0) - 2.9999999972) < 1e-10);
    QVERIFY(at(100, 0) != at(0, 100)); // sin(v) is rounded to float, sin(u) is not
    QCOMPARE(grid->spacing, 1.0f);
    QCOMPARE(grid->water, std::vector<double>(101 * 101, 0.0));
}

void TestTerrain::sineDrawOrderAndRange()
{
    // Draw n goes to the n-th cell taken column by column, so the noise of
    // cell (x, y) is (x * height + y) / 2^17.
    const int w = 7, h = 5;
    int next = 0;
    auto grid = makeSineTerrain(w, h, [&] { return next++; });
    QCOMPARE(next, w * h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            QCOMPARE(grid->altitude[x + y * w], smoothSine(x, y, w, h) + (x * h + y) / 131072.0);

    for (int draw : {0, 32767}) {
        auto big = makeSineTerrain(151, 151, constantDraw(draw));
        const auto [lo, hi] = std::minmax_element(big->altitude.begin(), big->altitude.end());
        QVERIFY(*lo >= 1.0);
        QVERIFY(*hi <= 5.25);
    }
}

void TestTerrain::sineCallsDifferOnlyInNoise()
{
    std::srand(7);
    auto first = makeSineTerrain(31, 17);
    auto second = makeSineTerrain(31, 17);
    bool anyDifferent = false;
    for (std::size_t i = 0; i < first->altitude.size(); ++i) {
        const double d = std::abs(first->altitude[i] - second->altitude[i]);
        QVERIFY(d < 0.25);
        anyDifferent = anyDifferent || d > 0.0;
    }
    QVERIFY(anyDifferent);
}

void TestTerrain::randomSmallSizesRaisedTo20_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("expectedWidth");
    QTest::addColumn<int>("expectedHeight");
    QTest::newRow("5x5") << 5 << 5 << 20 << 20;
    QTest::newRow("1x30") << 1 << 30 << 20 << 30;
    QTest::newRow("30x19") << 30 << 19 << 30 << 20;
    QTest::newRow("20x20") << 20 << 20 << 20 << 20;
}

void TestTerrain::randomSmallSizesRaisedTo20()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // No feature, so no draw may be taken at all.
    auto grid = makeRandomTerrain(width, height, 0, 0, [] () -> int {
        QTest::qFail("a landscape without features took a draw", __FILE__, __LINE__);
        return 0;
    });
    QTEST(grid->width, "expectedWidth");
    QTEST(grid->height, "expectedHeight");
    verifyOnlyBorderRings(*grid);
    QCOMPARE(grid->water, std::vector<double>(grid->altitude.size(), 0.0));
}

void TestTerrain::randomPlacementWorkedExample()
{
    // x0 = 10 + 16384 * 131 / 32768 = 75, x1 = 80; y0 = 10, y1 = 19;
    // e = 5 * 6554 / 32768 = 1.00006103515625; the centre (77, 14) is still 3.0.
    ScriptedDraws draws{{16384, 16384, 0, 32767, 6554}};
    auto grid = makeRandomTerrain(151, 151, 1, 0, std::ref(draws));
    QCOMPARE(draws.taken, 5);
    const auto at = [&](int x, int y) { return grid->altitude[x + y * 151]; };
    const double level = 5.00006103515625;
    // The block's last cell is the only one sure to hold the level: brushing
    // later cells pulls earlier ones down again.
    QCOMPARE(at(80, 18), level);
    QVERIFY(std::abs(at(75, 10) - 4.50006) < 1e-5);
    for (int x = 75; x <= 80; ++x)
        for (int y = 10; y <= 18; ++y)
            QVERIFY(at(x, y) <= level && at(x, y) > level - 1.0);
    // Row y1 is not part of the block, yet the brush raised it.
    QVERIFY(at(77, 19) < level);
    QVERIFY(at(77, 19) > 3.0);
    // The spreading climbs the ridge it raised up to the top border and then
    // runs along the border, lowering it: (77, 0) was 4.5.
    QCOMPARE(at(77, 0), 4.25006103515625);
    // Far from the block the plain is untouched.
    QCOMPARE(at(130, 130), 3.0);
}

void TestTerrain::randomDegenerateFeatureStillTakesFiveDraws()
{
    // Fourth draw 3276: 10 * 3276 / 32768 = 0 rows, so the feature is empty.
    ScriptedDraws draws{{16384, 16384, 16384, 3276, 32767}};
    auto grid = makeRandomTerrain(40, 40, 2, 1, std::ref(draws));
    QCOMPARE(draws.taken, 15);
    verifyOnlyBorderRings(*grid);
}

void TestTerrain::randomExtremeDrawsStayInside_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("draw");
    for (int draw : {0, 32767}) {
        const QByteArray d = QByteArray::number(draw);
        QTest::newRow("20x20 draw " + d) << 20 << 20 << draw;
        QTest::newRow("21x20 draw " + d) << 21 << 20 << draw;
        QTest::newRow("151x151 draw " + d) << 151 << 151 << draw;
        QTest::newRow("20x97 draw " + d) << 20 << 97 << draw;
    }
}

void TestTerrain::randomExtremeDrawsStayInside()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, draw);
    auto grid = makeRandomTerrain(width, height, 3, 3, constantDraw(draw));
    // x0 = 10 + draw * (W - 20) / 32768 and x1 = x0 + 10 * draw / 32768: the
    // last feature cell, (x1, y1 - 1), holds the last lake's level.
    const int x1 = 10 + int(std::int64_t(draw) * (width - 20) / 32768) + 10 * draw / 32768;
    const int y1 = 10 + int(std::int64_t(draw) * (height - 20) / 32768) + 10 * draw / 32768;
    QVERIFY(x1 <= width - 1);
    QVERIFY(y1 - 1 <= height - 2);
    for (double a : grid->altitude)
        QVERIFY(std::isfinite(a));
    if (draw == 0) {
        verifyOnlyBorderRings(*grid); // every feature is empty
    } else {
        const double last = grid->altitude[x1 + (y1 - 1) * width];
        QVERIFY(last != ringAltitude(*grid, x1, y1 - 1));
    }
}

void TestTerrain::randomMountainsRiseAndLakesSink()
{
    // Both features on one block of an 80 x 80 grid: x0 = 10 + 5462 * 60 / 32768
    // = 20, x1 = 20 + 10 * 13108 / 32768 = 24, rows 20 to 24, centre (22, 22);
    // offset 5 * 16384 / 32768 = 2.5. The centre starts on the plain at 3.0.
    const std::vector<int> feature{5462, 13108, 5462, 16384, 16384};
    ScriptedDraws mountainDraws{feature};
    auto mountainOnly = makeRandomTerrain(80, 80, 1, 0, std::ref(mountainDraws));
    QCOMPARE(mountainOnly->altitude[24 + 24 * 80], 3.0 + 2.5 + 1.0);

    // The lake reads its centre from the terrain the mountain left.
    std::vector<int> both = feature;
    both.insert(both.end(), feature.begin(), feature.end());
    ScriptedDraws bothDraws{both};
    auto grid = makeRandomTerrain(80, 80, 1, 1, std::ref(bothDraws));
    const double centreAtLakesTurn = mountainOnly->altitude[22 + 22 * 80];
    QCOMPARE(grid->altitude[24 + 24 * 80], centreAtLakesTurn - 2.5 - 1.0);
}

void TestTerrain::randomLibraryVersionIsComplete()
{
    auto grid = makeRandomTerrain(151, 151, 7, 8);
    QCOMPARE(grid->width, 151);
    QCOMPARE(grid->height, 151);
    QCOMPARE(grid->water, std::vector<double>(151 * 151, 0.0));
    for (double a : grid->altitude)
        QVERIFY(std::isfinite(a));
}

QTEST_GUILESS_MAIN(TestTerrain)
#include "tst_terrain.moc"
