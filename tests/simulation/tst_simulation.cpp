#include "simulation/serialwaterpropagator.h"
#include "simulation/vectorbuild.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include "common/totalwater.h"

#include <QtTest>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

Q_DECLARE_METATYPE(std::vector<double>)

namespace {
enum class Pattern;
}
Q_DECLARE_METATYPE(Pattern)

namespace {

using Layer = std::vector<double>;

std::unique_ptr<TerrainGrid> makeGrid(int width, int height, const Layer& altitude,
                                      const Layer& water)
{
    auto grid = std::make_unique<TerrainGrid>(width, height, 0.0);
    grid->altitude = altitude;
    grid->water = water;
    return grid;
}

// Random altitudes and depths; `wetShare` of the cells hold water. With
// `lattice`, altitudes and depths are multiples of 0.5 and 0.125, which
// gives flat areas and many equal surfaces.
std::unique_ptr<TerrainGrid> randomGrid(int width, int height, unsigned seed,
                                        double wetShare = 1.0, bool lattice = false)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> ground(0.0, 4.0);
    std::uniform_real_distribution<double> depth(0.001, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto grid = std::make_unique<TerrainGrid>(width, height, 0.0);
    for (std::size_t i = 0; i < grid->altitude.size(); ++i) {
        const double a = ground(random);
        grid->altitude[i] = lattice ? std::floor(a * 2.0) * 0.5 : a;
        const double d = lattice ? std::floor(depth(random) * 8.0) * 0.125 + 0.125 : depth(random);
        grid->water[i] = unit(random) < wetShare ? d : 0.0;
    }
    return grid;
}

// Where the water of a bit-identity case lies. The parallel step takes
// rows with many wet cells in vector loops and rows with few cell by cell,
// so the patterns give it both kinds and rows that switch between them.
enum class Pattern {
    // Each cell wet with the same chance.
    uniform,
    // Bands of one to nine rows, wet by turns with the given chance and a
    // twentieth of it: dense and sparse rows next to each other.
    bands,
    // Half the cells wet along the grid's edges, the first and last columns
    // of every 16 (the scan's pieces), the columns around 256 (the vector
    // loops' pieces) and the first and last rows of every 64 (the blocks
    // of rows that the threads share out); the given chance elsewhere.
    edges,
    // As uniform, and ground at 0.0 lowered to -0.0, so that dry cells can
    // have a surface of -0.0.
    negativeZeroGround
};

bool nearEdge(int i, int size, int period)
{
    const int k = i % period;
    return i <= 1 || i >= size - 2 || k <= 1 || k >= period - 2;
}

// Depths of `pattern`: wetShare of the cells wet as described above, the
// others at dryDepth.
void pour(TerrainGrid& grid, Pattern pattern, unsigned seed, double wetShare, double dryDepth)
{
    std::mt19937_64 random(seed + 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> bandLength(1, 9);
    int band = 0;
    bool denseBand = true;
    for (int y = 0; y < grid.height; ++y) {
        if (band-- == 0) {
            band = bandLength(random);
            denseBand = !denseBand;
        }
        for (int x = 0; x < grid.width; ++x) {
            double share = wetShare;
            if (pattern == Pattern::bands && !denseBand)
                share = wetShare / 20.0;
            if (pattern == Pattern::edges
                && (nearEdge(x, grid.width, 16) || std::abs(x - 256) <= 1 || y <= 1
                    || y >= grid.height - 2 || nearEdge(y, grid.height, 64)))
                share = 0.5;
            const std::size_t i = std::size_t(x) + std::size_t(y) * std::size_t(grid.width);
            if (pattern != Pattern::uniform && pattern != Pattern::negativeZeroGround)
                grid.water[i] = unit(random) < share ? 0.001 + unit(random) : dryDepth;
            else if (grid.water[i] == 0.0)
                grid.water[i] = dryDepth;
            if (pattern == Pattern::negativeZeroGround && grid.altitude[i] == 0.0)
                grid.altitude[i] = -0.0;
        }
    }
}

// Compares depth by depth, exactly, and names the first cell that differs.
bool sameLayer(const Layer& actual, const Layer& expected, int width, QString* message)
{
    if (actual.size() != expected.size()) {
        *message = QString("%1 cells, expected %2").arg(actual.size()).arg(expected.size());
        return false;
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::memcmp(&actual[i], &expected[i], sizeof(double)) != 0) {
            *message = QString("cell (%1, %2): %3, expected %4")
                           .arg(int(i) % width)
                           .arg(int(i) / width)
                           .arg(actual[i], 0, 'g', 17)
                           .arg(expected[i], 0, 'g', 17);
            return false;
        }
    }
    return true;
}

#define COMPARE_LAYER(actual, expected, width)                                                     \
    do {                                                                                           \
        QString message;                                                                           \
        QVERIFY2(sameLayer(actual, expected, width, &message), qPrintable(message));               \
    } while (false)

// One way of running steps; the worked examples hold for every one.
struct Stepper {
    QString name;
    std::function<void(TerrainGrid*, double rate, int steps)> run;
};

template <class Propagator>
void runSteps(Propagator& propagator, TerrainGrid* grid, int steps)
{
    for (int i = 0; i < steps; ++i)
        propagator.step(grid);
}

Stepper serialStepper()
{
    return {"serial reference", [](TerrainGrid* grid, double rate, int steps) {
                SerialWaterPropagator propagator(rate);
                runSteps(propagator, grid, steps);
            }};
}

QString buildName(VectorBuild build)
{
    switch (build) {
    case VectorBuild::avx512:
        return "AVX-512";
    case VectorBuild::avx2:
        return "AVX2";
    default:
        return "baseline";
    }
}

Stepper parallelStepper(VectorBuild build, int threads)
{
    const QString name = QString("%1 build, OMP threads %2").arg(buildName(build)).arg(threads);
    return {name, [build, threads](TerrainGrid* grid, double rate, int steps) {
                omp_set_num_threads(threads);
                allowAvx2(build != VectorBuild::baseline);
                allowAvx512(build == VectorBuild::avx512);
                WaterPropagator propagator(rate);
                propagator.cellsPerThread = 1;
                for (int i = 0; i < steps; ++i)
                    propagator.step(grid);
                allowAvx2(true);
                allowAvx512(true);
            }};
}

// The serial reference, and the parallel step in every build (AVX2 and
// AVX-512 only where the processor has them) at 1, 2 and 7 threads.
std::vector<Stepper> parallelSteppers()
{
    std::vector<VectorBuild> builds{VectorBuild::baseline};
    if (hasAvx2())
        builds.push_back(VectorBuild::avx2);
    if (hasAvx2() && hasAvx512())
        builds.push_back(VectorBuild::avx512);
    std::vector<Stepper> list;
    for (VectorBuild build : builds)
        for (int threads : {1, 2, 7})
            list.push_back(parallelStepper(build, threads));
    return list;
}

std::vector<Stepper> steppers()
{
    std::vector<Stepper> list = parallelSteppers();
    list.insert(list.begin(), serialStepper());
    return list;
}

} // namespace

