#include "io/rasterfile.h"
#include "run/simulationrun.h"
#include "simulation/gaugeset.h"
#include "simulation/hazardrating.h"
#include "simulation/outputlayers.h"
#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

Q_DECLARE_METATYPE(FlowKind)

namespace {

// A straight channel 40 cells long (x, 1 m cells) and 6 wide, its bed
// falling 1 in 1000 eastwards, walled north and south: water enters over
// the west edge and leaves at normal depth over the east one.
std::unique_ptr<TerrainGrid> channel()
{
    auto grid = std::make_unique<TerrainGrid>(40, 6, 0.0);
    for (int y = 0; y < grid->height; ++y)
        for (int x = 0; x < grid->width; ++x)
            grid->altitude[std::size_t(x + y * grid->width)] = 0.001 * (grid->width - x);
    return grid;
}

QString writeText(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    return file.fileName();
}

RunOptions channelRun(FlowKind kind, const QTemporaryDir& dir, double inflow)
{
    RunOptions o;
    o.model.kind = kind;
    o.duration = 1500.0;
    o.format = RasterFormat::AsciiGrid;
    o.output = dir.filePath("out").toStdString();
    o.boundaries = writeText(dir, "edges.csv",
                             QByteArray("where,kind,time_s,value\nwest,discharge,0,")
                                 + QByteArray::number(inflow) + "\neast,free,,\n")
                       .toStdString();
    return o;
}

std::vector<double> raster(const QTemporaryDir& dir, const QString& name)
{
    RasterRead read = readRaster(dir.filePath("out/" + name).toStdString(), 1.0f, 8.0);
    return read.grid ? read.grid->altitude : std::vector<double>();
}

// gauges.csv as rows of fields, header first.
QList<QStringList> gaugeRows(const QTemporaryDir& dir)
{
    QFile file(dir.filePath("out/gauges.csv"));
    QList<QStringList> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            rows.append(QString::fromUtf8(line).split(QLatin1Char(',')));
    return rows;
}

} // namespace

class TestStudy : public QObject
{
    Q_OBJECT

private slots:
    void crossSectionCarriesTheInflow_data();
    void crossSectionCarriesTheInflow();
    void hazardFollowsTheRating_data();
    void hazardFollowsTheRating();
    void hazardOfAChannelAtSteadyState();
    void outputTimesJoinTheIntervalsOnes();
    void wetDurationOfRisingRain();
    void staircaseOfADiagonal();
    void stopsOnceSteady();
};

void TestStudy::crossSectionCarriesTheInflow_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<QByteArray>("where");
    QTest::addColumn<double>("sign");
    // Walking north the east lies to the right, so the eastward flow counts
    // positive; walking south it counts negative.
    QTest::newRow("inertial, walked north") << FlowKind::Inertial << QByteArray("20 0 20 6") << 1.0;
    QTest::newRow("inertial, walked south") << FlowKind::Inertial << QByteArray("20 6 20 0") << -1.0;
    QTest::newRow("inertial, slanted") << FlowKind::Inertial << QByteArray("17.2 0 23.1 6") << 1.0;
    QTest::newRow("swe, walked north") << FlowKind::ShallowWater << QByteArray("20 0 20 6") << 1.0;
    QTest::newRow("swe, walked south") << FlowKind::ShallowWater << QByteArray("20 6 20 0") << -1.0;
}

