#include "simulation/boundaryconditions.h"
#include "simulation/forcing.h"
#include "simulation/shallowwatermodel.h"
#include "simulation/simulationdriver.h"
#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include "common/levelbasin.h"
#include "common/threadcount.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using Kind = BoundaryConditions::Kind;
const double g = 9.81;
const double pi = 3.14159265358979323846;

TimeSeries constant(double value)
{
    TimeSeries s;
    s.times = {0.0};
    s.values = {value};
    return s;
}

ShallowWaterSettings settingsOf(int order, double cfl, double manning = 0.0)
{
    ShallowWaterSettings s;
    s.order = order;
    s.cfl = cfl;
    s.manning = manning;
    return s;
}

// Steps until exactly `until` seconds since the reset.
void advance(ShallowWaterModel& model, TerrainGrid& grid, double until,
             const Forcing& forcing = Forcing())
{
    while (model.time < until)
        if (!(model.step(grid, forcing, until - model.time).dt > 0.0))
            return;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A channel of one row along x, cells dx apart, frictionless: the
// one-dimensional problems.
struct Channel {
    TerrainGrid grid;
    double dx;
    Channel(double length, double dx) : grid(int(std::lround(length / dx)), 1, 0.0), dx(dx)
    {
        grid.cellSizeX = grid.cellSizeY = dx;
    }
    double centre(int i) const { return (i + 0.5) * dx; }
};

// L1 distance between the depths of a channel and h(x), over its length (m2).
double l1(const Channel& c, const std::function<double(double)>& h)
{
    double sum = 0.0;
    for (int i = 0; i < c.grid.width; ++i)
        sum += std::fabs(c.grid.water[std::size_t(i)] - h(c.centre(i))) * c.dx;
    return sum;
}

// The farthest x where the channel is deeper than depth.
double reach(const Channel& c, double depth)
{
    double x = 0.0;
    for (int i = 0; i < c.grid.width; ++i)
        if (c.grid.water[std::size_t(i)] > depth)
            x = (i + 1) * c.dx;
    return x;
}

// Ritter (1892): a dam at x0 holding h0 over a dry, flat, frictionless bed
// breaks at t = 0. With c0 = sqrt(g h0), for t > 0: h = h0 upstream of
// x0 - c0 t, h = (2 c0 - (x - x0) / t)^2 / (9 g) across the rarefaction up to
// the front at x0 + 2 c0 t, and 0 beyond it.
double ritter(double x, double t, double x0, double h0)
{
    const double c0 = std::sqrt(g * h0);
    const double xi = (x - x0) / t;
    if (xi <= -c0)
        return h0;
    if (xi >= 2.0 * c0)
        return 0.0;
    return (2.0 * c0 - xi) * (2.0 * c0 - xi) / (9.0 * g);
}

// Stoker (1957): the same over still water hr downstream. A rarefaction
// runs upstream and a bore at speed S downstream, with the middle state
// (hm, um) joining them: across the bore hm = hr / 2 (sqrt(1 + 8 S^2 / (g hr))
// - 1) and um = S (1 - hr / hm) (mass and momentum), and through the
// rarefaction um = 2 (c0 - sqrt(g hm)). S solves the two by bisection.
struct Stoker {
    double x0, h0, hr, S = 0.0, hm = 0.0, um = 0.0;
    Stoker(double x0, double h0, double hr) : x0(x0), h0(h0), hr(hr)
    {
        const auto middle = [&](double s) { return hr / 2.0 * (std::sqrt(1.0 + 8.0 * s * s / (g * hr)) - 1.0); };
        const auto mismatch = [&](double s) {
            const double h = middle(s);
            return s * (1.0 - hr / h) - 2.0 * (std::sqrt(g * h0) - std::sqrt(g * h));
        };
        double low = std::sqrt(g * hr), high = 2.0 * std::sqrt(g * h0) + std::sqrt(g * hr);
        for (int k = 0; k < 200; ++k) {
            const double mid = 0.5 * (low + high);
            (mismatch(mid) < 0.0 ? low : high) = mid;
        }
        S = 0.5 * (low + high);
        hm = middle(S);
        um = S * (1.0 - hr / hm);
    }
    double operator()(double x, double t) const
    {
        const double c0 = std::sqrt(g * h0), cm = std::sqrt(g * hm);
        const double xi = (x - x0) / t;
        if (xi <= -c0)
            return h0;
        if (xi <= um - cm)
            return (2.0 * c0 - xi) * (2.0 * c0 - xi) / (9.0 * g);
        if (xi < S)
            return hm;
        return hr;
    }
};

// A bumpy bed of whole eighths of a metre with islands above a lake at 1.5 m.
void fillBumpyLake(TerrainGrid& grid, bool deepEverywhere)
{
    grid.cellSizeX = grid.cellSizeY = 5.0;
    std::mt19937 random(3);
    for (std::size_t i = 0; i < grid.altitude.size(); ++i) {
        grid.altitude[i] = double(random() % 17) * 0.125 - (deepEverywhere ? 1.0 : 0.0);
        grid.water[i] = std::max(1.5 - grid.altitude[i], 0.0);
    }
}

// Rough ground with a few cells without data, every kind of boundary, and
// a point inflow and a line withdrawal.
void everyBoundary(ShallowWaterModel& model, TerrainGrid& grid)
{
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> bump(-0.3, 0.3);
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            grid.altitude[std::size_t(x + y * grid.width)] = 0.02 * (grid.width - x) + 0.01 * y + bump(random);
    grid.noData.assign(grid.altitude.size(), 0);
    for (int k = 0; k < grid.width * grid.height / 40; ++k)
        grid.noData[std::size_t(random() % std::uint64_t(grid.width * grid.height))] = 1;
    for (std::size_t i = 0; i < grid.water.size(); ++i)
        grid.water[i] = i % 7 == 0 && !grid.isNoData(i) ? 0.4 : 0.0;
    BoundaryConditions& b = model.boundaries;
    b.edges[BoundaryConditions::West].kind = Kind::Level;
    b.edges[BoundaryConditions::West].series.times = {0.0, 1800.0, 3600.0};
    b.edges[BoundaryConditions::West].series.values = {0.0, 1.6, 0.2};
    b.edges[BoundaryConditions::East].kind = Kind::Free;
    b.edges[BoundaryConditions::South].kind = Kind::Discharge;
    b.edges[BoundaryConditions::South].series.times = {600.0, 2400.0};
    b.edges[BoundaryConditions::South].series.values = {0.5, 3.0};
    b.edges[BoundaryConditions::North].kind = Kind::Free;
    b.edges[BoundaryConditions::North].series = constant(0.01);
    BoundaryConditions::Source point;
    point.cells = {std::size_t(grid.width / 2 + grid.width * (grid.height / 2))};
    point.discharge = constant(0.8);
    BoundaryConditions::Source line;
    for (int x = 3; x < 9; ++x)
        line.cells.push_back(std::size_t(x + grid.width * 3));
    line.discharge.times = {0.0, 3000.0};
    line.discharge.values = {-0.05, -0.4};
    b.sources = {point, line};
    for (const auto& source : b.sources)
        for (std::size_t c : source.cells)
            grid.noData[c] = 0;
}

} // namespace