class TestSimulation : public QObject
{
    Q_OBJECT

private slots:
    void handDrawnSteps_data();
    void handDrawnSteps();
    void rateZeroChangesNothing();
    void borderWaterNeverMoves();
    void tinyDepthOnFlatGroundStaysFinite();
    void scratchLayerFollowsGridSize();
    void scratchRowsFollowGridSize();
    void bitIdenticalToSerial_data();
    void bitIdenticalToSerial();
    void longRunsConserveWater_data();
    void longRunsConserveWater();
};

void TestSimulation::handDrawnSteps_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("rate");
    QTest::addColumn<Layer>("altitude");
    QTest::addColumn<Layer>("water");
    QTest::addColumn<Layer>("expected");

    // Every figure below is a sum of products of powers of two, so the
    // expected depths are exact.
    const Layer altitudeA{4.0, 3.0, 4.0, 1.5, 2.0, 2.0, 4.0, 4.0, 4.0};
    const Layer waterA{0, 0, 0, 0, 1.5, 0, 0, 0, 0};
    // Drops 0.5 up, 1.5 right, 2.0 left, sum 4.0; a = 1.5 x 0.25 = 0.375,
    // shares a x drop / 4.
    QTest::newRow("A: shares in proportion to the drops")
        << 3 << 3 << 0.25 << altitudeA << waterA
        << Layer{0, 0.046875, 0, 0.1875, 1.125, 0.140625, 0, 0, 0};
    // Depth 1.5 is below the largest drop 2.0, so a = 1.5: the centre empties.
    QTest::newRow("A at rate 1: a shallow cell gives all its water")
        << 3 << 3 << 1.0 << altitudeA << waterA
        << Layer{0, 0.1875, 0, 0.75, 0, 0.5625, 0, 0, 0};
    // Sum of drops 2.0 is capped by the largest drop 1.5: a = 0.375, f = 0.5.
    QTest::newRow("B: limited by the largest drop")
        << 3 << 3 << 0.25 << Layer{5, 5, 5, 5, 1, 2.5, 5, 3.5, 5} << Layer{0, 0, 0, 0, 3, 0, 0, 0, 0}
        << Layer{0, 0, 0, 0, 2.625, 0.28125, 0, 0.09375, 0};
    // (1, 1) gives 0.25 to (2, 1), which gives 0.125 of its starting 0.5 on.
    const Layer altitudeC{9, 9, 9, 9, 9, 2, 1, 0, 9, 9, 9, 9};
    QTest::newRow("C: transfers use the depths at the start")
        << 4 << 3 << 0.25 << altitudeC << Layer{0, 0, 0, 0, 0, 1.0, 0.5, 0, 0, 0, 0, 0}
        << Layer{0, 0, 0, 0, 0, 0.75, 0.625, 0.125, 0, 0, 0, 0};
    QTest::newRow("C with (1, 1) dry: the next cell still moves")
        << 4 << 3 << 0.25 << altitudeC << Layer{0, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0}
        << Layer{0, 0, 0, 0, 0, 0, 0.375, 0.125, 0, 0, 0, 0};
    // Surface 2.0 in the centre; the right neighbour's surface is 2.0 too and
    // gets nothing, the lower one (0.0) gets all of a = 1.0 x 0.25.
    QTest::newRow("equal surface receives nothing")
        << 3 << 3 << 0.25 << Layer{5, 5, 5, 5, 1, 2, 5, 0, 5} << Layer{0, 0, 0, 0, 1, 0, 0, 0, 0}
        << Layer{0, 0, 0, 0, 0.75, 0, 0, 0.25, 0};
    // Centre surface 2.0; neighbours 2.0 (wet and dry) and higher: no drop.
    QTest::newRow("no lower neighbour keeps its water")
        << 3 << 3 << 0.25 << Layer{2, 3, 1.5, 2, 1, 5, 1, 2, 4}
        << Layer{0, 0, 0.5, 0, 1, 0, 1, 0, 0} << Layer{0, 0, 0.5, 0, 1, 0, 1, 0, 0};
    // Border cells receive but never give: (0, 1) holds 2.0 on a surface of
    // 11.0 and keeps it; (3, 1) starts at 0.5 and gets 0.25 x 0.5 from
    // (2, 1), whose drop towards it is 1.5; (1, 1) gives 0.25 to (2, 1).
    QTest::newRow("border water received and kept")
        << 4 << 3 << 0.25 << altitudeC << Layer{0, 0, 0, 0, 2.0, 1.0, 0.5, 0.5, 0, 0, 0, 0}
        << Layer{0, 0, 0, 0, 2.0, 0.75, 0.625, 0.625, 0, 0, 0, 0};

    // The sweep adds +0.0 to every depth, so -0.0 becomes +0.0 everywhere.
    // Here (2, 2), on ground at +0.0, has neighbours whose surfaces are
    // -0.0: nothing they work out for it may come out as -0.0. Column 5
    // holds water in a trench, level and below its banks, so that it does
    // not move; one wet cell in a row is enough for the vector loops.
    const double z = -0.0;
    Layer trench(35, z);
    Layer trenchWater(35, z);
    Layer trenchAfter(35, 0.0);
    trench[2 + 2 * 7] = 0.0;
    for (int y = 1; y <= 3; ++y) {
        trench[5 + y * 7] = -2.0;
        trenchWater[5 + y * 7] = 1.0;
        trenchAfter[5 + y * 7] = 1.0;
    }
    QTest::newRow("-0.0 next to surfaces of -0.0 becomes +0.0")
        << 7 << 5 << 0.25 << trench << trenchWater << trenchAfter;
    // A row with one wet cell is worked cell by cell; its -0.0 far from the
    // wet cell, and the one in the border row, become +0.0 all the same.
    // The wet cell gives 0.25 to its eight lower neighbours, 1 / 32 each.
    Layer flatWater(60, 0.0);
    flatWater[3] = z;
    flatWater[3 + 20] = z;
    flatWater[17 + 20] = 1.0;
    Layer flatAfter(60, 0.0);
    for (int y = 0; y <= 2; ++y)
        for (int x = 16; x <= 18; ++x)
            flatAfter[x + y * 20] = 0.03125;
    flatAfter[17 + 20] = 0.75;
    QTest::newRow("-0.0 far from the few wet cells becomes +0.0")
        << 20 << 3 << 0.25 << Layer(60, 0.0) << flatWater << flatAfter;
}

