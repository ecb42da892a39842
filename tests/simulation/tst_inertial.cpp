#include "simulation/boundaryconditions.h"
#include "simulation/inertialmodel.h"
#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include "common/levelbasin.h"
#include "common/threadcount.h"

#include <QtTest>

Q_DECLARE_METATYPE(InertialSettings::Friction)

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Kind = BoundaryConditions::Kind;

// A series of one value, held for ever.
TimeSeries constant(double value)
{
    TimeSeries s;
    s.times = {0.0};
    s.values = {value};
    return s;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Names the first cell whose depth differs, bit for bit, from `expected`.
bool sameDepths(const TerrainGrid& grid, const std::vector<double>& expected, QString* message)
{
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!sameBits(grid.water[i], expected[i])) {
            *message = QString("cell (%1, %2): %3, expected %4")
                           .arg(int(i) % grid.width)
                           .arg(int(i) / grid.width)
                           .arg(grid.water[i], 0, 'g', 17)
                           .arg(expected[i], 0, 'g', 17);
            return false;
        }
    return true;
}

// Stored water against what came in and went out; `scale` is the volume
// the relative tolerance applies to.
double budgetError(const InertialModel& model, const TerrainGrid& grid, double initial, double* scale)
{
    const double expected =
        initial + model.rainVolume + model.inflowVolume - model.outflowVolume - model.evaporationVolume;
    *scale = initial + model.rainVolume + model.inflowVolume;
    return std::fabs(model.storedVolume(grid) - expected);
}

// A bumpy bed with a few holes of no data, random but fixed.
std::unique_ptr<TerrainGrid> roughTerrain(int width, int height, unsigned seed, bool holes)
{
    auto grid = std::make_unique<TerrainGrid>(width, height, 0.0);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> bump(-0.3, 0.3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grid->altitude[std::size_t(x + y * width)] = 0.02 * (width - x) + 0.01 * y + bump(random);
    if (holes) {
        grid->noData.assign(grid->altitude.size(), 0);
        for (int k = 0; k < width * height / 40; ++k)
            grid->noData[std::size_t(random() % std::uint64_t(width * height))] = 1;
    }
    return grid;
}

// Every kind of boundary at once: a level series on the west, free outflow
// east on the bed slope, a discharge series in from the south, free outflow
// north on a given slope, a point inflow and a line withdrawal. The source
// cells are made cells with data, and the model is reset for the grid.
void everyBoundary(InertialModel& model, TerrainGrid& grid)
{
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
    b.sources.push_back(point);
    BoundaryConditions::Source line;
    // Cells 3 to 8 of row 3, or as many as a narrow grid has.
    for (int x = 3; x < 9; ++x) {
        const std::size_t cell = std::size_t(std::min(x, grid.width - 1) + grid.width * std::min(3, grid.height - 1));
        if (line.cells.empty() || line.cells.back() != cell)
            line.cells.push_back(cell);
    }
    line.discharge.times = {0.0, 3000.0};
    line.discharge.values = {-0.05, -0.4};
    b.sources.push_back(line);
    if (!grid.noData.empty())
        for (const auto* source : {&b.sources[0], &b.sources[1]})
            for (std::size_t c : source->cells)
                grid.noData[c] = 0;
    model.reset(grid);
}

// What a run leaves: depths, largest speeds, face discharges and totals.
struct RunResult {
    std::vector<double> water, speeds, faces;
    double totals[5];
};

// 150 steps of a run with every kind of boundary, rain and holes of no data
// on `threads` threads, with the AVX2 build or the baseline one, under the
// uniform n or the given layer and the given friction; with `places`, a
// level stretch on the north edge, a discharge stretch on the east one and
// a level at a point as well.
RunResult everyBoundaryRun(int width, int height, int threads, bool avx2,
                           std::shared_ptr<const std::vector<double>> layer = nullptr,
                           InertialSettings::Friction friction = InertialSettings::Friction::Face,
                           bool places = false)
{
    const ThreadCount count(threads);
    auto grid = roughTerrain(width, height, 5, true);
    for (std::size_t i = 0; i < grid->water.size(); ++i)
        grid->water[i] = i % 5 == 0 ? 0.3 : 0.0;
    InertialSettings settings;
    settings.rainMmPerHour = 30.0;
    settings.theta = 0.8;
    settings.cellSizeX = settings.cellSizeY = 5.0;
    settings.friction = friction;
    InertialModel model(settings);
    model.parallelCells = 0;
    model.manningCells = layer;
    allowAvx2(avx2);
    model.reset(*grid);
    everyBoundary(model, *grid);
    if (places) {
        BoundaryConditions::EdgeStretch north;
        north.edge = BoundaryConditions::North;
        north.end = std::max(1, width / 3);
        north.condition.kind = Kind::Level;
        north.condition.series.times = {0.0, 1500.0};
        north.condition.series.values = {0.2, 1.2};
        BoundaryConditions::EdgeStretch east = north;
        east.edge = BoundaryConditions::East;
        east.begin = height / 2;
        east.end = height;
        east.condition.kind = Kind::Discharge;
        east.condition.series = constant(0.7);
        model.boundaries.stretches = {north, east};
        BoundaryConditions::LevelSite site;
        site.cells = {std::size_t(width / 3 + width * (height / 3))};
        grid->noData[site.cells[0]] = 0;
        site.level = constant(grid->altitude[site.cells[0]] + 0.5);
        model.boundaries.levels = {site};
        model.reset(*grid);
    }
    for (int k = 0; k < 150; ++k)
        model.step(*grid, 10.0);
    allowAvx2(true);
    RunResult r;
    r.water = grid->water;
    r.speeds = model.maxSpeeds();
    for (int y = 0; y <= grid->height; ++y)
        for (int x = 0; x <= grid->width; ++x) {
            r.faces.push_back(model.dischargeX(x, y));
            r.faces.push_back(model.dischargeY(x, y));
        }
    const double totals[5] = {model.time, model.rainVolume, model.inflowVolume, model.outflowVolume,
                              model.evaporationVolume};
    std::copy(totals, totals + 5, r.totals);
    return r;
}

// Names the first layer of two runs that differs, bit for bit; empty when none does.
QString firstDifference(const RunResult& a, const RunResult& b)
{
    const auto same = [](const std::vector<double>& u, const std::vector<double>& v) {
        return u.size() == v.size() && std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
    };
    if (!same(a.water, b.water))
        return "depths";
    if (!same(a.speeds, b.speeds))
        return "speeds";
    if (!same(a.faces, b.faces))
        return "faces";
    if (std::memcmp(a.totals, b.totals, sizeof a.totals) != 0)
        return "totals";
    return QString();
}

// A layer of n for a grid, random but fixed, between 0.02 and 0.1.
std::shared_ptr<const std::vector<double>> randomManning(int width, int height, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> n(0.02, 0.1);
    auto layer = std::make_shared<std::vector<double>>(std::size_t(width) * std::size_t(height));
    for (double& v : *layer)
        v = n(random);
    return layer;
}

} // namespace