class TestShallowWater : public QObject
{
    Q_OBJECT

private slots:
    void orders_data();
    void lakeAtRest_data();
    void lakeAtRest();
    void ritterDamBreak_data() { orders_data(); }
    void ritterDamBreak();
    void stokerDamBreak_data() { orders_data(); }
    void stokerDamBreak();
    void thackerOscillation_data() { orders_data(); }
    void thackerOscillation();
    void waveFront_data();
    void waveFront();
    void radialDamBreakIsSymmetric_data() { orders_data(); }
    void radialDamBreakIsSymmetric();
    void massBalance_data() { orders_data(); }
    void massBalance();
    void sameBitsOnAnyThreadCount_data() { orders_data(); }
    void sameBitsOnAnyThreadCount();
    void thinFilmsMove();
    void uniformLayerKeepsTheBits_data() { orders_data(); }
    void uniformLayerKeepsTheBits();
    void twoRoughnessNormalDepths();
    void diagonalNormalFlow();
    void partialEdgeInflowVolume();
    void levelsHold_data();
    void levelsHold();
    void placesSameBitsOnAnyThreadCount();
};

void TestShallowWater::orders_data()
{
    QTest::addColumn<int>("order");
    QTest::newRow("order 1") << 1;
    QTest::newRow("order 2") << 2;
}

void TestShallowWater::lakeAtRest_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("levelEdges");
    QTest::newRow("order 1, walls, islands") << 1 << false;
    QTest::newRow("order 2, walls, islands") << 2 << false;
    QTest::newRow("order 1, level edges") << 1 << true;
    QTest::newRow("order 2, level edges") << 2 << true;
}

