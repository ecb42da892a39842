// A long run as a user's evening could have it: a hundred thousand ticks that
// switch between the two flow models, between terrains with and without
// cells without data, rain and evaporation, inflow and outflow boundaries,
// with resets and exports in the middle. No depth may become NaN or
// negative, cells without data stay dry, and the budget stays exact: stored
// water equals rain + inflow - evaporation - outflow to 1e-9 of all the
// water that came in. A second run does the same with the study's inputs
// and outputs: rain series and evaporation, infiltration by every method
// and by land cover, roughness per cell, gauges, hazard and wet time.

#include "io/rasterfile.h"
#include "io/resultfiles.h"
#include "simulation/gaugeset.h"
#include "simulation/inertialmodel.h"
#include "simulation/shallowwatermodel.h"
#include "simulation/simulationdriver.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include "common/steps.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <random>

namespace {

// Both runs start on kind 0 and later draw kinds 0 to 5, so the side runs from 24 to 39 cells and
// the cell size from 2 to 7. Odd kinds are sine terrain with size + 5 as second dimension, even
// ones are random and square. The numbers come from the caller's engine, so building a terrain
// also shifts every later draw of the test.
std::unique_ptr<TerrainGrid> terrain(int kind, std::mt19937& random)
{
    std::uniform_int_distribution<int> draw(0, 32767);
    const auto next = [&] { return draw(random); };
    const int size = 24 + kind * 3;
    auto grid = kind % 2 ? makeSineTerrain(size, size + 5, next)
                         : makeRandomTerrain(size, size, 3, 4, next);
    grid->cellSizeX = 2.0 + kind;
    grid->cellSizeY = 2.0 + kind;
    // True for kinds 0 and 3 only, so one random and one sine terrain have cells without data.
    if (kind % 3 == 0) {
        // A void and a strip of cells without data along one edge.
        std::vector<std::uint8_t> mask(grid->altitude.size(), 0);
        // Cells are stored row by row, so the first width indices are the row y = 0.
        for (int x = 0; x < grid->width; ++x)
            mask[std::size_t(x)] = 1;
        // For kind 0, 24 by 24 cells, this is 24 * 12 + 12 = 300, the cell (12, 12).
        mask[std::size_t(grid->width * (grid->height / 2) + grid->width / 2)] = 1;
        grid->markNoData(std::move(mask));
    }
    return grid;
}

// The first text has a header and no rows, so a phase can also run without any boundary. Both
// tests choose with % 4, which has to follow the number of entries here.
const char* boundaryFiles[] = {
    "where,kind,time_s,value\n",
    "where,kind,time_s,value\nwest,level,0,5.5\neast,free,,\n",
    "where,kind,time_s,value\nnorth,discharge,0,0.2\nnorth,discharge,600,0\nsouth,free,0,0.01\n",
    "where,kind,time_s,value\n3 3,discharge,0,0.05\n",
};

// Depths finite and not negative, cells without data dry.
bool soundWater(const TerrainGrid& grid)
{
    // The test for finite values is needed beside w < 0.0, because every comparison with NaN is
    // false and a NaN would pass. Dry means exactly 0.0 here, with no tolerance.
    for (std::size_t i = 0; i < grid.water.size(); ++i) {
        const double w = grid.water[i];
        if (!std::isfinite(w) || w < 0.0 || (grid.isNoData(i) && w != 0.0))
            return false;
    }
    return true;
}

// An empty vector passes, so this says nothing about whether the values were recorded at all.
bool finiteAndNotNegative(const std::vector<double>& values)
{
    for (double v : values)
        if (!std::isfinite(v) || v < 0.0)
            return false;
    return true;
}

// n must not be negative. Its remainder by 4 chooses the method and the same n gives the
// parameters, so the two are tied: n = 7 gives CurveNumber with 67, n = 5 gives Constant with rate
// 7. Multiples of 4 return the method as default constructed.
InfiltrationMethod methodNumber(int n)
{
    InfiltrationMethod m;
    switch (n % 4) {
    case 1:
        m.kind = InfiltrationMethod::Kind::Constant;
        m.rate = 2.0 + n % 7;
        break;
    case 2:
        m.kind = InfiltrationMethod::Kind::GreenAmpt;
        m.conductivity = 1.0 + n % 5;
        m.suction = 50.0 + n % 200;
        // Only 0.2 or 0.4 can come out: n % 4 is 2 in this case, so n % 8 is 2 or 6.
        m.deficit = 0.1 + 0.05 * (n % 8);
        break;
    case 3:
        m.kind = InfiltrationMethod::Kind::CurveNumber;
        m.curveNumber = 60.0 + n % 40;
        break;
    default:
        break;
    }
    return m;
}

// A stepped hyetograph from second t0 on: rain, pauses and evaporation.
Forcing stormFrom(double t0, std::mt19937& random)
{
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    TimeSeries series;
    // Two to five steps.
    const int steps = 2 + pick(random) % 4;
    double t = t0;
    for (int k = 0; k < steps; ++k) {
        series.times.push_back(t);
        // From -60 to 240; the negative values are the evaporation.
        series.values.push_back(double(pick(random) % 301) - 60.0);
        // Adds 60 to 1259 seconds, so the times rise strictly. The value reached after the last
        // step is not used.
        t += 60.0 + pick(random) % 1200;
    }
    return Forcing::series(std::move(series));
}

// The study's settings of a physical phase on grid: roughness per cell, and
// infiltration everywhere the same or by land cover of two classes.
ModelSettings studySettings(FlowKind kind, const TerrainGrid& grid, std::mt19937& random)
{
    // The per-cell vectors made below have one entry for each cell of this grid, so the settings
    // must be made again once the terrain is replaced.
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    ModelSettings s;
    s.kind = kind;
    // Half of the phases get roughness per cell, from 0.02 to 0.079; in the others manningCells
    // stays as default constructed.
    if (pick(random) % 2) {
        auto n = std::make_shared<std::vector<double>>(grid.altitude.size());
        for (double& v : *n)
            v = 0.02 + 0.001 * (pick(random) % 60);
        s.manningCells = std::move(n);
    }
    if (pick(random) % 3 == 0) {
        // The braces fix the order of the two draws from left to right, which plain function
        // arguments would not. Both classes may get the same kind of method.
        s.infiltration.methods = {methodNumber(pick(random)), methodNumber(pick(random))};
        auto classes = std::make_shared<std::vector<std::uint16_t>>(grid.altitude.size());
        // The classes are 0 or 1, one for each of the two entries in methods.
        for (std::uint16_t& c : *classes)
            c = std::uint16_t(pick(random) % 2);
        s.infiltration.methodCells = std::move(classes);
    } else {
        s.infiltration.methods = {methodNumber(pick(random))};
    }
    return s;
}

// Two points and two lines on grid, by the map coordinates of cell centres
// (a point on the middle cell would be on a cell without data).
std::string gaugeFile(const TerrainGrid& grid)
{
    // Gives "x y" as text, the form that both the points and the line ends use.
    const auto at = [&](int x, int y) {
        double mx = 0.0, my = 0.0;
        grid.geo.cellCentre(x, y, grid.height, &mx, &my);
        return std::to_string(mx) + " " + std::to_string(my);
    };
    // On the 24 by 24 terrain the points are (2, 2) and (8, 16), and the lines go from (1, 8) to
    // (22, 8) and from (2, 3) to (21, 22). Points and line ends keep off row 0 and the middle
    // cell, which terrain() may mark as without data.
    const int w = grid.width, h = grid.height;
    return "name,where\nlow," + at(2, 2) + "\nhigh," + at(w / 3, 2 * h / 3) + "\nacross," + at(1, h / 3)
        + " " + at(w - 2, h / 3) + "\nslant," + at(2, 3) + " " + at(w - 3, h - 2) + "\n";
}

} // namespace