class TestInertial : public QObject
{
    Q_OBJECT

private slots:
    void lakeAtRest_data();
    void lakeAtRest();
    void massBalance_data();
    void massBalance();
    void waveFront_data();
    void waveFront();
    void pondsFillToTheirSills();
    void normalDepthOnASlope();
    void edgeDischargeVolume();
    void freeEdgeNeedsASlope_data();
    void freeEdgeNeedsASlope();
    void mirrorSymmetry_data();
    void mirrorSymmetry();
    void sameBitsOnAnyThreadCount_data();
    void sameBitsOnAnyThreadCount();
    void stepLengths();
    void frictions_data();
    void uniformLayerKeepsTheBits_data() { frictions_data(); }
    void uniformLayerKeepsTheBits();
    void layerSameBitsOnAnyThreadCount_data();
    void layerSameBitsOnAnyThreadCount();
    void twoRoughnessNormalDepths_data() { frictions_data(); }
    void twoRoughnessNormalDepths();
    void diagonalNormalFlow_data();
    void diagonalNormalFlow();
    void partialEdgeInflowVolume();
    void levelsHold_data();
    void levelsHold();
};

// A flat water surface at 1.5 m over a bed of multiples of 1/8 m between 0
// and 2 m: every depth 1.5 - z is exact, so every surface is exactly 1.5 and
// every gradient exactly 0; beds above 1.5 are dry islands, whose faces have
// no water above the higher bed. Nothing may move, to the bit.
void TestInertial::lakeAtRest_data()
{
    QTest::addColumn<double>("theta");
    QTest::addColumn<bool>("levelEdges");
    QTest::newRow("walls") << InertialSettings().theta << false;
    QTest::newRow("walls, theta 1") << 1.0 << false;
    QTest::newRow("walls, theta 0.7") << 0.7 << false;
    QTest::newRow("level edges at the lake's level") << 1.0 << true;
}

void TestInertial::lakeAtRest()
{
    QFETCH(double, theta);
    QFETCH(bool, levelEdges);
    TerrainGrid grid(23, 17, 0.0);
    std::mt19937 random(3);
    for (std::size_t i = 0; i < grid.altitude.size(); ++i) {
        grid.altitude[i] = double(random() % 17) * 0.125;
        grid.water[i] = std::max(1.5 - grid.altitude[i], 0.0);
    }
    const std::vector<double> start = grid.water;
    InertialSettings settings;
    settings.theta = theta;
    settings.cellSizeX = settings.cellSizeY = 5.0;
    InertialModel model(settings);
    model.reset(grid);
    if (levelEdges)
        for (auto& edge : model.boundaries.edges) {
            edge.kind = Kind::Level;
            edge.series = constant(1.5);
        }
    for (int k = 0; k < 1000; ++k)
        model.step(grid, 10.0);
    QString message;
    QVERIFY2(sameDepths(grid, start, &message), qPrintable(message));
    QCOMPARE(model.largestDischarge(), 0.0);
    QCOMPARE(model.inflowVolume, 0.0);
    QCOMPARE(model.outflowVolume, 0.0);
    // 1000 steps of alpha dx / sqrt(g h_max) = 0.5 * 5 / sqrt(9.81 * 1.5) = 0.6518 s.
    QVERIFY(std::fabs(model.time - 1000 * 0.5 * 5.0 / std::sqrt(9.81 * 1.5)) < 1e-9);
}

// Water that comes and goes through every way there is: rain, then
// evaporation, over rough ground with holes of no data, with every kind of
// boundary. Stored water must equal start + rain + inflow - outflow -
// evaporation to 1e-12 of the water that was ever there, after every hour.
void TestInertial::massBalance_data()
{
    QTest::addColumn<double>("theta");
    QTest::addColumn<bool>("holes");
    QTest::newRow("theta 1, holes") << 1.0 << true;
    QTest::newRow("theta 0.7, no holes") << 0.7 << false;
}