// Still water over a bumpy bed with emerged islands, at the largest
// Courant number of each order: the hydrostatic reconstruction balances the
// bed's slope, so the water stays still to rounding (to 1e-10 m, speeds
// at most 1e-9 m/s) for 1000 steps.
void TestShallowWater::lakeAtRest()
{
    QFETCH(int, order);
    QFETCH(bool, levelEdges);
    TerrainGrid grid(31, 23, 0.0);
    fillBumpyLake(grid, levelEdges);
    const std::vector<double> start = grid.water;
    ShallowWaterModel model(settingsOf(order, ShallowWaterSettings::largestCfl(order), 0.03));
    model.reset(grid);
    if (levelEdges)
        for (auto& edge : model.boundaries.edges) {
            edge.kind = Kind::Level;
            edge.series = constant(1.5);
        }
    for (int k = 0; k < 1000; ++k)
        QVERIFY(model.step(grid, Forcing(), 10.0).dt > 0.0);
    double worstDepth = 0.0, worstSpeed = 0.0;
    for (std::size_t i = 0; i < start.size(); ++i) {
        worstDepth = std::max(worstDepth, std::fabs(grid.water[i] - start[i]));
        if (grid.water[i] > 0.0)
            worstSpeed = std::max(worstSpeed, std::hypot(model.dischargeX(i), model.dischargeY(i)) / grid.water[i]);
    }
    const QString figures = QString("depth %1 m, speed %2 m/s").arg(worstDepth).arg(worstSpeed);
    QVERIFY2(worstDepth <= 1e-10, qPrintable(figures));
    QVERIFY2(worstSpeed <= 1e-9, qPrintable(figures));
}

// Ritter's dam break, 1 m of water over a dry bed, in a 2 km channel with
// the dam at 1 km, at 30 and 60 s, with cells of 10 and 5 m. The front is
// taken where the depth falls below 1 mm, in the model and in the analytic
// solution (2 c0 t - sqrt(9 g 0.001) t past the dam). The rarefaction is
// followed closely; the film at the tip, where the depth falls to zero
// quadratically, is thinner than the analytic one, so the front lags, less
// only slowly with finer cells. Reached (order 1 / 2): L1 8.1 / 4.9 m2 at
// 30 s and 10.9 / 5.1 at 60 s with 10 m cells, 7.0 / 2.5 at 5 m (observed
// order 0.6 / 1.0); the front 9 / 29 m behind at 30 s and 48 / 58 m at
// 60 s with 10 m cells, 24 / 29 and 48 m with 5 m cells (at most 16 % of
// its run).
void TestShallowWater::ritterDamBreak()
{
    QFETCH(int, order);
    const double x0 = 1000.0, h0 = 1.0;
    double errors[2][2];
    QString figures;
    for (int r = 0; r < 2; ++r) {
        Channel c(2000.0, r == 0 ? 10.0 : 5.0);
        for (int i = 0; i < c.grid.width; ++i)
            c.grid.water[std::size_t(i)] = c.centre(i) < x0 ? h0 : 0.0;
        ShallowWaterModel model(settingsOf(order, 0.5));
        model.reset(c.grid);
        for (int k = 0; k < 2; ++k) {
            const double t = 30.0 * (k + 1);
            advance(model, c.grid, t);
            errors[r][k] = l1(c, [&](double x) { return ritter(x, t, x0, h0); });
            const double front = x0 + (2.0 * std::sqrt(g * h0) - std::sqrt(9.0 * g * 1e-3)) * t;
            const double reached = reach(c, 1e-3);
            figures += QString(" dx %1 t %2: L1 %3, front %4 m (analytic %5);")
                           .arg(c.dx).arg(t).arg(errors[r][k]).arg(reached).arg(front);
            QVERIFY2(std::fabs(front - reached) <= 0.2 * (front - x0), qPrintable(figures));
        }
    }
    qInfo("Ritter, order %d:%s observed order %.2f", order, qPrintable(figures),
          std::log2(errors[0][1] / errors[1][1]));
    for (int k = 0; k < 2; ++k) {
        QVERIFY2(errors[1][k] < errors[0][k], qPrintable(figures));
        // Under 1.2 % of the volume released (1000 m2) with 10 m cells.
        QVERIFY2(errors[0][k] < (order == 1 ? 12.0 : 6.0), qPrintable(figures));
    }
}

// Stoker's dam break, 1 m over 0.1 m of still water: bore at S t past the
// dam with hm behind it (S = 3.10 m/s, hm = 0.40 m). The bore (where the
// depth crosses (hm + hr) / 2) lies within 2 cells of S t. Reached (order
// 1 / 2, 10 m cells): L1 10.7 / 5.2 m2 at 30 s, 12.7 / 5.3 at 60 s, halved
// at 5 m (observed order 0.8 / 1.0: the bore is a discontinuity).
void TestShallowWater::stokerDamBreak()
{
    QFETCH(int, order);
    const Stoker exact(1000.0, 1.0, 0.1);
    double errors[2][2];
    QString figures;
    for (int r = 0; r < 2; ++r) {
        Channel c(2000.0, r == 0 ? 10.0 : 5.0);
        for (int i = 0; i < c.grid.width; ++i)
            c.grid.water[std::size_t(i)] = c.centre(i) < exact.x0 ? exact.h0 : exact.hr;
        ShallowWaterModel model(settingsOf(order, 0.5));
        model.reset(c.grid);
        for (int k = 0; k < 2; ++k) {
            const double t = 30.0 * (k + 1);
            advance(model, c.grid, t);
            errors[r][k] = l1(c, [&](double x) { return exact(x, t); });
            const double bore = exact.x0 + exact.S * t;
            const double reached = reach(c, 0.5 * (exact.hm + exact.hr));
            figures += QString(" dx %1 t %2: L1 %3, bore %4 m (analytic %5);")
                           .arg(c.dx).arg(t).arg(errors[r][k]).arg(reached).arg(bore);
            QVERIFY2(std::fabs(reached - bore) <= 2.0 * c.dx, qPrintable(figures));
        }
    }
    qInfo("Stoker, order %d:%s observed order %.2f", order, qPrintable(figures),
          std::log2(errors[0][1] / errors[1][1]));
    for (int k = 0; k < 2; ++k) {
        QVERIFY2(errors[1][k] < errors[0][k], qPrintable(figures));
        QVERIFY2(errors[0][k] < (order == 1 ? 14.0 : 6.0), qPrintable(figures));
    }
}

