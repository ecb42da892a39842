/*
 * Checks how a SimulationDriver accounts for water while a terrain is rained on, dried and
 * drained. A test builds a small grid, calls restart() so that the driver takes the starting
 * stock, steps the pair with iterate() or stepInertial(), and compares what the driver recorded
 * with worked figures, a tally of its own or another run. A step changes grid, driver and
 * propagator or model together, so one set has to stay together for a whole run. The terrain and
 * phase table serves two tests, one for the balance and one for streamed rows.
 */
#include "simulation/inertialmodel.h"
#include "simulation/simulationdriver.h"
#include "simulation/vectorbuild.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include "common/steps.h"
#include "common/threadcount.h"
#include "common/totalwater.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace {

// One phase of a run: this many iterations at these settings.
struct Phase {
    int iterations;
    IterationSettings settings;
};

// Negative rain asks for evaporation. The default rate of 25 percent equals the 0.25 the
// propagators here are built with, so default phases leave that rate as it was.
IterationSettings settings(int rain, bool propagation = true, int rate = 25)
{
    IterationSettings s;
    s.rain = rain;
    s.propagation = propagation;
    s.ratePercent = rate;
    return s;
}

// A random landscape with a square hole without data in its middle and a
// few scattered cells without data, as a survey's voids.
std::unique_ptr<TerrainGrid> landscapeWithHoles(int size, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> draw(0, 32767);
    // The terrain and the scattered voids below draw from one engine, so a change in how many
    // numbers the terrain takes also moves the voids.
    auto grid = makeRandomTerrain(size, size, 7, 8, [&] { return draw(random); });
    std::vector<std::uint8_t> mask(grid->altitude.size(), 0);
    // For size 60 this is x and y from 27 to 32, 36 cells. A size below 6 would give negative
    // coordinates.
    for (int y = size / 2 - 3; y < size / 2 + 3; ++y)
        for (int x = size / 2 - 3; x < size / 2 + 3; ++x)
            mask[std::size_t(x + y * size)] = 1;
    // Draws may repeat or fall inside the square, so 40 is the most cells this adds, not the exact
    // number.
    for (int k = 0; k < 40; ++k)
        mask[std::size_t(draw(random)) % mask.size()] = 1;
    grid->markNoData(std::move(mask));
    return grid;
}

// The "random" rows reach the last return by matching neither name, as any other name would.
std::unique_ptr<TerrainGrid> makeTerrain(const QString& name)
{
    if (name == "sine")
        return makeSineTerrain(61, 47);
    if (name == "holes")
        return landscapeWithHoles(60, 7);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> draw(0, 32767);
    return makeRandomTerrain(60, 60, 7, 8, [&] { return draw(random); });
}

} // namespace

// The macro specialises a Qt template, so it has to stand outside every namespace and ahead of the
// first table column of this type.
Q_DECLARE_METATYPE(std::vector<Phase>)

class TestDriver : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots in the order declared. A slot ending in _data is not a test:
    // it fills the table for the slot it is named after, which then runs once for each row.
    void budgetBalances_data();
    void budgetBalances();
    void outflowThroughCellWithoutData();
    void rainSkipsCellsWithoutData();
    void maximumDepthKeepsThePeak();
    void stockIndependentOfThreadsAndBuilds();
    void dryStartsAfresh();
    void inertialStepsJoinTheBudget();
    void iterationFlags_data();
    void iterationFlags();
    void streamedRowsAreTheHistory_data();
    void streamedRowsAreTheHistory();
};

// The terrain name also decides what budgetBalances() expects of the outflow: more than zero for
// "holes", exactly zero for the others. A new "holes" row therefore needs enough water to reach a
// void.
void TestDriver::budgetBalances_data()
{
    QTest::addColumn<QString>("terrain");
    QTest::addColumn<std::vector<Phase>>("phases");

    QTest::newRow("rain and flow")
        << "sine" << std::vector<Phase>{{300, settings(200)}};
    // Evaporation asks for 400 x 200 = 80000 units where 150 x 120 = 18000 fell, so the budget may
    // only count what was really there to take.
    QTest::newRow("rain then evaporation past dry")
        << "random" << std::vector<Phase>{{150, settings(120)}, {400, settings(-200)}};
    QTest::newRow("outflow through holes")
        << "holes" << std::vector<Phase>{{200, settings(150)}, {300, settings(0)},
                                         {100, settings(-50)}};
    QTest::newRow("rain without flow, then full rate")
        << "holes" << std::vector<Phase>{{50, settings(200, false)}, {200, settings(0, true, 100)}};
}