void TestSimulation::handDrawnSteps()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, rate);
    QFETCH(Layer, altitude);
    QFETCH(Layer, water);
    QFETCH(Layer, expected);
    for (const Stepper& stepper : steppers()) {
        auto grid = makeGrid(width, height, altitude, water);
        stepper.run(grid.get(), rate, 1);
        QVERIFY2(grid->altitude == altitude, qPrintable(stepper.name));
        QString message;
        QVERIFY2(sameLayer(grid->water, expected, width, &message),
                 qPrintable(stepper.name + ": " + message));
    }
}

void TestSimulation::rateZeroChangesNothing()
{
    for (const Stepper& stepper : steppers()) {
        auto grid = randomGrid(23, 17, 5);
        const Layer before = grid->water;
        stepper.run(grid.get(), 0.0, 3);
        COMPARE_LAYER(grid->water, before, grid->width);
    }
}

void TestSimulation::borderWaterNeverMoves()
{
    for (const Stepper& stepper : steppers()) {
        auto grid = randomGrid(19, 11, 9);
        for (int y = 1; y < grid->height - 1; ++y)
            for (int x = 1; x < grid->width - 1; ++x)
                grid->water[x + y * grid->width] = 0.0;
        const Layer before = grid->water;
        stepper.run(grid.get(), 1.0, 5);
        COMPARE_LAYER(grid->water, before, grid->width);
    }
}