// Thacker (1981), the planar surface in a paraboloid: bed z = -h0 (1 - r^2 / a^2)
// around the centre of a 4 m box, a = 1 m, h0 = 0.1 m, eta = 0.5 m. The
// surface stays a plane, tilted and turning with omega = sqrt(2 g h0) / a:
//     h = eta h0 / a^2 (2 x cos(omega t) + 2 y sin(omega t) - eta) - z   (where positive)
//     u = -eta omega sin(omega t), v = eta omega cos(omega t)
// with x, y from the centre. After one period the water is back where it
// started; frictionless, nothing leaves the box, so the volume stays to
// 1e-12 of itself.
void TestShallowWater::thackerOscillation()
{
    QFETCH(int, order);
    const double a = 1.0, h0 = 0.1, eta = 0.5, side = 4.0;
    const double omega = std::sqrt(2.0 * g * h0) / a;
    const int n = 100;
    const double dx = side / n;
    TerrainGrid grid(n, n, 0.0);
    grid.cellSizeX = grid.cellSizeY = dx;
    const auto exact = [&](double x, double y, double t) {
        const double z = -h0 * (1.0 - (x * x + y * y) / (a * a));
        return std::max(0.0, eta * h0 / (a * a) * (2.0 * x * std::cos(omega * t) + 2.0 * y * std::sin(omega * t) - eta) - z);
    };
    ShallowWaterModel model(settingsOf(order, 0.5));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = (i + 0.5) * dx - side / 2, y = (j + 0.5) * dx - side / 2;
            const std::size_t c = std::size_t(i + j * n);
            grid.altitude[c] = -h0 * (1.0 - (x * x + y * y) / (a * a));
            grid.water[c] = exact(x, y, 0.0);
        }
    model.reset(grid);
    for (std::size_t c = 0; c < grid.water.size(); ++c)
        if (grid.water[c] > 0.0)
            model.setDischarge(c, 0.0, grid.water[c] * eta * omega);
    double volume = 0.0;
    for (double h : grid.water)
        volume += h;
    const double period = 2.0 * pi / omega;
    advance(model, grid, period);
    double error = 0.0, after = 0.0, wetExact = 0.0, wetModel = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = (i + 0.5) * dx - side / 2, y = (j + 0.5) * dx - side / 2;
            const double h = grid.water[std::size_t(i + j * n)];
            const double e = exact(x, y, period);
            error += std::fabs(h - e) * dx * dx;
            after += h;
            wetExact += e > 1e-3 ? 1 : 0;
            wetModel += h > 1e-3 ? 1 : 0;
        }
    const double drift = std::fabs(after - volume) / volume;
    const QString figures = QString("L1 %1 m3 of %2 m3, wet cells %3 (analytic %4), volume drift %5")
                                .arg(error).arg(volume * dx * dx).arg(wetModel).arg(wetExact).arg(drift);
    qInfo("Thacker, order %d: %s", order, qPrintable(figures));
    QVERIFY2(drift <= 1e-12, qPrintable(figures));
    QVERIFY2(error <= (order == 1 ? 0.3 : 0.05) * volume * dx * dx, qPrintable(figures));
    QVERIFY2(std::fabs(wetModel - wetExact) <= (order == 1 ? 0.25 : 0.05) * wetExact, qPrintable(figures));
}

void TestShallowWater::waveFront_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("dx");
    for (int order : {1, 2})
        for (double dx : {50.0, 25.0, 12.5})
            QTest::addRow("order %d, dx %g m", order, dx) << order << dx;
}