namespace {

// Keeps what a driver streams, as a file would receive it.
class RowCollector : public BudgetSink
{
public:
    // Stores a copy, because the reference belongs to the caller and the rows are read after the
    // run.
    void add(const BudgetRecord& record) override { rows.push_back(record); }
    std::vector<BudgetRecord> rows;
};

// Compares with ==, without tolerance. A field added to BudgetRecord goes unchecked until it is
// added here as well.
bool sameRecord(const BudgetRecord& a, const BudgetRecord& b)
{
    return a.iteration == b.iteration && a.rain == b.rain && a.evaporation == b.evaporation
        && a.outflow == b.outflow && a.stored == b.stored && a.balanceError == b.balanceError
        && a.time == b.time && a.inflow == b.inflow && a.infiltration == b.infiltration;
}

} // namespace

void TestDriver::streamedRowsAreTheHistory_data()
{
    budgetBalances_data();
}

// A driver that streams its rows hands over, in order and to the bit, the
// rows a driver that keeps them has in its history, and keeps only the
// first and the latest itself.
void TestDriver::streamedRowsAreTheHistory()
{
    QFETCH(QString, terrain);
    QFETCH(std::vector<Phase>, phases);
    auto kept = makeTerrain(terrain);
    // The same ground (some fixtures draw theirs afresh each time).
    auto streamed = makeTerrain(terrain);
    streamed->altitude = kept->altitude;
    streamed->water = kept->water;
    streamed->noData = kept->noData;
    SimulationDriver keeping, streaming;
    RowCollector collector;
    // Set before restart(), since the collector must receive the starting row too: 300 iterations
    // have to give 301 rows. The driver gets only a pointer, so the collector has to stay alive
    // while rows are streamed.
    streaming.streamHistory(&collector);
    // One run after the other, each with its own propagator, as two runs of
    // the program would.
    for (SimulationDriver* driver : {&keeping, &streaming}) {
        TerrainGrid& grid = driver == &keeping ? *kept : *streamed;
        WaterPropagator propagator(0.25);
        driver->restart(grid);
        for (const Phase& phase : phases)
            for (int i = 0; i < phase.iterations; ++i) {
                iterate(*driver, grid, propagator, phase.settings);
                // Tested after each iteration, so that a history that grows during the run and is
                // trimmed at the end would fail.
                QVERIFY(driver == &keeping || driver->history.size() <= 2);
            }
    }
    // The sizes are compared first because the loop below indexes both lists by the same k.
    QCOMPARE(collector.rows.size(), keeping.history.size());
    for (std::size_t k = 0; k < collector.rows.size(); ++k)
        QVERIFY2(sameRecord(collector.rows[k], keeping.history[k]), qPrintable(QString::number(k)));
    QCOMPARE(streaming.history.size(), std::size_t(2));
    QVERIFY(sameRecord(streaming.history.front(), keeping.history.front()));
    QVERIFY(sameRecord(streaming.history.back(), keeping.history.back()));
    // Streaming must not alter the simulation itself, so the depths have to match as well.
    QVERIFY(streamed->water == kept->water);
}

// Stored water equals the start plus rain, less evaporation and outflow, at
// every iteration, to rounding (1e-12 of the water that came in).
void TestDriver::budgetBalances()
{
    QFETCH(QString, terrain);
    QFETCH(std::vector<Phase>, phases);

    auto grid = makeTerrain(terrain);
    WaterPropagator propagator(0.25);
    SimulationDriver driver;
    driver.restart(*grid);
    for (const Phase& phase : phases)
        for (int i = 0; i < phase.iterations; ++i)
            iterate(driver, *grid, propagator, phase.settings);

    QCOMPARE(driver.history.size(), std::size_t(driver.iterations + 1));
    // The rain of the whole run is the yardstick for early rows too. The floor keeps the scale
    // above zero: without rain the tolerance would be 1e-312, in effect an exact balance.
    const double scale = std::max(driver.budget.rain, 1e-300);
    for (const BudgetRecord& r : driver.history) {
        QVERIFY2(std::abs(r.balanceError) <= 1e-12 * scale,
                 qPrintable(QString("iteration %1: error %2 of %3").arg(r.iteration)
                                .arg(r.balanceError).arg(scale)));
    }
    // Holds the driver's own figure against a total taken afresh from the grid, so an error shared
    // by the history rows would still show.
    QVERIFY(std::abs(driver.stored - totalWater(*grid)) <= 1e-12 * scale);
    for (std::size_t i = 0; i < grid->water.size(); ++i) {
        QVERIFY(grid->water[i] >= 0.0);
        if (grid->isNoData(i))
            QCOMPARE(grid->water[i], 0.0);
    }
    if (terrain == "holes")
        QVERIFY(driver.budget.outflow > 0.0);
    else
        QCOMPARE(driver.budget.outflow, 0.0);
}

