#include "simulation/rain.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include "common/totalwater.h"

#include <QtTest>

#include <cmath>
#include <memory>
#include <random>

namespace {

// What one call of addRain(grid, depth) changes the total by: depth on every
// interior cell, or, for evaporation, no more than each cell holds.
double rainBudget(const TerrainGrid& grid, double depth)
{
    double change = 0.0;
    for (int y = 1; y < grid.height - 1; ++y)
        for (int x = 1; x < grid.width - 1; ++x) {
            const double w = grid.water[x + y * grid.width];
            change += depth >= 0.0 ? depth : -std::min(w, -depth);
        }
    return change;
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void longRunKeepsBudgetAndSanity();
};

// Thousands of ticks as the main window runs them (rain or evaporation, then a
// propagation step at the panel's rate), switching terrains and sizes on the
// way: no NaN, no negative depth, and the water on the grid always equals what
// rain added minus what evaporation took.
void TestSoak::longRunKeepsBudgetAndSanity()
{
    std::mt19937 random(20261222);
    std::srand(5);
    WaterPropagator propagator(0.25);
    const QSize sizes[] = {{151, 151}, {80, 120}, {151, 151}, {33, 21}};
    for (const QSize& size : sizes) {
        auto grid = makeRandomTerrain(size.width(), size.height(), 7, 8, cLibraryDraw);
        double budget = 0.0;
        double rained = 0.0; // all that rain ever added: the scale of the rounding
        int rainValue = 0;
        for (int tick = 0; tick < 1500; ++tick) {
            if (tick % 100 == 0) {
                // Mostly rain, with spells of evaporation that dry cells out.
                rainValue = std::uniform_int_distribution<int>(-120, 200)(random);
                propagator.setRate(std::uniform_int_distribution<int>(0, 100)(random) * 0.01);
            }
            if (rainValue != 0) {
                const double depth = rainValue * 0.00001;
                const double change = rainBudget(*grid, depth);
                budget += change;
                rained += std::max(change, 0.0);
                addRain(*grid, depth);
            }
            propagator.step(grid.get());

            if (tick % 50 == 49) {
                for (double w : grid->water) {
                    QVERIFY(std::isfinite(w));
                    QVERIFY(w >= 0.0);
                }
                const double total = totalWater(*grid);
                QVERIFY2(std::abs(total - budget) <= 1e-9 * rained,
                         qPrintable(QString("tick %1: water %2, budget %3")
                                        .arg(tick)
                                        .arg(total, 0, 'g', 17)
                                        .arg(budget, 0, 'g', 17)));
            }
        }
        QVERIFY(totalWater(*grid) > 0.0);
    }
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