// Hunter et al. (2005): a front over a horizontal plane driven by a depth
// that rises at its upstream end as h(0, t) = [(7/3) n^2 u^2 (u t)]^(3/7),
// n = 0.01, u = 1 m/s; then h(x, t) = [(7/3) n^2 u^2 (u t - x)]^(3/7) for
// x <= u t and the front is at u t (3600 m at 1 h), taken in the model as
// the last cell deeper than 1 cm (the analytic depth is 1 cm 9 cm behind
// its front). Keeping the convective term, the front at order 2 lands on
// its cell at every resolution, RMS 1.3, 0.76 and 0.43 cm at 50, 25 and
// 12.5 m; order 1 spreads it 3 cells ahead (RMS 0.90, 0.58 and 0.37 cm).
// The local inertial model lags 2, 9 and 22 cells at 50, 25 and 12.5 m.
void TestShallowWater::waveFront()
{
    QFETCH(int, order);
    QFETCH(double, dx);
    const double n = 0.01, u = 1.0, end = 3600.0;
    const auto depth = [&](double x, double t) {
        return x < u * t ? std::pow(7.0 / 3.0 * n * n * u * u * (u * t - x), 3.0 / 7.0) : 0.0;
    };
    Channel c(5000.0, dx);
    ShallowWaterModel model(settingsOf(order, 0.5, n));
    model.reset(c.grid);
    auto& west = model.boundaries.edges[BoundaryConditions::West];
    west.kind = Kind::Level;
    for (int t = 0; t <= int(end); t += 10) {
        west.series.times.push_back(t);
        west.series.values.push_back(depth(0.0, t));
    }
    advance(model, c.grid, end);
    double squares = 0.0;
    int wetted = 0, front = -1;
    for (int i = 0; i < c.grid.width; ++i) {
        const double error = c.grid.water[std::size_t(i)] - depth(c.centre(i), end);
        if (c.centre(i) <= u * end) {
            squares += error * error;
            ++wetted;
        }
        if (c.grid.water[std::size_t(i)] > 1e-2)
            front = i;
    }
    const double rms = std::sqrt(squares / wetted);
    const double lag = (u * end - (front + 1) * dx) / dx;
    const QString figures = QString("front %1 cells behind, rms %2 m").arg(lag).arg(rms);
    qInfo("Hunter, order %d, dx %g: %s", order, dx, qPrintable(figures));
    QVERIFY2(std::fabs(lag) <= (order == 1 ? 3.0 : 2.0), qPrintable(figures));
    QVERIFY2(rms <= 0.04, qPrintable(figures));
}

// A column of water in the middle of a square grid of square cells falls
// and spreads: the grid is its own mirror image left-right, top-bottom and
// about its diagonal, and so must the water be, to the bit, at every step.
void TestShallowWater::radialDamBreakIsSymmetric()
{
    QFETCH(int, order);
    const int n = 41;
    TerrainGrid grid(n, n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double r = std::hypot(i - 20, j - 20);
            grid.water[std::size_t(i + j * n)] = r < 8.0 ? 2.0 : 0.1;
            grid.altitude[std::size_t(i + j * n)] = 0.01 * r * r;
        }
    ShallowWaterModel model(settingsOf(order, 0.5, 0.02));
    model.reset(grid);
    for (int k = 0; k < 300; ++k) {
        model.step(grid, Forcing(), 10.0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double h = grid.water[std::size_t(i + j * n)];
                const double mirrors[] = {grid.water[std::size_t(n - 1 - i + j * n)],
                                          grid.water[std::size_t(i + (n - 1 - j) * n)],
                                          grid.water[std::size_t(j + i * n)]};
                for (double m : mirrors)
                    if (std::memcmp(&h, &m, sizeof h) != 0)
                        QFAIL(qPrintable(QString("step %1, cell (%2, %3): %4 against %5")
                                             .arg(k).arg(i).arg(j).arg(h, 0, 'g', 17).arg(m, 0, 'g', 17)));
            }
    }
}

// Every way water comes and goes at once, through the driver: rain, then
// evaporation, rough ground with cells without data, every kind of edge,
// a point inflow and a line withdrawal. The budget's balance error stays
// under 1e-12 of the water that was ever there, and no depth is negative.
void TestShallowWater::massBalance()
{
    QFETCH(int, order);
    TerrainGrid grid(40, 30, 0.0);
    grid.cellSizeX = 8.0;
    grid.cellSizeY = 6.0;
    ShallowWaterModel model(settingsOf(order, 0.5, 0.03));
    everyBoundary(model, grid);
    model.reset(grid);
    SimulationDriver driver;
    driver.restart(grid);
    for (int hour = 0; hour < 4; ++hour) {
        const Forcing weather = Forcing::uniform(hour < 2 ? 60.0 : -20.0);
        const double end = 3600.0 * (hour + 1);
        while (driver.time < end)
            driver.step(grid, model, weather, end);
        const BudgetRecord& last = driver.history.back();
        const double scale = driver.budget.initialStored + last.rain + last.inflow;
        QVERIFY2(std::fabs(last.balanceError) <= 1e-12 * scale,
                 qPrintable(QString("hour %1: %2 off in %3").arg(hour + 1).arg(last.balanceError).arg(scale)));
        for (std::size_t i = 0; i < grid.water.size(); ++i)
            QVERIFY(grid.water[i] >= 0.0 && std::isfinite(grid.water[i]));
    }
    QVERIFY(driver.budget.inflow > 0.0 && driver.budget.outflow > 0.0);
    QVERIFY(driver.budget.rain > 0.0 && driver.budget.evaporation > 0.0);
}