// A 4 x 3 trough whose cell (2, 1) carries no data and lies at the lowest
// valid altitude, 2. Cell (1, 1) holds 1 m: its surface 3 is 1 above the
// hole, its only lower neighbour, so a step moves 1 * 0.25 = 0.25 m into
// the hole, which the drain counts as outflow. The next step moves
// 0.75 * 0.25 = 0.1875 m: 0.4375 m in all, 0.5625 m left.
void TestDriver::outflowThroughCellWithoutData()
{
    TerrainGrid grid(4, 3, 9.0);
    // Cells are indexed x + y * width: 5 is 1 + 1 * 4, cell (1, 1), and 6 is cell (2, 1).
    grid.altitude[5] = 2.0;
    grid.altitude[6] = 2.0;
    // The mask needs one entry per cell before any can be marked; it may be empty on a grid
    // without voids.
    grid.noData.assign(12, 0);
    grid.noData[6] = 1;
    grid.water[5] = 1.0;
    WaterPropagator propagator(0.25);
    SimulationDriver driver;
    // Comes after the water is put in, so that the 1 m counts as starting stock. Added later, it
    // would appear as a balance error.
    driver.restart(grid);
    iterate(driver, grid, propagator, settings(0));
    QCOMPARE(grid.water[5], 0.75);
    QCOMPARE(grid.water[6], 0.0);
    QCOMPARE(driver.budget.outflow, 0.25);
    iterate(driver, grid, propagator, settings(0));
    QCOMPARE(grid.water[5], 0.5625);
    QCOMPARE(driver.budget.outflow, 0.4375);
    QCOMPARE(driver.stored, 0.5625);
    // All the depths here are sums of powers of two, which doubles hold exactly, so the error can
    // be required to be zero.
    QCOMPARE(driver.history.back().balanceError, 0.0);
}

void TestDriver::rainSkipsCellsWithoutData()
{
    TerrainGrid grid(5, 4, 1.0);
    grid.noData.assign(20, 0);
    // With 5 columns, 6 is cell (1, 1) and 13 is cell (3, 2).
    grid.noData[6] = 1;  // interior
    grid.noData[13] = 1; // interior
    WaterPropagator propagator(0.25);
    SimulationDriver driver;
    driver.restart(grid);
    // Propagation is off, so each depth checked below is just what the rain put there.
    iterate(driver, grid, propagator, settings(100, false));
    // 6 interior cells, 2 without data: 4 get 100 * 0.00001 m.
    for (int i = 0; i < 20; ++i) {
        const int x = i % 5, y = i / 5;
        const bool interior = x > 0 && x < 4 && y > 0 && y < 3;
        QCOMPARE(grid.water[std::size_t(i)], interior && !grid.isNoData(std::size_t(i)) ? 0.001 : 0.0);
    }
    // The budget counts depth-metres summed over cells. Rain on the two voids is left out
    // altogether; counted, it would make 0.006.
    QCOMPARE(driver.budget.rain, 4 * 0.001);
}

void TestDriver::maximumDepthKeepsThePeak()
{
    auto grid = makeTerrain("sine");
    WaterPropagator propagator(0.25);
    SimulationDriver driver;
    driver.restart(*grid);
    std::vector<double> peak(grid->water.size(), 0.0);
    const auto follow = [&](const IterationSettings& s, int n) {
        for (int i = 0; i < n; ++i) {
            iterate(driver, *grid, propagator, s);
            // Depths are sampled once an iteration is complete, so maxDepth must hold peaks
            // between iterations, not a passing depth between rain and flow.
            for (std::size_t c = 0; c < peak.size(); ++c)
                peak[c] = std::max(peak[c], grid->water[c]);
        }
    };
    follow(settings(200), 100);
    // Drying after the rain separates the peaks from the final depths. A maxDepth that merely
    // followed the current depth would fail here.
    follow(settings(-200), 200);
    QCOMPARE(driver.maxDepth, peak);
    // Unlike maxDepth, deepest and the flooded count describe the present state, so they are
    // checked against the final water.
    QCOMPARE(driver.deepest, *std::max_element(grid->water.begin(), grid->water.end()));
    std::size_t flooded = 0;
    for (double w : grid->water)
        flooded += w > SimulationDriver::floodedDepth ? 1 : 0;
    QCOMPARE(driver.flooded, flooded);
}

