// A long run as a user's evening could have it: a hundred thousand ticks that
// switch between the two flow models, between terrains with and without
// cells without data, rain and evaporation, inflow and outflow boundaries,
// with resets and exports in the middle. No depth may become NaN or
// negative, cells without data stay dry, and the budget stays exact: stored
// water equals rain + inflow - evaporation - outflow to 1e-9 of all the
// water that came in.

#include "io/rasterfile.h"
#include "io/resultfiles.h"
#include "simulation/inertialmodel.h"
#include "simulation/shallowwatermodel.h"
#include "simulation/simulationdriver.h"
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

std::unique_ptr<TerrainGrid> terrain(int kind, std::mt19937& random)
{
    std::uniform_int_distribution<int> draw(0, 32767);
    const auto next = [&] { return draw(random); };
    const int size = 24 + kind * 3;
    auto grid = kind % 2 ? makeSineTerrain(size, size + 5, next)
                         : makeRandomTerrain(size, size, 3, 4, next);
    grid->cellSizeX = 2.0 + kind;
    grid->cellSizeY = 2.0 + kind;
    if (kind % 3 == 0) {
        // A void and a strip of cells without data along one edge.
        std::vector<std::uint8_t> mask(grid->altitude.size(), 0);
        for (int x = 0; x < grid->width; ++x)
            mask[std::size_t(x)] = 1;
        mask[std::size_t(grid->width * (grid->height / 2) + grid->width / 2)] = 1;
        grid->markNoData(std::move(mask));
    }
    return grid;
}

const char* boundaryFiles[] = {
    "where,kind,time_s,value\n",
    "where,kind,time_s,value\nwest,level,0,5.5\neast,free,,\n",
    "where,kind,time_s,value\nnorth,discharge,0,0.2\nnorth,discharge,600,0\nsouth,free,0,0.01\n",
    "where,kind,time_s,value\n3 3,discharge,0,0.05\n",
};

} // namespace

class TestLongRun : public QObject
{
    Q_OBJECT

private slots:
    void hundredThousandTicks_data();
    void hundredThousandTicks();
};

void TestLongRun::hundredThousandTicks_data()
{
    QTest::addColumn<bool>("fullModel");
    QTest::newRow("propagation and local inertial") << false;
    QTest::newRow("propagation and full shallow water") << true;
}

void TestLongRun::hundredThousandTicks()
{
    QFETCH(bool, fullModel);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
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
        if (phaseLeft-- == 0) {
            phaseLeft = 200 + pick(random) % 3000;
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
            settings.rain = pick(random) % 401 - 200;
            settings.ratePercent = pick(random) % 101;
            settings.propagation = pick(random) % 5 != 0;
            if (physical) {
                InertialSettings s;
                s.cellSizeX = grid->cellSizeX;
                s.cellSizeY = grid->cellSizeY;
                s.rainMmPerHour = settings.rain > 0 ? settings.rain : 0.0;
                s.evaporationMmPerHour = settings.rain < 0 ? -settings.rain * 0.5 : 0.0;
                inertial.settings = s;
                inertial.reset(*grid);
                std::string error;
                QVERIFY2(inertial.boundaries.read(boundaryFiles[pick(random) % 4], *grid, &error),
                         error.c_str());
                swe.reset(*grid);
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

        const BudgetRecord& r = driver.history.back();
        cameIn = driver.budget.initialStored + driver.budget.rain + driver.budget.inflow;
        if (tick % 97 == 0 || tick == ticks - 1) {
            for (std::size_t i = 0; i < grid->water.size(); ++i) {
                const double w = grid->water[i];
                QVERIFY2(std::isfinite(w) && w >= 0.0, qPrintable(QString("tick %1").arg(tick)));
                if (grid->isNoData(i))
                    QCOMPARE(w, 0.0);
            }
        }
        QVERIFY2(std::abs(r.balanceError) <= 1e-9 * std::max(cameIn, 1e-12),
                 qPrintable(QString("tick %1: error %2 of %3").arg(tick).arg(r.balanceError).arg(cameIn)));
    }
}

QTEST_GUILESS_MAIN(TestLongRun)
#include "tst_longrun.moc"