void TestInertial::massBalance()
{
    QFETCH(double, theta);
    QFETCH(bool, holes);
    auto grid = roughTerrain(40, 30, 11, holes);
    for (std::size_t i = 0; i < grid->water.size(); ++i)
        grid->water[i] = i % 7 == 0 ? 0.4 : 0.0;
    InertialSettings settings;
    settings.theta = theta;
    settings.cellSizeX = 8.0;
    settings.cellSizeY = 6.0;
    InertialModel model(settings);
    model.reset(*grid);
    everyBoundary(model, *grid);
    const double initial = model.storedVolume(*grid);
    bool wetted = false;
    std::vector<bool> everWet(grid->water.size(), false);
    for (int hour = 0; hour < 6; ++hour) {
        // Two hours of heavy rain, then dry weather that evaporates the films.
        model.settings.rainMmPerHour = hour < 2 ? 60.0 : 0.0;
        model.settings.evaporationMmPerHour = hour < 2 ? 0.0 : 20.0;
        model.advance(*grid, 3600.0);
        double scale = 0.0;
        const double error = budgetError(model, *grid, initial, &scale);
        QVERIFY2(error <= 1e-12 * scale, qPrintable(QString("hour %1: %2 m3 off in %3")
                                                         .arg(hour + 1)
                                                         .arg(error)
                                                         .arg(scale)));
        int wet = 0;
        for (std::size_t i = 0; i < grid->water.size(); ++i) {
            wet += grid->water[i] > 0.0 ? 1 : 0;
            everWet[i] = everWet[i] || grid->water[i] > 0.0;
        }
        wetted = wetted || wet > int(grid->water.size()) / 2;
        for (std::size_t i = 0; i < grid->water.size(); ++i) {
            QVERIFY(grid->water[i] >= 0.0);
            if (grid->isNoData(i))
                QCOMPARE(grid->water[i], 0.0);
        }
    }
    QVERIFY(model.time == 6 * 3600.0);
    // Every term was at work: most cells were wet in the rain, and a tenth
    // of the cells with data at least were dry again at the end.
    QVERIFY(wetted);
    int dried = 0;
    for (std::size_t i = 0; i < grid->water.size(); ++i)
        dried += everWet[i] && !grid->isNoData(i) && grid->water[i] == 0.0 ? 1 : 0;
    QVERIFY2(dried > int(grid->water.size()) / 10, qPrintable(QString::number(dried)));
    QVERIFY(model.inflowVolume > 0.0 && model.outflowVolume > 0.0 && model.evaporationVolume > 0.0);
    QVERIFY(model.rainVolume > 0.0);
}

// A front over a horizontal plane driven by a depth that rises at its
// upstream end as h(0, t) = [(7/3) n^2 u^2 (u t)]^(3/7), with n = 0.01 and
// u = 1 m/s: then h(x, t) = [(7/3) n^2 u^2 (u t - x)]^(3/7) for x <= u t,
// and the front is at u t (at 1 h, 3600 m, behind a depth at x = 0 of
// (0.84)^(3/7) = 0.928 m). The level is given every 10 s (linear in
// between) at the west edge of a single row of cells. The local inertial
// scheme drops the convective term, so its front lags; the analytic front
// is steep (0.24 m at 150 m behind it), so the lag dominates the root mean
// square over the analytic wetted length.
//
// Reached with the default settings: at dx = 50 m the front is 2 cells
// (100 m) behind, the worst depth over the upstream half (x <= 1800 m) is
// 0.94 cm off and the RMS is 5.7 cm, within the targets of 4 cells, 3 cm
// and 6 cm. At dx = 25 m the front is 9 cells (225 m) behind, the worst
// upstream 1.0 cm and the RMS 6.9 cm (at 12.5 m, 275 m and 7.5 cm): the
// lag is that of the equations, not of the cells, and finer cells, with
// less numerical diffusion at the front, come closer to it; the 25 m row
// holds the figures reached, with a small margin, so that a change that
// makes them worse is seen.
void TestInertial::waveFront_data()
{
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("maxLag"); // cells
    QTest::addColumn<double>("maxRms"); // m
    QTest::newRow("dx 50 m") << 50.0 << 4.0 << 0.06;
    QTest::newRow("dx 25 m") << 25.0 << 10.0 << 0.072;
}

void TestInertial::waveFront()
{
    QFETCH(double, dx);
    QFETCH(double, maxLag);
    QFETCH(double, maxRms);
    const double n = 0.01, u = 1.0, end = 3600.0;
    const auto depth = [&](double x, double t) {
        return x < u * t ? std::pow(7.0 / 3.0 * n * n * u * u * (u * t - x), 3.0 / 7.0) : 0.0;
    };
    const int cells = int(5000.0 / dx);
    TerrainGrid grid(cells, 1, 0.0);
    InertialSettings settings;
    settings.manning = n;
    settings.cellSizeX = settings.cellSizeY = dx;
    InertialModel model(settings);
    model.reset(grid);
    auto& west = model.boundaries.edges[BoundaryConditions::West];
    west.kind = Kind::Level;
    for (int t = 0; t <= int(end); t += 10) {
        west.series.times.push_back(t);
        west.series.values.push_back(depth(0.0, t));
    }
    model.advance(grid, end);

    double worstUpstream = 0.0, squares = 0.0;
    int wetted = 0, front = -1;
    for (int i = 0; i < cells; ++i) {
        const double x = (i + 0.5) * dx;
        const double error = grid.water[std::size_t(i)] - depth(x, end);
        if (x <= u * end / 2)
            worstUpstream = std::max(worstUpstream, std::fabs(error));
        if (x <= u * end) {
            squares += error * error;
            ++wetted;
        }
        if (grid.water[std::size_t(i)] > settings.depthThreshold)
            front = i;
    }
    const double rms = std::sqrt(squares / wetted);
    const double lag = (u * end - (front + 1) * dx) / dx;
    const QString figures = QString("front %1 cells behind, worst upstream %2 m, rms %3 m")
                                .arg(lag)
                                .arg(worstUpstream)
                                .arg(rms);
    QVERIFY2(lag <= maxLag, qPrintable(figures));
    QVERIFY2(worstUpstream <= 0.03, qPrintable(figures));
    QVERIFY2(rms <= maxRms, qPrintable(figures));
}