// At steady state what enters the channel passes every cross-section: the
// line's discharge is the inflow, 0.5 m3/s, its sign set by the walk. The
// point gauge reads what the rasters of the last second hold, to the bit.
void TestStudy::crossSectionCarriesTheInflow()
{
    QFETCH(FlowKind, kind);
    QFETCH(QByteArray, where);
    QFETCH(double, sign);
    QTemporaryDir dir;
    auto grid = channel();
    RunOptions o = channelRun(kind, dir, 0.5);
    o.gauges = writeText(dir, "gauges.csv", "name,where\nsection," + where + "\nmiddle,10.5 3.5\n")
                   .toStdString();
    o.gaugeEvery = 100.0;
    o.outputTimes = {o.duration};
    o.snapshots = true;
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());

    const QList<QStringList> rows = gaugeRows(dir);
    QVERIFY(rows.size() == 1 + 2 * 16); // t = 0, 100, ..., 1500
    QCOMPARE(rows[0].join(','), QStringLiteral("time_s,name,depth,level,speed,discharge"));
    const QStringList& section = rows[rows.size() - 2];
    const QStringList& middle = rows.back();
    QCOMPARE(section[0], QStringLiteral("1500"));
    QCOMPARE(section[1], QStringLiteral("section"));
    QVERIFY(section[2].isEmpty() && section[3].isEmpty() && section[4].isEmpty());
    const double q = section[5].toDouble();
    QVERIFY2(std::fabs(q - sign * 0.5) < 0.005, qPrintable(section[5]));

    // Cell (10, 3): map y 3.5 lies in its span (3, 4].
    const std::size_t cell = 10 + 3 * 40;
    QVERIFY(middle[5].isEmpty());
    QCOMPARE(middle[2].toDouble(), raster(dir, "depth.asc")[cell]);
    QCOMPARE(middle[3].toDouble(), raster(dir, "surface.asc")[cell]);
    const double u = raster(dir, "velocity-x-0001500.asc")[cell];
    const double v = raster(dir, "velocity-y-0001500.asc")[cell];
    QCOMPARE(middle[4].toDouble(), std::sqrt(u * u + v * v));
    QVERIFY(u > 0.1);
}

void TestStudy::hazardFollowsTheRating_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<double>("debris");
    QTest::addColumn<double>("depth");
    QTest::addColumn<double>("rating");
    QTest::addColumn<int>("category");
    // Water at rest: HR = d (0 + 0.5) + DF, DF only above 0.25 m; by hand.
    for (FlowKind kind : {FlowKind::Inertial, FlowKind::ShallowWater}) {
        const char* name = kind == FlowKind::Inertial ? "inertial" : "swe";
        const auto row = [&](const char* what) -> QTestData& { return QTest::addRow("%s: %s", name, what); };
        row("never wet") << kind << 0.5 << 0.005 << 0.0 << 0;
        row("shallow: low") << kind << 0.5 << 0.2 << 0.1 << 1;
        row("past the debris depth: low") << kind << 0.5 << 0.4 << 0.7 << 1;
        row("moderate at 0.75") << kind << 0.5 << 0.5 << 0.75 << 2;
        row("significant at 1.25") << kind << 0.5 << 1.5 << 1.25 << 3;
        row("extreme at 2.0") << kind << 0.5 << 3.0 << 2.0 << 4;
        row("no debris factor") << kind << 0.0 << 3.0 << 1.5 << 3;
        row("a larger debris factor") << kind << 1.25 << 1.0 << 1.75 << 3;
    }
}