// The same run on 1, 2 and 7 threads, with and without the AVX2 build, on
// a grid large enough to be shared: the same depths, to the bit.
void TestShallowWater::sameBitsOnAnyThreadCount()
{
    QFETCH(int, order);
    std::vector<double> first;
    for (bool avx2 : {true, false})
        for (int threads : {1, 2, 7}) {
            ThreadCount count(threads);
            allowAvx2(avx2);
            TerrainGrid grid(300, 240, 0.0);
            grid.cellSizeX = grid.cellSizeY = 5.0;
            ShallowWaterModel model(settingsOf(order, 0.5, 0.03));
            everyBoundary(model, grid);
            model.reset(grid);
            for (int k = 0; k < 40; ++k)
                model.step(grid, Forcing::uniform(30.0), 10.0);
            allowAvx2(true);
            if (first.empty())
                first = grid.water;
            else
                QVERIFY2(sameBits(grid.water, first),
                         qPrintable(QString("%1 threads, %2").arg(threads).arg(avx2 ? "AVX2" : "baseline")));
        }
}

// Rain on a dry plane tilted at 1 %: a film of millimetres runs down it
// and leaves through the free lower edge, at the speed of its normal depth.
void TestShallowWater::thinFilmsMove()
{
    TerrainGrid grid(60, 3, 0.0);
    grid.cellSizeX = grid.cellSizeY = 2.0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 60; ++x)
            grid.altitude[std::size_t(x + 60 * y)] = 0.01 * 2.0 * (60 - x);
    ShallowWaterModel model(settingsOf(2, 0.5, 0.03));
    model.reset(grid);
    model.boundaries.edges[BoundaryConditions::East].kind = Kind::Free;
    SimulationDriver driver;
    driver.restart(grid);
    const Forcing rain = Forcing::uniform(50.0);
    while (driver.time < 3600.0)
        driver.step(grid, model, rain, 3600.0);
    double deepest = 0.0;
    for (double h : grid.water)
        deepest = std::max(deepest, h);
    // At steady state the outflow matches the rain: 50 mm/h over 120 m of
    // slope is q = 1.67e-3 m2/s at the foot, a normal depth of
    // (q n / sqrt(S))^(3/5) = 1.05 cm, and films of millimetres upslope.
    QVERIFY2(deepest < 0.02 && deepest > 0.005, qPrintable(QString::number(deepest)));
    const double rained = driver.budget.rain;
    QVERIFY2(driver.budget.outflow > 0.5 * rained, qPrintable(QString("%1 of %2").arg(driver.budget.outflow).arg(rained)));
}

// A layer of Manning's n holding the uniform value in every cell gives the
// uniform run's bits; a layer of another n changes the run.
void TestShallowWater::uniformLayerKeepsTheBits()
{
    QFETCH(int, order);
    const auto run = [&](std::shared_ptr<const std::vector<double>> layer) {
        TerrainGrid grid(60, 45, 0.0);
        grid.cellSizeX = grid.cellSizeY = 5.0;
        ShallowWaterModel model(settingsOf(order, 0.5, 0.03));
        model.manningCells = layer;
        everyBoundary(model, grid);
        model.reset(grid);
        for (int k = 0; k < 60; ++k)
            model.step(grid, Forcing::uniform(30.0), 10.0);
        return grid.water;
    };
    const std::size_t cells = 60 * 45;
    const std::vector<double> uniform = run(nullptr);
    QVERIFY(sameBits(run(std::make_shared<const std::vector<double>>(cells, 0.03)), uniform));
    QVERIFY(!sameBits(run(std::make_shared<const std::vector<double>>(cells, 0.06)), uniform));
}