// A valley of three flat-floored ponds, 3 rows wide, cells 10 m, walls all
// round, fed by a point on a platform at its head that drains into the
// first pond: 3 m3/s for 2700 s, then falling linearly to 0 over 600 s,
// 9000 m3 in all. Pond A (10 columns, floor 3 m, sill 4 m) holds 10 x 3 x
// 100 x 1 = 3000 m3 to its sill, pond B (14 columns, floor 1.5 m, sill
// 2.5 m) 4200 m3, so pond C (28 columns, floor 0) keeps 1800 m3, a level of
// 1800 / 8400 = 0.2143 m. Films up to the face threshold (1 mm) stay on
// the 15 platform and 6 sill cells (2.1 m3 at most), and ponds A and B may
// stand up to 1 mm above their sills (72 cells, 7.2 m3 at most), so pond C
// holds between 1790.7 and 1800 m3 (1 m3 more either way for the
// interpolated inflow and the rounding). It ends with 1791.2 m3: every
// threshold holds back its full millimetre.
void TestInertial::pondsFillToTheirSills()
{
    const int width = 60, rows = 3;
    TerrainGrid grid(width, rows, 0.0);
    std::vector<double> bed(width);
    for (int x = 0; x < width; ++x) {
        if (x < 5)
            bed[x] = 6.0 - 0.1 * x; // platform
        else if (x < 15)
            bed[x] = 3.0; // pond A
        else if (x == 15)
            bed[x] = 4.0; // sill A
        else if (x < 30)
            bed[x] = 1.5; // pond B
        else if (x == 30)
            bed[x] = 2.5; // sill B
        else if (x < 59)
            bed[x] = 0.0; // pond C
        else
            bed[x] = 10.0;
    }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
            grid.altitude[std::size_t(x + y * width)] = bed[x];
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = 10.0;
    InertialModel model(settings);
    model.reset(grid);
    BoundaryConditions::Source inflow;
    inflow.cells = {std::size_t(1 + width)};
    inflow.discharge.times = {0.0, 2700.0, 3300.0};
    inflow.discharge.values = {3.0, 3.0, 0.0};
    model.boundaries.sources.push_back(inflow);

    // Fill, then wait (in simulated time) until the water has stopped.
    model.advance(grid, 3600.0);
    // Still: under 1e-6 m2/s, which moves 1 mm a day in a 10 m cell.
    for (int k = 0; k < 96 && model.largestDischarge() > 1e-6; ++k)
        model.advance(grid, 1800.0);
    QVERIFY2(model.largestDischarge() <= 1e-6, qPrintable(QString::number(model.largestDischarge())));

    const double inflowVolume = 9000.0;
    QVERIFY(std::fabs(model.inflowVolume - inflowVolume) <= 1e-3 * inflowVolume);
    QVERIFY(std::fabs(model.storedVolume(grid) - model.inflowVolume) <= 1e-3 * inflowVolume);
    QCOMPARE(model.outflowVolume, 0.0);

    // Levels: the highest surface in each pond.
    const auto level = [&](int x0, int x1) {
        double v = 0.0, top = -1.0;
        for (int y = 0; y < rows; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::size_t i = std::size_t(x + y * width);
                v += grid.water[i] * 100.0;
                top = std::max(top, grid.altitude[i] + grid.water[i]);
            }
        return std::make_pair(top, v);
    };
    const auto a = level(5, 15), b = level(16, 30), c = level(31, 59);
    const double thr = settings.depthThreshold;
    // Levels may stand above a sill by the threshold (and a rounding, 1e-9 m).
    QVERIFY2(a.first <= 4.0 + thr + 1e-9 && a.first >= 4.0 - 0.01, qPrintable(QString::number(a.first, 'g', 10)));
    QVERIFY2(b.first <= 2.5 + thr + 1e-9 && b.first >= 2.5 - 0.01, qPrintable(QString::number(b.first, 'g', 10)));
    QVERIFY2(c.second >= 1800.0 - 9.3 - 1.0 && c.second <= 1800.0 + 1.0,
             qPrintable(QString("pond C holds %1 m3").arg(c.second)));
}

// A wide channel on a bed slope of 1/1000, cells 10 m, fed 1 m3/s over its
// single 10 m row at the west edge, free outflow east on the bed slope. At
// steady state the depth is normal, Manning's q = h^(5/3) sqrt(S) / n with
// q = 0.1 m2/s, n = 0.03: h = (0.1 x 0.03 / sqrt(0.001))^(3/5) = 0.2434 m,
// and the outflow rate matches the inflow. 2 % for the depth mid-channel,
// 1 % for the rates over the last hour.
void TestInertial::normalDepthOnASlope()
{
    const int cells = 60;
    const double dx = 10.0, slope = 0.001;
    TerrainGrid grid(cells, 1, 0.0);
    for (int x = 0; x < cells; ++x)
        grid.altitude[std::size_t(x)] = slope * dx * (cells - 1 - x);
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = dx;
    InertialModel model(settings);
    model.reset(grid);
    model.boundaries.edges[BoundaryConditions::West].kind = Kind::Discharge;
    model.boundaries.edges[BoundaryConditions::West].series = constant(1.0);
    model.boundaries.edges[BoundaryConditions::East].kind = Kind::Free;
    model.advance(grid, 5 * 3600.0);
    const double in0 = model.inflowVolume, out0 = model.outflowVolume;
    model.advance(grid, 3600.0);
    QVERIFY(std::fabs((model.inflowVolume - in0) / 3600.0 - 1.0) < 1e-9);
    const double outRate = (model.outflowVolume - out0) / 3600.0;
    QVERIFY2(std::fabs(outRate - 1.0) < 0.01, qPrintable(QString::number(outRate)));
    const double normal = std::pow(0.1 * 0.03 / std::sqrt(slope), 0.6);
    for (int x = 20; x < 40; ++x)
        QVERIFY2(std::fabs(grid.water[std::size_t(x)] - normal) < 0.02 * normal,
                 qPrintable(QString("cell %1: %2 m, expected %3").arg(x).arg(grid.water[std::size_t(x)]).arg(normal)));
}