// The budget, the maximum depths and the counts are the same bits at any
// thread count, with AVX2 or without, and with the times kept (whose cells
// are taken one by one) or not. 303 columns leave cells past the last four.
void TestDriver::stockIndependentOfThreadsAndBuilds()
{
    struct Run {
        std::vector<BudgetRecord> history;
        std::vector<double> maxDepth;
        std::size_t flooded;
        double deepest;
    };
    // Takes 3 x 2 x 2 = 12 runs, each compared with the first: one thread, AVX2, no times. The
    // names are added in the same order, so one index serves both lists.
    std::vector<Run> runs;
    QStringList names;
    for (int threads : {1, 2, 7}) {
        for (bool avx2 : {true, false}) {
            for (bool timed : {false, true}) {
                // Has to be a named object: an unnamed temporary would be destroyed before the run
                // began.
                ThreadCount count(threads);
                allowAvx2(avx2);
                auto grid = landscapeWithHoles(303, 11);
                WaterPropagator propagator(0.25);
                SimulationDriver driver;
                if (timed)
                    driver.trackTimes(0.01);
                driver.restart(*grid);
                // Rains for 40 iterations, then evaporates for 20, so that both sums are compared
                // across the builds.
                for (int i = 0; i < 60; ++i)
                    iterate(driver, *grid, propagator, settings(i < 40 ? 200 : -120));
                runs.push_back({driver.history, driver.maxDepth, driver.flooded, driver.deepest});
                names << QString("%1 threads, %2, %3")
                             .arg(threads)
                             .arg(avx2 ? "AVX2" : "baseline")
                             .arg(timed ? "times kept" : "no times");
            }
        }
    }
    // The last pass leaves AVX2 disallowed, and the setting outlives the loop, so it is put back
    // for the tests that follow.
    allowAvx2(true);
    const Run& first = runs.front();
    // Without flooded cells the comparison of counts would hold trivially.
    QVERIFY(first.flooded > 0);
    for (std::size_t r = 1; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const QByteArray where = names[int(r)].toUtf8();
        QCOMPARE(run.history.size(), first.history.size());
        for (std::size_t k = 0; k < first.history.size(); ++k) {
            const BudgetRecord& a = run.history[k];
            const BudgetRecord& b = first.history[k];
            // Plain arrays of doubles have no padding, so memcmp compares just the values' bits.
            // It also tells 0.0 from -0.0, which == does not.
            const double fields[2][5] = {{a.rain, a.evaporation, a.outflow, a.stored, a.balanceError},
                                         {b.rain, b.evaporation, b.outflow, b.stored, b.balanceError}};
            QCOMPARE(a.iteration, b.iteration);
            QVERIFY2(std::memcmp(fields[0], fields[1], sizeof fields[0]) == 0, where);
        }
        QVERIFY2(std::memcmp(run.maxDepth.data(), first.maxDepth.data(),
                             first.maxDepth.size() * sizeof(double))
                     == 0,
                 where);
        QCOMPARE(run.flooded, first.flooded);
        QVERIFY2(std::memcmp(&run.deepest, &first.deepest, sizeof(double)) == 0, where);
    }
}

void TestDriver::dryStartsAfresh()
{
    auto grid = makeTerrain("holes");
    WaterPropagator propagator(0.25);
    SimulationDriver driver;
    driver.restart(*grid);
    for (int i = 0; i < 30; ++i)
        iterate(driver, *grid, propagator, settings(200));
    // By now rain has been counted and rows recorded, so the zeros below show a real reset. One
    // history row remains, the new start.
    driver.dry(*grid);
    for (double w : grid->water)
        QCOMPARE(w, 0.0);
    QCOMPARE(driver.iterations, 0);
    QCOMPARE(driver.history.size(), std::size_t(1));
    QCOMPARE(driver.budget.rain, 0.0);
    QCOMPARE(driver.budget.outflow, 0.0);
    QCOMPARE(driver.stored, 0.0);
    for (double m : driver.maxDepth)
        QCOMPARE(m, 0.0);
}