// Qt Test finds the tests through the private slots and runs each once per row of the slot with
// the same name and _data. Two rows each make four runs of a hundred thousand ticks.
class TestLongRun : public QObject
{
    Q_OBJECT

private slots:
    void hundredThousandTicks_data();
    void hundredThousandTicks();
    void hundredThousandStudyTicks_data();
    void hundredThousandStudyTicks();
};

void TestLongRun::hundredThousandTicks_data()
{
    // Name and type must match the QFETCH in the test.
    QTest::addColumn<bool>("fullModel");
    QTest::newRow("propagation and local inertial") << false;
    QTest::newRow("propagation and full shallow water") << true;
}

void TestLongRun::hundredThousandTicks()
{
    QFETCH(bool, fullModel);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Both rows start from the same seed and fullModel takes no draw, so they go through the same
    // phases, terrains and settings and differ only in the physical model. One more draw anywhere
    // would change all that follows it.
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    std::unique_ptr<TerrainGrid> grid = terrain(0, random);
    WaterPropagator propagator(0.25);
    InertialModel inertial;
    ShallowWaterModel swe;
    SimulationDriver driver;
    driver.restart(*grid);
    double cameIn = 0.0; // everything that came in since the last restart
    bool physical = false;
    int phaseLeft = 0;
    IterationSettings settings;
    const int ticks = 100000;

    for (int tick = 0; tick < ticks; ++tick) {
        // With phaseLeft at 0 the first tick already draws a phase, before anything is stepped. A
        // phase set to 200 lasts 201 ticks, since the tick that draws it is stepped too.
        if (phaseLeft-- == 0) {
            phaseLeft = 200 + pick(random) % 3000;
            // One phase in ten each changes the terrain, dries it or exports; the other seven go
            // on with the water as it lies.
            const int choice = pick(random) % 10;
            if (choice == 0) {
                grid = terrain(pick(random) % 6, random);
                driver.restart(*grid);
                cameIn = 0.0;
            } else if (choice == 1) {
                driver.dry(*grid);
                cameIn = 0.0;
            } else if (choice == 2) {
                std::string error;
                QVERIFY2(writeRaster(dir.filePath("depth.tif").toStdString(), *grid, grid->water,
                                     RasterFormat::GeoTiff, error), error.c_str());
                QVERIFY(writeBudgetCsv(dir.filePath("budget.csv").toStdString(), driver.history,
                                       4.0, error));
            }
            physical = pick(random) % 3 == 0;
            // From -200 to 200, below zero for evaporation.
            settings.rain = pick(random) % 401 - 200;
            settings.ratePercent = pick(random) % 101;
            settings.propagation = pick(random) % 5 != 0;
            // Either model may last have run on a terrain since replaced, or before propagation
            // moved the water, so both are reset at the start of every physical phase.
            if (physical) {
                InertialSettings s;
                s.cellSizeX = grid->cellSizeX;
                s.cellSizeY = grid->cellSizeY;
                // The signed value is split so that at most one part is not zero: 120 gives rain
                // 120, and -120 gives evaporation 60. The full model gets the difference of the
                // two, here 120 or -60.
                s.rainMmPerHour = settings.rain > 0 ? settings.rain : 0.0;
                s.evaporationMmPerHour = settings.rain < 0 ? -settings.rain * 0.5 : 0.0;
                inertial.settings = s;
                inertial.reset(*grid);
                std::string error;
                QVERIFY2(inertial.boundaries.read(boundaryFiles[pick(random) % 4], *grid, &error),
                         error.c_str());
                swe.reset(*grid);
                // Both models work with the boundaries that were read once, so the file is drawn
                // only once as well.
                swe.setBoundaries(inertial.boundaries);
            }
        }
        if (physical && fullModel)
            driver.step(*grid, swe, Forcing::uniform(inertial.settings.rainMmPerHour
                                                     - inertial.settings.evaporationMmPerHour),
                        driver.time + 30.0);
        else if (physical)
            stepInertial(driver, *grid, inertial, driver.time + 30.0);
        else
            iterate(driver, *grid, propagator, settings);
        // Driver history grows by a record a tick; the long run keeps the
        // last stretch only, as a long session would export and move on.
        if (driver.history.size() > 5000)
            driver.history.erase(driver.history.begin(), driver.history.end() - 100);

        // Taken after the trimming, because erase would invalidate the reference. The last 100
        // records stay, so back() is still the newest one.
        const BudgetRecord& r = driver.history.back();
        cameIn = driver.budget.initialStored + driver.budget.rain + driver.budget.inflow;
        // Looking at every cell is the costly part, so it is done on every 97th tick and on the
        // last one, while the budget is checked on each tick.
        if (tick % 97 == 0 || tick == ticks - 1) {
            for (std::size_t i = 0; i < grid->water.size(); ++i) {
                const double w = grid->water[i];
                QVERIFY2(std::isfinite(w) && w >= 0.0, qPrintable(QString("tick %1").arg(tick)));
                if (grid->isNoData(i))
                    QCOMPARE(w, 0.0);
            }
        }
        // The limit grows with the water: 500 that came in allow an error of 5e-7. The 1e-12 keeps
        // it above zero when nothing has come in. A NaN error fails too, as its comparison is
        // false.
        QVERIFY2(std::abs(r.balanceError) <= 1e-9 * std::max(cameIn, 1e-12),
                 qPrintable(QString("tick %1: error %2 of %3").arg(tick).arg(r.balanceError).arg(cameIn)));
    }
}