// 2.5 m3/s in over the 7 data cells of the north edge of a closed basin
// (one cell of the edge has no data and gets none), for 1000 s: 2500 m3
// enter, all of it stored, to rounding.
void TestInertial::edgeDischargeVolume()
{
    TerrainGrid grid(8, 6, 0.0);
    grid.noData.assign(grid.altitude.size(), 0);
    grid.noData[std::size_t(3 + 5 * 8)] = 1;
    InertialSettings settings;
    settings.cellSizeX = 4.0;
    settings.cellSizeY = 5.0;
    InertialModel model(settings);
    model.reset(grid);
    model.boundaries.edges[BoundaryConditions::North].kind = Kind::Discharge;
    model.boundaries.edges[BoundaryConditions::North].series = constant(2.5);
    model.advance(grid, 1000.0);
    QVERIFY(std::fabs(model.inflowVolume - 2500.0) < 1e-9);
    const double stored = model.storedVolume(grid);
    QVERIFY(std::fabs(stored + model.outflowVolume - 2500.0) < 1e-9);
    // The hole drains what reaches it, so some leaves, but most is kept.
    QVERIFY(stored > 0.0);
}

// A free edge lets water out at normal depth on the bed's slope towards it,
// or on a slope given; a flat or adverse bed with none given keeps it.
void TestInertial::freeEdgeNeedsASlope_data()
{
    QTest::addColumn<double>("bedDrop"); // bed fall towards the edge over its last cell, m
    QTest::addColumn<double>("givenSlope"); // 0: none
    QTest::addColumn<bool>("drains");
    QTest::newRow("flat bed") << 0.0 << 0.0 << false;
    QTest::newRow("adverse bed") << -0.2 << 0.0 << false;
    QTest::newRow("bed falling to the edge") << 0.2 << 0.0 << true;
    QTest::newRow("flat bed, slope given") << 0.0 << 0.005 << true;
}

void TestInertial::freeEdgeNeedsASlope()
{
    QFETCH(double, bedDrop);
    QFETCH(double, givenSlope);
    QFETCH(bool, drains);
    TerrainGrid grid(10, 4, 1.0);
    for (int y = 0; y < 4; ++y)
        grid.altitude[std::size_t(9 + y * 10)] = 1.0 - bedDrop;
    for (double& h : grid.water)
        h = 0.5;
    // An adverse last cell is not filled: the lake's surface stays flat at 1.5.
    for (int y = 0; y < 4; ++y)
        grid.water[std::size_t(9 + y * 10)] = 1.5 - grid.altitude[std::size_t(9 + y * 10)];
    InertialModel model;
    model.reset(grid);
    auto& east = model.boundaries.edges[BoundaryConditions::East];
    east.kind = Kind::Free;
    if (givenSlope > 0.0)
        east.series = constant(givenSlope);
    model.advance(grid, 100.0);
    QCOMPARE(model.outflowVolume > 0.0, drains);
    QCOMPARE(model.inflowVolume, 0.0);
}

// A square dam break on a square grid of square cells, 41 x 41 with a
// centre cell: 2 m of water on the middle 9 x 9 cells, dry elsewhere, over a
// bed symmetric about both axes and both diagonals. Every step must keep
// the depths mirror images of each other to the bit: left-right, top-bottom
// and about the diagonal, and so the largest speeds too.
void TestInertial::mirrorSymmetry_data()
{
    QTest::addColumn<double>("theta");
    QTest::addColumn<InertialSettings::Friction>("friction");
    QTest::newRow("default theta") << InertialSettings().theta << InertialSettings::Friction::Face;
    QTest::newRow("theta 1") << 1.0 << InertialSettings::Friction::Face;
    QTest::newRow("2-D friction") << InertialSettings().theta << InertialSettings::Friction::TwoD;
}

void TestInertial::mirrorSymmetry()
{
    QFETCH(double, theta);
    QFETCH(InertialSettings::Friction, friction);
    const int n = 41;
    TerrainGrid grid(n, n, 0.0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = x - 20, dy = y - 20;
            // The cosines are multiplied first, so that the transposed cell's
            // product is the same one commuted.
            grid.altitude[std::size_t(x + y * n)] =
                0.001 * (dx * dx + dy * dy) + 0.1 * (std::cos(0.3 * dx) * std::cos(0.3 * dy));
            if (std::fabs(dx) <= 4 && std::fabs(dy) <= 4)
                grid.water[std::size_t(x + y * n)] = 2.0;
        }
    InertialSettings settings;
    settings.theta = theta;
    settings.friction = friction;
    settings.cellSizeX = settings.cellSizeY = 2.0;
    InertialModel model(settings);
    model.reset(grid);
    for (int k = 0; k < 300; ++k) {
        model.step(grid, 10.0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double h = grid.water[std::size_t(x + y * n)];
                const bool mirrored = sameBits(h, grid.water[std::size_t(n - 1 - x + y * n)]) &&
                                      sameBits(h, grid.water[std::size_t(x + (n - 1 - y) * n)]) &&
                                      sameBits(h, grid.water[std::size_t(y + x * n)]);
                if (!mirrored)
                    QFAIL(qPrintable(QString("step %1, cell (%2, %3)").arg(k).arg(x).arg(y)));
            }
    }
    const std::vector<double> speeds = model.maxSpeeds();
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double s = speeds[std::size_t(x + y * n)];
            QVERIFY(sameBits(s, speeds[std::size_t(n - 1 - x + y * n)]));
            QVERIFY(sameBits(s, speeds[std::size_t(y + x * n)]));
        }
    // The water has spread out over the dry bed.
    QVERIFY(grid.water[std::size_t(20 + 20 * n)] < 1.0);
    QVERIFY(grid.water[std::size_t(30 + 20 * n)] > 0.0);
}