// The physical model's volumes (m³) join the budget in depth-metres over
// cells; stored water balances at every step, and the times of arrival and
// of the maximum fall within the run.
void TestDriver::inertialStepsJoinTheBudget()
{
    auto grid = landscapeWithHoles(60, 5);
    grid->cellSizeX = 5.0;
    grid->cellSizeY = 4.0;
    InertialSettings settings;
    // The cell size is given to both the grid and the model and has to agree. The area of 5 x 4 =
    // 20 m² links the two units: 1 mm on one cell is 0.001 depth-metres, or 0.02 m³.
    settings.cellSizeX = 5.0;
    settings.cellSizeY = 4.0;
    settings.rainMmPerHour = 120.0;
    InertialModel model(settings);
    model.reset(*grid);
    SimulationDriver driver;
    driver.restart(*grid);
    driver.trackTimes(0.002);
    double elapsed = 0.0;
    for (int i = 0; i < 300; ++i) {
        // The last 100 steps run without rain, giving cells time to fall from their peak before
        // the run ends.
        if (i == 200)
            model.settings.rainMmPerHour = 0.0;
        // The last argument is a time on the driver's clock, 30 s ahead, not a length. The step's
        // length comes back, and the sum must agree with driver.time.
        elapsed += stepInertial(driver, *grid, model, driver.time + 30.0);
    }
    QCOMPARE(driver.iterations, 300);
    QCOMPARE(driver.time, elapsed);
    QCOMPARE(driver.history.back().time, elapsed);
    QVERIFY(driver.budget.rain > 0.0 && driver.budget.outflow > 0.0);
    QVERIFY(std::abs(driver.budget.rain * 20.0 - model.rainVolume) <= 1e-9 * model.rainVolume);
    for (const BudgetRecord& r : driver.history)
        QVERIFY2(std::abs(r.balanceError) <= 1e-12 * driver.budget.rain,
                 qPrintable(QString("step %1: %2").arg(r.iteration).arg(r.balanceError)));
    int arrived = 0;
    for (std::size_t c = 0; c < grid->water.size(); ++c) {
        QVERIFY(driver.maxTime[c] >= 0.0 && driver.maxTime[c] <= elapsed);
        // Has no lower bound, because a negative arrival time marks a cell the water never reached
        // to the tracked depth.
        QVERIFY(driver.arrivalTime[c] <= elapsed);
        if (driver.arrivalTime[c] >= 0.0) {
            ++arrived;
            QVERIFY(driver.maxDepth[c] > 0.002);
            // The maximum lies above the tracked depth, so it cannot come before that depth was
            // first passed.
            QVERIFY(driver.arrivalTime[c] <= driver.maxTime[c]);
        }
        if (grid->isNoData(c))
            QCOMPARE(grid->water[c], 0.0);
    }
    QVERIFY(arrived > 0);
}

// The flag expected from iterate() tells whether a step was asked for, not whether water moved:
// evaporation on dry ground counts, and so does propagation at rate 0.
void TestDriver::iterationFlags_data()
{
    QTest::addColumn<int>("rain");
    QTest::addColumn<bool>("propagation");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing to do") << 0 << false << false;
    QTest::newRow("rain only") << 5 << false << true;
    QTest::newRow("evaporation on dry ground") << -5 << false << true;
    QTest::newRow("propagation only") << 0 << true << true;
}

void TestDriver::iterationFlags()
{
    QFETCH(int, rain);
    QFETCH(bool, propagation);
    QFETCH(bool, changed);
    TerrainGrid grid(4, 4, 1.0);
    WaterPropagator propagator(0.25);
    SimulationDriver driver;
    driver.restart(grid);
    QCOMPARE(iterate(driver, grid, propagator, settings(rain, propagation, 0)), changed);
    // An iteration with nothing to do still counts and still adds its row after the starting one.
    QCOMPARE(driver.iterations, 1);
    QCOMPARE(driver.history.size(), std::size_t(2));
    // The rate is set only when the step runs.
    QCOMPARE(propagator.rate, propagation ? 0.0 : 0.25);
}

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestDriver)
#include "tst_driver.moc"