// On ground at altitude 0.0 (black pixels of an imported image) a spreading
// front thins out to subnormal depths, where 1 / sum of drops overflows; taken
// literally the step would then hand out infinity x 0.0 = NaN to the
// neighbours, and the NaN would spread over the whole terrain. Such a cell
// is passed over instead.
void TestSimulation::tinyDepthOnFlatGroundStaysFinite()
{
    for (const Stepper& stepper : steppers()) {
        const double tiny = std::numeric_limits<double>::denorm_min();
        auto grid = makeGrid(3, 3, Layer(9, 0.0), Layer{0, 0, 0, 0, tiny, 0, 0, 0, 0});
        stepper.run(grid.get(), 0.25, 1);
        COMPARE_LAYER(grid->water, (Layer{0, 0, 0, 0, tiny, 0, 0, 0, 0}), 3);

        // A strip of flat black ground: the front reaches subnormal depths
        // some 240 cells from the source.
        TerrainGrid strip(400, 3, 0.0);
        strip.water[1 + 1 * strip.width] = 1.0;
        stepper.run(&strip, 0.25, 400);
        for (double w : strip.water)
            QVERIFY2(std::isfinite(w) && w >= 0.0, qPrintable(stepper.name));
        QCOMPARE(totalWater(strip), 1.0);
    }
}

void TestSimulation::scratchLayerFollowsGridSize()
{
    SerialWaterPropagator propagator(0.25);
    auto small = randomGrid(12, 9, 1);
    propagator.step(small.get());
    const double* layer = propagator.delta.data();
    propagator.step(small.get());
    QCOMPARE(propagator.delta.data(), layer);

    // After a size change the step must equal a fresh propagator's.
    auto large = randomGrid(15, 20, 2);
    auto copy = randomGrid(15, 20, 2);
    propagator.step(large.get());
    QCOMPARE(propagator.width, 15);
    QCOMPARE(propagator.height, 20);
    QCOMPARE(propagator.delta.size(), std::size_t(15 * 20));
    SerialWaterPropagator fresh(0.25);
    fresh.step(copy.get());
    COMPARE_LAYER(large->water, copy->water, 15);
}