// A lake at rest keeps its rating, d / 2 + DF, in every cell (kept in
// single precision: to 1e-6 relative), and its class follows the
// thresholds 0.75, 1.25 and 2.0 (the depths chosen so that the rating
// falls on them exactly in binary).
void TestStudy::hazardFollowsTheRating()
{
    QFETCH(FlowKind, kind);
    QFETCH(double, debris);
    QFETCH(double, depth);
    QFETCH(double, rating);
    QFETCH(int, category);
    QTemporaryDir dir;
    TerrainGrid grid(6, 5, 2.0);
    for (double& h : grid.water)
        h = depth;
    RunOptions o;
    o.model.kind = kind;
    o.duration = 120.0;
    o.hazard = true;
    o.debrisFactor = debris;
    o.format = RasterFormat::AsciiGrid;
    o.output = dir.filePath("out").toStdString();
    const RunReport report = runSimulation(o, grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    const std::vector<double> values = raster(dir, "hazard.asc");
    const std::vector<double> classes = raster(dir, "hazard-class.asc");
    QCOMPARE(values.size(), std::size_t(30));
    for (std::size_t i = 0; i < values.size(); ++i) {
        QVERIFY2(std::fabs(values[i] - rating) <= 1e-6 * rating, qPrintable(QString::number(values[i])));
        QCOMPARE(int(classes[i]), category);
    }
}

// On a channel run to steady state each cell's largest rating lies between
// the rating of its water at the end and the rating of its deepest water at
// its largest speed, which bound every step's; the class follows it.
void TestStudy::hazardOfAChannelAtSteadyState()
{
    QTemporaryDir dir;
    auto grid = channel();
    RunOptions o = channelRun(FlowKind::Inertial, dir, 0.5);
    o.hazard = true;
    o.outputTimes = {o.duration};
    o.snapshots = true;
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    const std::vector<double> h = raster(dir, "depth.asc");
    const std::vector<double> u = raster(dir, "velocity-x-0001500.asc");
    const std::vector<double> v = raster(dir, "velocity-y-0001500.asc");
    const std::vector<double> deepest = raster(dir, "max-depth.asc");
    const std::vector<double> fastest = raster(dir, "velocity.asc");
    const std::vector<double> top = raster(dir, "hazard.asc");
    const std::vector<double> classes = raster(dir, "hazard-class.asc");
    QCOMPARE(top.size(), h.size());
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double now = hazard::rating(h[i], std::hypot(u[i], v[i]), 0.5);
        const double bound = hazard::rating(deepest[i], fastest[i], 0.5);
        QVERIFY2(top[i] >= now * (1.0 - 1e-6) && top[i] <= bound * (1.0 + 1e-6),
                 qPrintable(QStringLiteral("cell %1: %2 not in [%3, %4]").arg(i).arg(top[i]).arg(now).arg(bound)));
        QCOMPARE(int(classes[i]), int(hazard::ratingClass(top[i], deepest[i])));
    }
}

// Listed seconds join those of the interval, each written once, with as
// many decimals as the finest of them needs.
void TestStudy::outputTimesJoinTheIntervalsOnes()
{
    QTemporaryDir dir;
    auto grid = channel();
    RunOptions o = channelRun(FlowKind::Inertial, dir, 0.5);
    o.duration = 600.0;
    o.outputEvery = 200.0;
    o.outputTimes = {333.25, 50.0, 200.0};
    o.snapshots = true;
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    const QStringList depths = QDir(dir.filePath("out")).entryList({"depth-*"}, QDir::Files, QDir::Name);
    QCOMPARE(depths, (QStringList{"depth-0000050.00.asc", "depth-0000200.00.asc",
                                  "depth-0000333.25.asc", "depth-0000400.00.asc",
                                  "depth-0000600.00.asc"}));
    const QStringList levels = QDir(dir.filePath("out")).entryList({"level-*"}, QDir::Files, QDir::Name);
    QCOMPARE(levels.size(), 5);
    // The level is the ground plus the depth of the same second.
    const std::vector<double> d = raster(dir, "depth-0000333.25.asc");
    const std::vector<double> level = raster(dir, "level-0000333.25.asc");
    for (std::size_t i = 0; i < d.size(); ++i)
        QCOMPARE(level[i], grid->altitude[i] + d[i]);
}