// Two channels side by side down a bed slope of 1/1000, cells 10 m, kept
// apart by a row of wall: n = 0.03 in the south one, 0.06 in the north
// one, each fed 1 m3/s at its west end (q = 0.1 m2/s), free outflow east.
// Each reaches its own normal depth, Manning's q = h^(5/3) sqrt(S) / n for
// a wide channel (Chow, Open-Channel Hydraulics, 1959, sec. 6-2):
// h = (q n / sqrt(S))^(3/5) = 0.2434 m and 0.3693 m, within 2 % mid-channel.
void TestShallowWater::twoRoughnessNormalDepths()
{
    const int cells = 60;
    const double dx = 10.0, slope = 0.001, q = 0.1;
    TerrainGrid grid(cells, 3, 0.0);
    grid.cellSizeX = grid.cellSizeY = dx;
    auto layer = std::make_shared<std::vector<double>>(grid.altitude.size(), 0.03);
    for (int x = 0; x < cells; ++x) {
        for (int y = 0; y < 3; ++y)
            grid.altitude[std::size_t(x + y * cells)] = slope * dx * (cells - 1 - x) + (y == 1 ? 10.0 : 0.0);
        (*layer)[std::size_t(x + 2 * cells)] = 0.06;
    }
    ShallowWaterModel model(settingsOf(2, 0.5, 0.03));
    model.manningCells = layer;
    model.reset(grid);
    for (int y : {0, 2}) {
        BoundaryConditions::Source inflow;
        inflow.cells = {std::size_t(y * cells)};
        inflow.discharge = constant(q * dx);
        model.boundaries.sources.push_back(inflow);
    }
    model.boundaries.edges[BoundaryConditions::East].kind = Kind::Free;
    advance(model, grid, 8 * 3600.0);
    for (int y : {0, 2}) {
        const double n = y == 0 ? 0.03 : 0.06;
        const double normal = std::pow(q * n / std::sqrt(slope), 0.6);
        for (int x = 20; x < 40; ++x) {
            const double h = grid.water[std::size_t(x + y * cells)];
            QVERIFY2(std::fabs(h - normal) < 0.02 * normal,
                     qPrintable(QString("cell (%1, %2): %3 m, expected %4").arg(x).arg(y).arg(h).arg(normal)));
        }
    }
}

// The friction of a cell acts on its speed in two dimensions. A sheet
// 0.2 m deep on a plane falling 1/1000 along the diagonal, n = 0.03, cells
// 10 m, walls far away: mid-plane the flow reaches uniform flow, where
// g h S balances g n^2 |q| q / h^(7/3) along the steepest slope, which is
// Manning's |q| = h^(5/3) sqrt(S) / n (as a channel along x has it), before
// the walls are felt (200 s at sqrt(g h) + u = 1.8 m/s reach 36 cells; the
// middle lies 48 away). It reaches 0.984 of it: the hydrostatic
// reconstruction takes a little short of the bed's fall between cells (7 mm
// under 0.2 m). 2 %; friction on one axis at a time would give 2^(1/4) = 1.19.
void TestShallowWater::diagonalNormalFlow()
{
    const int size = 96;
    const double dx = 10.0, slope = 0.001, depth = 0.2, n = 0.03;
    TerrainGrid grid(size, size, 0.0);
    grid.cellSizeX = grid.cellSizeY = dx;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            grid.altitude[std::size_t(x + y * size)] = -slope / std::sqrt(2.0) * dx * (x + y);
            grid.water[std::size_t(x + y * size)] = depth;
        }
    ShallowWaterModel model(settingsOf(2, 0.5, n));
    model.reset(grid);
    const std::size_t m = std::size_t(size / 2) * std::size_t(size + 1);
    const double manning = std::pow(depth, 5.0 / 3.0) * std::sqrt(slope) / n;
    advance(model, grid, 200.0);
    const double found = std::hypot(model.dischargeX(m), model.dischargeY(m)) / manning;
    QVERIFY2(std::fabs(found - 1.0) < 0.02, qPrintable(QString("|q| %1 of Manning's").arg(found)));
}

// 2.5 m3/s in through rows 1 to 4 of the west edge of a closed basin of
// 4 x 5 m cells, the rest of the edge free (on a flat bed, so it lets
// nothing out), one cell of the stretch without data: for 1000 s, 2500 m3
// enter, to rounding, and after the first step only the stretch's three
// data cells hold water.
void TestShallowWater::partialEdgeInflowVolume()
{
    TerrainGrid grid(8, 6, 0.0);
    grid.cellSizeX = 4.0;
    grid.cellSizeY = 5.0;
    grid.noData.assign(grid.altitude.size(), 0);
    grid.noData[std::size_t(3 * 8)] = 1;
    ShallowWaterModel model(settingsOf(2, 0.5, 0.03));
    model.reset(grid);
    model.boundaries.edges[BoundaryConditions::West].kind = Kind::Free;
    BoundaryConditions::EdgeStretch stretch;
    stretch.edge = BoundaryConditions::West;
    stretch.begin = 1;
    stretch.end = 5;
    stretch.condition.kind = Kind::Discharge;
    stretch.condition.series = constant(2.5);
    model.boundaries.stretches.push_back(stretch);
    SimulationDriver driver;
    driver.restart(grid);
    driver.step(grid, model, Forcing(), 1.0);
    for (int y = 0; y < 6; ++y)
        QCOMPARE(grid.water[std::size_t(y * 8)] > 0.0, y >= 1 && y < 5 && y != 3);
    while (driver.time < 1000.0)
        driver.step(grid, model, Forcing(), 1000.0);
    const double area = 20.0;
    QVERIFY(std::fabs(driver.budget.inflow * area - 2500.0) < 1e-9);
    QVERIFY(std::fabs((driver.history.back().stored + driver.budget.outflow) * area - 2500.0) < 1e-9);
}