void TestLongRun::hundredThousandStudyTicks_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::newRow("local inertial") << FlowKind::Inertial;
    QTest::newRow("full shallow water") << FlowKind::ShallowWater;
}

void TestLongRun::hundredThousandStudyTicks()
{
    QFETCH(FlowKind, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Unlike in the first test, each row has its own seed, so the two models meet different
    // terrains and storms.
    std::mt19937 random(kind == FlowKind::Inertial ? 2027 : 2028);
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    std::unique_ptr<TerrainGrid> grid = terrain(0, random);
    WaterPropagator propagator(0.25);
    SimulationSession session(propagator);
    SimulationDriver driver;
    driver.restart(*grid);
    GaugeSet gauges;
    int phaseLeft = 0;
    const int ticks = 100000;
    // That the run met what it is for: soil that took water, water that
    // flowed through a gauge line and a hazard somewhere.
    bool soaked = false, crossed = false, hazardous = false;

    for (int tick = 0; tick < ticks; ++tick) {
        if (phaseLeft-- == 0) {
            phaseLeft = 200 + pick(random) % 3000;
            const int choice = pick(random) % 8;
            if (choice == 0) {
                grid = terrain(pick(random) % 6, random);
                session.forget();
                driver.restart(*grid);
            } else if (choice == 1) {
                driver.dry(*grid);
            } else if (choice == 2 && !gauges.empty()) {
                // Gauges are first read at the end of the first phase's setup, so this branch
                // waits until a phase has run. It exports before restartModel below, and so shows
                // the model as the previous phase left it.
                const FlowModel& model = session.model(*grid);
                std::string error;
                QVERIFY2(writeRaster(dir.filePath("hazard.tif").toStdString(), *grid,
                                     model.hazardRatings(), RasterFormat::GeoTiff, error),
                         error.c_str());
                QVERIFY2(writeRaster(dir.filePath("wet-duration.asc").toStdString(), *grid,
                                     driver.wetDurations(), RasterFormat::AsciiGrid, error),
                         error.c_str());
                QVERIFY(writeGaugesInto(dir.path().toStdString(), gauges).isOk());
            }
            // Comes after a possible change of terrain, because the cells of the settings have to
            // fit the new grid.
            session.settings = studySettings(kind, *grid, random);
            session.forcing = pick(random) % 2 ? stormFrom(driver.time, random)
                                               : Forcing::uniform(double(pick(random) % 401) - 100.0);
            BoundaryConditions conditions;
            std::string error;
            QVERIFY2(conditions.read(boundaryFiles[pick(random) % 4], *grid, &error), error.c_str());
            session.setBoundaries(conditions);
            session.restartModel(*grid);
            // Fetched after restartModel, so that hazard tracking is switched on for the model
            // this phase will step.
            FlowModel& model = session.model(*grid);
            model.trackHazard(*grid, 0.5);
            driver.trackTimes(0.01);
            driver.trackWetDuration(*grid);
            GaugeSet::Error refused;
            // Read again in every phase, since the gauges are placed by the coordinates of the
            // current grid. The message shows the problem as its bare number.
            QVERIFY2(gauges.read(gaugeFile(*grid), *grid, &refused), qPrintable(QString::number(int(refused.problem))));
        }
        session.step(*grid, driver, driver.time + 30.0);
        if (tick % 50 == 0)
            gauges.sample(*grid, session.model(*grid), driver.time);
        if (driver.history.size() > 5000)
            driver.history.erase(driver.history.begin(), driver.history.end() - 100);

        const BudgetRecord& r = driver.history.back();
        const double cameIn = driver.budget.initialStored + driver.budget.rain + driver.budget.inflow;
        if (tick % 97 == 0 || tick == ticks - 1) {
            QVERIFY2(soundWater(*grid), qPrintable(QString("tick %1").arg(tick)));
            const FlowModel& model = session.model(*grid);
            QVERIFY2(finiteAndNotNegative(model.hazardRatings()), qPrintable(QString("tick %1").arg(tick)));
            QVERIFY2(finiteAndNotNegative(driver.wetDurations()), qPrintable(QString("tick %1").arg(tick)));
            QVERIFY2(finiteAndNotNegative(model.infiltrated()), qPrintable(QString("tick %1").arg(tick)));
            QVERIFY(driver.budget.infiltration >= 0.0);
            // Kept across phases, because a later restart of the budget must not undo what was
            // seen.
            soaked = soaked || driver.budget.infiltration > 0.0;
            for (double v : model.hazardRatings())
                hazardous = hazardous || v > 0.0;
            // back() on an empty vector is undefined, so without samples the loop runs over an
            // empty list.
            for (const GaugeSet::Reading& g : gauges.samples.empty() ? std::vector<GaugeSet::Reading>()
                                                                     : gauges.samples.back().readings) {
                // Only finite values are asked for; the sign is left open.
                QVERIFY(std::isfinite(g.depth) && std::isfinite(g.speed) && std::isfinite(g.discharge));
                crossed = crossed || g.discharge != 0.0;
            }
        }
        QVERIFY2(std::abs(r.balanceError) <= 1e-9 * std::max(cameIn, 1e-12),
                 qPrintable(QString("tick %1: error %2 of %3").arg(tick).arg(r.balanceError).arg(cameIn)));
    }
    // Checked for each row, so a run in which no soil, gauge or hazard ever came into play fails
    // even with an exact budget.
    QVERIFY(soaked);
    QVERIFY(crossed);
    QVERIFY(hazardous);
}

// Runs without a GUI application, so no display is needed. The moc file is included because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestLongRun)
#include "tst_longrun.moc"