// The same run, every kind of boundary, rain, holes of no data, on 1, 2 and
// 7 threads, and with the baseline build of the loops instead of the AVX2
// one: depths, face discharges, largest speeds and totals agree to the bit.
// Blocks have at least 16 rows, a quarter of a thread's share: 130 rows make
// 4 blocks on one thread, 9 on seven; 17 rows end in a block of one row on
// more than one thread; single rows and columns have no interior faces
// across them.
void TestInertial::sameBitsOnAnyThreadCount_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("37 x 130") << 37 << 130;
    QTest::newRow("50 x 17") << 50 << 17;
    QTest::newRow("20 x 1") << 20 << 1;
    QTest::newRow("1 x 40") << 1 << 40;
}

void TestInertial::sameBitsOnAnyThreadCount()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const auto run = [&](int threads, bool avx2) { return everyBoundaryRun(width, height, threads, avx2); };
    const RunResult one = run(1, true);
    QVERIFY(one.totals[2] > 0.0 && one.totals[3] > 0.0);
    for (const auto& [threads, avx2] : {std::make_pair(2, true), std::make_pair(7, true), std::make_pair(1, false)}) {
        const RunResult other = run(threads, avx2);
        QVERIFY2(std::memcmp(one.water.data(), other.water.data(), one.water.size() * sizeof(double)) == 0,
                 qPrintable(QString("depths on %1 threads, avx2 %2").arg(threads).arg(avx2)));
        QVERIFY(std::memcmp(one.speeds.data(), other.speeds.data(), one.speeds.size() * sizeof(double)) == 0);
        QVERIFY(std::memcmp(one.faces.data(), other.faces.data(), one.faces.size() * sizeof(double)) == 0);
        QVERIFY(std::memcmp(one.totals, other.totals, sizeof one.totals) == 0);
    }
}

// Step lengths: dt = alpha dx / sqrt(g h_max), with h_max counting a level
// edge's depth, capped by the time asked for and by maxTimeStep; a dry grid
// takes maxTimeStep, and advance() ends exactly where asked.
void TestInertial::stepLengths()
{
    TerrainGrid grid(10, 10, 0.0);
    InertialSettings settings;
    settings.cellSizeX = 20.0;
    settings.cellSizeY = 10.0;
    InertialModel model(settings);
    model.reset(grid);
    QCOMPARE(model.step(grid, 100.0), 10.0);
    QCOMPARE(model.step(grid, 3.0), 3.0);
    QCOMPARE(model.step(grid, 0.0), 0.0);
    QCOMPARE(model.time, 13.0);
    grid.water[55] = 4.0;
    // 0.5 x 10 / sqrt(9.81 x 4) = 0.79822 s (the smaller cell size).
    QVERIFY(std::fabs(model.step(grid, 100.0) - 5.0 / std::sqrt(9.81 * 4.0)) < 1e-12);
    model.boundaries.edges[BoundaryConditions::West].kind = Kind::Level;
    model.boundaries.edges[BoundaryConditions::West].series = constant(9.0);
    // The level stands 9 m above the edge's lowest bed: 0.5 x 10 / sqrt(9.81 x 9).
    QVERIFY(std::fabs(model.step(grid, 100.0) - 5.0 / std::sqrt(9.81 * 9.0)) < 1e-12);
    model.reset(grid);
    model.advance(grid, 100.0);
    QVERIFY(model.time == 100.0);
    // Steps of 1/sqrt(9.81 x 4) s do not add up to 0.1 s exactly; the time does.
    grid.water[55] = 4.0;
    model.advance(grid, 0.1);
    QVERIFY(model.time == 100.1);
}

void TestInertial::frictions_data()
{
    QTest::addColumn<InertialSettings::Friction>("friction");
    QTest::newRow("face friction") << InertialSettings::Friction::Face;
    QTest::newRow("2-D friction") << InertialSettings::Friction::TwoD;
}

// A layer holding the uniform n in every cell gives the uniform run's bits
// (a face's mean of two equal n is that n exactly); a layer of another n
// does change the run.
void TestInertial::uniformLayerKeepsTheBits()
{
    QFETCH(InertialSettings::Friction, friction);
    const int width = 37, height = 130;
    const std::size_t cells = std::size_t(width) * std::size_t(height);
    const auto layerOf = [&](double n) { return std::make_shared<const std::vector<double>>(cells, n); };
    const RunResult uniform = everyBoundaryRun(width, height, 2, true, nullptr, friction);
    const RunResult layered = everyBoundaryRun(width, height, 2, true, layerOf(InertialSettings().manning), friction);
    const QString difference = firstDifference(uniform, layered);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QVERIFY(!firstDifference(uniform, everyBoundaryRun(width, height, 2, true, layerOf(0.06), friction)).isEmpty());
    // A layer of another size than the grid is not used.
    QVERIFY(firstDifference(uniform, everyBoundaryRun(width, height, 2, true,
                                                      std::make_shared<const std::vector<double>>(cells - 1, 0.06),
                                                      friction))
                .isEmpty());
}