// The same for the parallel step, whose scratch rows depend on the width
// only; the thread count changes on the way too.
void TestSimulation::scratchRowsFollowGridSize()
{
    omp_set_num_threads(2);
    WaterPropagator propagator(0.25);
    propagator.cellsPerThread = 1;
    auto small = randomGrid(40, 9, 1);
    propagator.step(small.get());
    const double* rows = propagator.sweeps[0].rows.data();
    const double* held = propagator.heldRows.data();
    propagator.step(small.get());
    QCOMPARE(propagator.sweeps[0].rows.data(), rows);
    QCOMPARE(propagator.heldRows.data(), held);

    auto taller = randomGrid(40, 31, 3);
    propagator.step(taller.get());
    QCOMPARE(propagator.sweeps[0].rows.data(), rows);

    for (int width : {15, 64, 3, 15}) {
        omp_set_num_threads(width % 7 + 1);
        auto grid = randomGrid(width, 20, unsigned(width));
        auto copy = randomGrid(width, 20, unsigned(width));
        propagator.step(grid.get());
        QCOMPARE(propagator.width, width);
        QCOMPARE(propagator.height, 20);
        SerialWaterPropagator fresh(0.25);
        fresh.step(copy.get());
        COMPARE_LAYER(grid->water, copy->water, width);
    }
}

void TestSimulation::bitIdenticalToSerial_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("wetShare");
    QTest::addColumn<bool>("lattice");
    QTest::addColumn<double>("dryDepth");
    QTest::addColumn<Pattern>("pattern");

    const double negativeZero = -0.0;
    const Pattern uniform = Pattern::uniform;
    QTest::newRow("3x3 wet") << 3 << 3 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("1x1") << 1 << 1 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("2x2") << 2 << 2 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("1x9 column") << 1 << 9 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("9x2 strip") << 9 << 2 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("4x3 wet") << 4 << 3 << 0.5 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("16x16, one chunk wide") << 16 << 16 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("17x5, a chunk and a column")
        << 17 << 5 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("61x13 wet") << 61 << 13 << 0.25 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("37x70 dry patches") << 37 << 70 << 0.25 << 0.4 << false << 0.0 << uniform;
    QTest::newRow("90x45 mostly dry") << 90 << 45 << 0.35 << 0.03 << false << 0.0 << uniform;
    QTest::newRow("50x50 flat terraces") << 50 << 50 << 0.25 << 0.5 << true << 0.0 << uniform;
    QTest::newRow("33x48 terraces at rate 1") << 33 << 48 << 1.0 << 0.7 << true << 0.0 << uniform;
    QTest::newRow("48x33 rate 1") << 48 << 33 << 1.0 << 1.0 << false << 0.0 << uniform;
    QTest::newRow("40x40 rate 0") << 40 << 40 << 0.0 << 0.6 << false << 0.0 << uniform;
    QTest::newRow("70x20 mostly dry, dry cells at -0.0")
        << 70 << 20 << 0.25 << 0.01 << true << negativeZero << uniform;
    QTest::newRow("150x151 wet") << 150 << 151 << 0.25 << 1.0 << false << 0.0 << uniform;

    // Rows with few wet cells are worked cell by cell; the water spreads
    // over the 200 steps, so rows turn dense on the way.
    QTest::newRow("130x90 scattered, 3 % wet")
        << 130 << 90 << 0.25 << 0.03 << false << 0.0 << uniform;
    QTest::newRow("97x64 scattered, 10 % wet, rate 1")
        << 97 << 64 << 1.0 << 0.1 << false << 0.0 << uniform;
    QTest::newRow("67x140 scattered at -0.0, terraces")
        << 67 << 140 << 0.25 << 0.05 << true << negativeZero << uniform;
    QTest::newRow("61x150 dense and sparse bands")
        << 61 << 150 << 0.25 << 0.6 << false << 0.0 << Pattern::bands;
    QTest::newRow("64x131 bands at -0.0, terraces, rate 1")
        << 64 << 131 << 1.0 << 0.5 << true << negativeZero << Pattern::bands;
    QTest::newRow("270x100 edges, sparse elsewhere")
        << 270 << 100 << 0.25 << 0.01 << false << 0.0 << Pattern::edges;
    QTest::newRow("270x70 edges at -0.0, dense elsewhere")
        << 270 << 70 << 0.25 << 0.5 << false << negativeZero << Pattern::edges;
    QTest::newRow("33x33 edges at -0.0, terraces, rate 1")
        << 33 << 33 << 1.0 << 0.02 << true << negativeZero << Pattern::edges;
    QTest::newRow("50x40 terraces on ground at -0.0, dry at -0.0")
        << 50 << 40 << 0.25 << 0.3 << true << negativeZero << Pattern::negativeZeroGround;
    QTest::newRow("45x30 sparse terraces on ground at -0.0, dry at -0.0")
        << 45 << 30 << 0.5 << 0.04 << true << negativeZero << Pattern::negativeZeroGround;
}