// A basin of 20 x 20 cells of 5 m, its bed 0 to 0.4 m, walls all round, is
// held at a surface of 1 m by a level at its middle cell, along a line of
// cells, or on five cells of its west edge; dry to begin with, or under
// 2 m of water that the level lets out. After two hours the surface lies
// at the level everywhere (1 cm); a level's cells hold it exactly after
// every step; the budget balances.
void TestShallowWater::levelsHold_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<double>("start"); // surface at the start, m (0: dry)
    QTest::newRow("point, filling") << "point" << 0.0;
    QTest::newRow("point, draining") << "point" << 2.0;
    QTest::newRow("line, filling") << "line" << 0.0;
    QTest::newRow("edge stretch, filling") << "stretch" << 0.0;
}

void TestShallowWater::levelsHold()
{
    QFETCH(QString, where);
    QFETCH(double, start);
    const double level = 1.0;
    LevelBasin basin(where, start, level);
    TerrainGrid& grid = basin.grid;
    grid.cellSizeX = grid.cellSizeY = 5.0;
    const std::vector<std::size_t>& held = basin.held;
    ShallowWaterModel model(settingsOf(2, 0.5, 0.03));
    model.reset(grid);
    model.boundaries = basin.boundaries;
    SimulationDriver driver;
    driver.restart(grid);
    for (int k = 0; k < 50; ++k) {
        driver.step(grid, model, Forcing(), 7200.0);
        for (std::size_t c : held)
            QCOMPARE(grid.water[c], level - grid.altitude[c]);
    }
    while (driver.time < 7200.0)
        driver.step(grid, model, Forcing(), 7200.0);
    for (std::size_t i = 0; i < grid.water.size(); ++i)
        QVERIFY2(std::fabs(grid.water[i] + grid.altitude[i] - level) < 1e-2,
                 qPrintable(QString("cell %1: surface %2").arg(i).arg(grid.water[i] + grid.altitude[i])));
    const BudgetRecord& last = driver.history.back();
    QVERIFY(std::fabs(last.balanceError) <= 1e-12 * (driver.budget.initialStored + last.inflow));
    QVERIFY(start > level ? driver.budget.outflow > 0.0 : driver.budget.inflow > 0.0);
}

// Edge stretches (a level on part of the north edge, a discharge on part
// of the east one) and a level at a point, beside every other boundary, on
// 1, 2 and 7 threads and with the baseline build: the same depths, to the bit.
void TestShallowWater::placesSameBitsOnAnyThreadCount()
{
    std::vector<double> first;
    for (bool avx2 : {true, false})
        for (int threads : {1, 2, 7}) {
            ThreadCount count(threads);
            allowAvx2(avx2);
            TerrainGrid grid(300, 240, 0.0);
            grid.cellSizeX = grid.cellSizeY = 5.0;
            ShallowWaterModel model(settingsOf(2, 0.5, 0.03));
            everyBoundary(model, grid);
            BoundaryConditions::EdgeStretch north;
            north.edge = BoundaryConditions::North;
            north.end = 100;
            north.condition.kind = Kind::Level;
            north.condition.series.times = {0.0, 400.0};
            north.condition.series.values = {0.2, 4.2};
            BoundaryConditions::EdgeStretch east = north;
            east.edge = BoundaryConditions::East;
            east.begin = 120;
            east.end = 240;
            east.condition.kind = Kind::Discharge;
            east.condition.series = constant(5.0);
            model.boundaries.stretches = {north, east};
            BoundaryConditions::LevelSite site;
            site.cells = {std::size_t(100 + 300 * 80)};
            grid.noData[site.cells[0]] = 0;
            site.level = constant(grid.altitude[site.cells[0]] + 0.5);
            model.boundaries.levels = {site};
            model.reset(grid);
            for (int k = 0; k < 40; ++k)
                model.step(grid, Forcing::uniform(30.0), 10.0);
            allowAvx2(true);
            if (first.empty())
                first = grid.water;
            else
                QVERIFY2(sameBits(grid.water, first),
                         qPrintable(QString("%1 threads, %2").arg(threads).arg(avx2 ? "AVX2" : "baseline")));
        }
}

QTEST_GUILESS_MAIN(TestShallowWater)
#include "tst_shallowwater.moc"