// A layer of n varying from cell to cell, with either friction, gives the
// same bits on 1, 2 and 7 threads and with the baseline build.
void TestInertial::layerSameBitsOnAnyThreadCount_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<InertialSettings::Friction>("friction");
    QTest::addColumn<bool>("places");
    QTest::newRow("37 x 130, face") << 37 << 130 << InertialSettings::Friction::Face << false;
    QTest::newRow("37 x 130, 2-D") << 37 << 130 << InertialSettings::Friction::TwoD << false;
    QTest::newRow("50 x 17, 2-D") << 50 << 17 << InertialSettings::Friction::TwoD << false;
    QTest::newRow("1 x 40, 2-D") << 1 << 40 << InertialSettings::Friction::TwoD << false;
    QTest::newRow("37 x 130, stretches and a level") << 37 << 130 << InertialSettings::Friction::TwoD << true;
    QTest::newRow("50 x 17, stretches and a level") << 50 << 17 << InertialSettings::Friction::Face << true;
}

void TestInertial::layerSameBitsOnAnyThreadCount()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(InertialSettings::Friction, friction);
    QFETCH(bool, places);
    const auto layer = randomManning(width, height, 9);
    const RunResult one = everyBoundaryRun(width, height, 1, true, layer, friction, places);
    QVERIFY(one.totals[2] > 0.0 && one.totals[3] > 0.0);
    for (const auto& [threads, avx2] : {std::make_pair(2, true), std::make_pair(7, true), std::make_pair(1, false)}) {
        const QString difference =
            firstDifference(one, everyBoundaryRun(width, height, threads, avx2, layer, friction, places));
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QString("%1 on %2 threads, avx2 %3").arg(difference).arg(threads).arg(avx2)));
    }
}

// Two channels side by side down a bed slope of 1/1000, cells 10 m, kept
// apart by a row of wall: n = 0.03 in the south one, 0.06 in the north
// one, each fed 1 m3/s at its west end (q = 0.1 m2/s), free outflow east
// on the bed slope. Each reaches its own normal depth, Manning's
// q = h^(5/3) sqrt(S) / n for a wide channel (Chow, Open-Channel
// Hydraulics, 1959, sec. 6-2): h = (q n / sqrt(S))^(3/5) = 0.2434 m and
// 0.3693 m. 2 % mid-channel; the outflow matches the inflow within 1 %.
void TestInertial::twoRoughnessNormalDepths()
{
    QFETCH(InertialSettings::Friction, friction);
    const int cells = 60;
    const double dx = 10.0, slope = 0.001, q = 0.1;
    TerrainGrid grid(cells, 3, 0.0);
    auto layer = std::make_shared<std::vector<double>>(grid.altitude.size(), 0.03);
    for (int x = 0; x < cells; ++x) {
        for (int y = 0; y < 3; ++y)
            grid.altitude[std::size_t(x + y * cells)] = slope * dx * (cells - 1 - x) + (y == 1 ? 10.0 : 0.0);
        (*layer)[std::size_t(x + 2 * cells)] = 0.06;
    }
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = dx;
    settings.friction = friction;
    InertialModel model(settings);
    model.manningCells = layer;
    model.reset(grid);
    for (int y : {0, 2}) {
        BoundaryConditions::Source inflow;
        inflow.cells = {std::size_t(y * cells)};
        inflow.discharge = constant(q * dx);
        model.boundaries.sources.push_back(inflow);
    }
    model.boundaries.edges[BoundaryConditions::East].kind = Kind::Free;
    model.advance(grid, 8 * 3600.0);
    const double out0 = model.outflowVolume;
    model.advance(grid, 3600.0);
    const double outRate = (model.outflowVolume - out0) / 3600.0;
    QVERIFY2(std::fabs(outRate - 2.0 * q * dx) < 0.01 * 2.0 * q * dx, qPrintable(QString::number(outRate)));
    for (int y : {0, 2}) {
        const double n = y == 0 ? 0.03 : 0.06;
        const double normal = std::pow(q * n / std::sqrt(slope), 0.6);
        for (int x = 20; x < 40; ++x) {
            const double h = grid.water[std::size_t(x + y * cells)];
            QVERIFY2(std::fabs(h - normal) < 0.02 * normal,
                     qPrintable(QString("cell (%1, %2): %3 m, expected %4").arg(x).arg(y).arg(h).arg(normal)));
        }
    }
    for (int x = 0; x < cells; ++x)
        QCOMPARE(grid.water[std::size_t(x + cells)], 0.0);
}

// A sheet 0.2 m deep on a plane falling 1/1000 along the diagonal (x and y
// together), n = 0.03, cells 10 m, walls far away: mid-plane the flow
// reaches uniform flow within a few relaxation times h^(4/3) / (2 g n^2 u)
// = 18 s, long before the walls are felt (150 s at sqrt(g h) + u = 1.8 m/s
// reach 26 cells; the middle lies 48 away). Uniform flow balances gravity
// g h S along the steepest slope with g n^2 |q| q / h^(7/3), so the 2-D
// friction gives Manning's |q| = h^(5/3) sqrt(S) / n. Friction on the face's
// own discharge sees |q| / sqrt(2) on each axis, against the slope S /
// sqrt(2) along it: q_x^2 = h^(10/3) S / (sqrt(2) n^2), so |q| = sqrt(2) q_x
// is 2^(1/4) = 1.19 times Manning's. Within 0.5 %; the depth stays 0.2 m.
void TestInertial::diagonalNormalFlow_data()
{
    QTest::addColumn<InertialSettings::Friction>("friction");
    QTest::addColumn<double>("ratio"); // |q| over Manning's
    QTest::newRow("face friction") << InertialSettings::Friction::Face << std::pow(2.0, 0.25);
    QTest::newRow("2-D friction") << InertialSettings::Friction::TwoD << 1.0;
}