// Rain of 36 mm/h on a flat walled basin raises every cell alike by 1e-5
// m/s: deeper than 1 mm from t = 100 s on, so 200 s wet of a 300 s run,
// within the longest step (10 s) that a step's whole counting allows.
void TestStudy::wetDurationOfRisingRain()
{
    QTemporaryDir dir;
    TerrainGrid grid(8, 8, 3.0);
    RunOptions o;
    o.model.kind = FlowKind::Inertial;
    o.duration = 300.0;
    o.rain = 36.0;
    o.arrivalDepth = 0.001;
    o.wetDuration = true;
    o.format = RasterFormat::AsciiGrid;
    o.output = dir.filePath("out").toStdString();
    const RunReport report = runSimulation(o, grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    const std::vector<double> wet = raster(dir, "wet-duration.asc");
    QCOMPARE(wet.size(), std::size_t(64));
    for (double w : wet)
        QVERIFY2(std::fabs(w - 200.0) <= 10.0, qPrintable(QString::number(w)));
}

// A line from (0, 0) to (3, 2) on a grid without georeferencing snaps to a
// staircase of 3 + 2 unit edges; a uniform eastward discharge q through it
// gives q times the 2 m it rises, a northward one minus q times its 3 m run.
void TestStudy::staircaseOfADiagonal()
{
    TerrainGrid grid(5, 4, 0.0);
    GaugeSet gauges;
    GaugeSet::Error error;
    QVERIFY(gauges.read("name,where\nd,0 0 3 2\n", grid, &error));
    QCOMPARE(gauges.gauges.size(), std::size_t(1));
    const std::vector<GaugeSet::Face>& faces = gauges.gauges[0].faces;
    QCOMPARE(faces.size(), std::size_t(5));
    double east = 0.0, north = 0.0;
    for (const GaugeSet::Face& f : faces)
        (f.south ? north : east) += f.weight;
    QCOMPARE(east, 2.0);
    QCOMPARE(north, -3.0);

    const char* refused[][2] = {{"name,where\na,9 9\n", "outside"},
                                {"name,where\na,1 1 1 1\n", "zero length"},
                                {"name,where\na,1 1\na,2 2\n", "duplicate"},
                                {"name,where\na,1 1,3\n", "three fields"},
                                {"name,where\na,1 2 3\n", "three numbers"},
                                {"where,name\na,1 1\n", "header"},
                                {"name,where\na,1.1 1.1 1.2 1.2\n", "no face crossed"}};
    for (const auto& r : refused)
        QVERIFY2(!gauges.read(r[0], grid, &error) && error.problem != GaugeSet::Problem::None, r[1]);
    QCOMPARE(gauges.gauges.size(), std::size_t(1));
}

// The channel settles well within 5000 s: the run stops on the first minute
// over which no depth moved by 0.1 mm, the budget's last row and the last
// gauge sample at that second; rain that never stops keeps depths rising.
void TestStudy::stopsOnceSteady()
{
    QTemporaryDir dir;
    auto grid = channel();
    RunOptions o = channelRun(FlowKind::Inertial, dir, 0.5);
    o.duration = 5000.0;
    o.untilSteady = 1e-4;
    o.gauges = writeText(dir, "gauges.csv", "name,where\nm,10.5 3.5\n").toStdString();
    o.gaugeEvery = 25.0;
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    QVERIFY2(report.steadyAt > 0.0 && report.steadyAt < 5000.0, qPrintable(QString::number(report.steadyAt)));
    QCOMPARE(std::fmod(report.steadyAt, 60.0), 0.0);
    QCOMPARE(report.simulated, report.steadyAt);
    QFile budget(dir.filePath("out/budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = budget.readAll().trimmed().split('\n');
    QCOMPARE(lines.back().split(',')[1].toDouble(), report.steadyAt);
    QCOMPARE(gaugeRows(dir).back()[0].toDouble(), report.steadyAt);

    QTemporaryDir rainy;
    TerrainGrid basin(8, 8, 0.0);
    RunOptions wet = o;
    wet.boundaries.clear();
    wet.gauges.clear();
    wet.rain = 36.0; // 0.6 mm a minute
    wet.duration = 600.0;
    wet.output = rainy.filePath("out").toStdString();
    const RunReport raining = runSimulation(wet, basin);
    QVERIFY(raining.status.isOk());
    QCOMPARE(raining.steadyAt, -1.0);
    QCOMPARE(raining.simulated, 600.0);
}

QTEST_GUILESS_MAIN(TestStudy)
#include "tst_study.moc"