// 200 steps of each parallel variant against the serial reference, compared
// bit for bit. The variants use a full team of threads even on tiny grids,
// so that blocks of one row or none occur.
void TestSimulation::bitIdenticalToSerial()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, rate);
    QFETCH(double, wetShare);
    QFETCH(bool, lattice);
    QFETCH(double, dryDepth);
    QFETCH(Pattern, pattern);
    const int steps = 200;
    const unsigned seed = unsigned(width * 1000 + height);
    auto fresh = [&] {
        auto grid = randomGrid(width, height, seed, wetShare, lattice);
        pour(*grid, pattern, seed, wetShare, dryDepth);
        return grid;
    };

    auto reference = fresh();
    serialStepper().run(reference.get(), rate, steps);
    for (const Stepper& stepper : parallelSteppers()) {
        auto grid = fresh();
        stepper.run(grid.get(), rate, steps);
        QString message;
        QVERIFY2(sameLayer(grid->water, reference->water, width, &message),
                 qPrintable(stepper.name + ": " + message));
    }

    // As the program runs it: default team sizes, OMP_NUM_THREADS changing.
    auto grid = fresh();
    WaterPropagator propagator(rate);
    for (int i = 0; i < steps; ++i) {
        omp_set_num_threads(1 + i % 5);
        propagator.step(grid.get());
    }
    COMPARE_LAYER(grid->water, reference->water, width);
}

void TestSimulation::longRunsConserveWater_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("wetShare");
    QTest::addColumn<unsigned>("seed");

    QTest::newRow("fully wet 40x30") << 40 << 30 << 0.25 << 1.0 << 11u;
    QTest::newRow("half wet 31x47 at rate 1") << 31 << 47 << 1.0 << 0.5 << 12u;
    QTest::newRow("sparse 64x64 at rate 0.6") << 64 << 64 << 0.6 << 0.05 << 13u;
    QTest::newRow("3x3") << 3 << 3 << 0.25 << 1.0 << 14u;
}

// Each step rounds every cell's sum of at most nine terms, so the total may
// drift by a few ulps of the depths per cell and step: the bound below is
// 1e-12 of the total per step, far above that and far below any real leak.
void TestSimulation::longRunsConserveWater()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, rate);
    QFETCH(double, wetShare);
    QFETCH(unsigned, seed);
    const int steps = 300;
    for (const Stepper& stepper : steppers()) {
        auto grid = randomGrid(width, height, seed, wetShare);
        const double before = totalWater(*grid);
        for (int i = 0; i < steps; ++i) {
            stepper.run(grid.get(), rate, 1);
            for (double w : grid->water)
                QVERIFY2(w >= 0.0 && !std::isnan(w), qPrintable(stepper.name));
        }
        const double drift = std::abs(totalWater(*grid) - before);
        QVERIFY2(drift <= 1e-12 * steps * before,
                 qPrintable(QString("%1: drift %2 of %3").arg(stepper.name).arg(drift).arg(before)));
    }
}

QTEST_GUILESS_MAIN(TestSimulation)
#include "tst_simulation.moc"