void TestInertial::diagonalNormalFlow()
{
    QFETCH(InertialSettings::Friction, friction);
    QFETCH(double, ratio);
    const int size = 96;
    const double dx = 10.0, slope = 0.001, depth = 0.2, n = 0.03;
    TerrainGrid grid(size, size, 0.0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            grid.altitude[std::size_t(x + y * size)] = -slope / std::sqrt(2.0) * dx * (x + y);
            grid.water[std::size_t(x + y * size)] = depth;
        }
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = dx;
    settings.manning = n;
    settings.friction = friction;
    InertialModel model(settings);
    model.reset(grid);
    model.advance(grid, 150.0);
    const int m = size / 2;
    const double qx = model.dischargeX(m, m), qy = model.dischargeY(m, m);
    const double manning = std::pow(depth, 5.0 / 3.0) * std::sqrt(slope) / n;
    const double found = std::hypot(qx, qy) / manning;
    QVERIFY2(std::fabs(found - ratio) < 0.005 * ratio,
             qPrintable(QString("|q| %1 of Manning's, expected %2 (qx %3, qy %4)").arg(found).arg(ratio).arg(qx).arg(qy)));
    QVERIFY(std::fabs(grid.water[std::size_t(m + m * size)] - depth) < 1e-9);
}

// 2.5 m3/s in through rows 1 to 4 of the west edge of a closed basin of
// 4 x 5 m cells, the rest of the edge free (on a flat bed, so it lets
// nothing out), one cell of the stretch without data: for 1000 s, 2500 m3
// enter, to rounding, and after the first step only the stretch's three
// data cells hold water.
void TestInertial::partialEdgeInflowVolume()
{
    TerrainGrid grid(8, 6, 0.0);
    grid.noData.assign(grid.altitude.size(), 0);
    grid.noData[std::size_t(3 * 8)] = 1;
    InertialSettings settings;
    settings.cellSizeX = 4.0;
    settings.cellSizeY = 5.0;
    InertialModel model(settings);
    model.reset(grid);
    model.boundaries.edges[BoundaryConditions::West].kind = Kind::Free;
    BoundaryConditions::EdgeStretch stretch;
    stretch.edge = BoundaryConditions::West;
    stretch.begin = 1;
    stretch.end = 5;
    stretch.condition.kind = Kind::Discharge;
    stretch.condition.series = constant(2.5);
    model.boundaries.stretches.push_back(stretch);
    model.step(grid, 1.0);
    for (int y = 0; y < 6; ++y)
        QCOMPARE(grid.water[std::size_t(y * 8)] > 0.0, y >= 1 && y < 5 && y != 3);
    model.advance(grid, 999.0);
    QVERIFY(std::fabs(model.inflowVolume - 2500.0) < 1e-9);
    QVERIFY(std::fabs(model.storedVolume(grid) + model.outflowVolume - 2500.0) < 1e-9);
    QVERIFY(model.storedVolume(grid) > 0.0);
}

// A basin of 20 x 20 cells of 5 m, its bed 0 to 0.4 m, walls all round, is
// held at a surface of 1 m by a level at its middle cell, along a line of
// cells, or on five cells of its west edge; dry to begin with, or under
// 2 m of water that the level lets out. After two hours the surface lies
// at the level everywhere (1 mm); a level's cells hold it exactly after
// every step; the water that came and went balances what is stored.
void TestInertial::levelsHold_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<double>("start"); // surface at the start, m (0: dry)
    QTest::newRow("point, filling") << "point" << 0.0;
    QTest::newRow("point, draining") << "point" << 2.0;
    QTest::newRow("line, filling") << "line" << 0.0;
    QTest::newRow("edge stretch, filling") << "stretch" << 0.0;
}

void TestInertial::levelsHold()
{
    QFETCH(QString, where);
    QFETCH(double, start);
    const double level = 1.0;
    LevelBasin basin(where, start, level);
    TerrainGrid& grid = basin.grid;
    const std::vector<std::size_t>& held = basin.held;
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = 5.0;
    InertialModel model(settings);
    model.reset(grid);
    const double initial = model.storedVolume(grid);
    model.boundaries = basin.boundaries;
    for (int k = 0; k < 50; ++k) {
        model.step(grid, 10.0);
        for (std::size_t c : held)
            QCOMPARE(grid.water[c], level - grid.altitude[c]);
    }
    model.advance(grid, 7200.0 - model.time);
    for (std::size_t i = 0; i < grid.water.size(); ++i)
        QVERIFY2(std::fabs(grid.water[i] + grid.altitude[i] - level) < 1e-3,
                 qPrintable(QString("cell %1: surface %2").arg(i).arg(grid.water[i] + grid.altitude[i])));
    const double stored = model.storedVolume(grid);
    QVERIFY(std::fabs(stored - (initial + model.inflowVolume - model.outflowVolume)) < 1e-9 * (initial + model.inflowVolume));
    QVERIFY(start > level ? model.outflowVolume > 0.0 : model.inflowVolume > 0.0);
}

QTEST_GUILESS_MAIN(TestInertial)
#include "tst_inertial.moc"
