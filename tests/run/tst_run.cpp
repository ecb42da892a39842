#include "io/checkpointfile.h"
#include "io/folderlock.h"
#include "io/rasterfile.h"
#include "io/rasterserieswriter.h"
#include "run/simulationrun.h"
#include "simulation/propagationflow.h"
#include "simulation/simulationdriver.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <random>

Q_DECLARE_METATYPE(FlowKind)

namespace {

std::unique_ptr<TerrainGrid> landscape(int size)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> draw(0, 32767);
    auto grid = makeRandomTerrain(size, size, 7, 8, [&] { return draw(random); });
    grid->cellSizeX = grid->cellSizeY = 2.0;
    return grid;
}

RunOptions options(FlowKind kind, const QString& folder)
{
    RunOptions o;
    o.model.kind = kind;
    o.output = folder.toStdString();
    o.format = RasterFormat::AsciiGrid;
    if (kind == FlowKind::Propagation) {
        o.rain = 120;
        o.iterations = 40;
        o.every = 10;
    } else {
        o.rain = 50.0;
        o.duration = 600.0;
        o.outputEvery = 200.0;
    }
    return o;
}

QStringList files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

std::vector<double> depthsRead(const QString& path)
{
    RasterRead read = readRaster(path.toStdString(), 1.0f, 8.0);
    if (!read.grid)
        return {};
    return read.grid->altitude;
}

} // namespace

class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void writesWhatItPlans_data();
    void writesWhatItPlans();
    void sameBitsAsTheSessionStepped();
    void stopEndsEarlyWithTheResultsSoFar_data();
    void stopEndsEarlyWithTheResultsSoFar();
    void refusals();
    void sessionKeepsEachModelsState();
    void snapshotNames_data();
    void snapshotNames();
    void rainSeriesVolumeIsExact_data();
    void rainSeriesVolumeIsExact();
    void oldFilesInTheFolder_data();
    void oldFilesInTheFolder();
    void namesCheckedWhateverThePlansSize_data();
    void namesCheckedWhateverThePlansSize();
    void streamedBudgetIsTheKeptOne_data();
    void streamedBudgetIsTheKeptOne();
    void lockedFolderIsLeftAlone();
    void checkpointedHistoryStaysBounded_data();
    void checkpointedHistoryStaysBounded();
};

void TestRun::writesWhatItPlans_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<QStringList>("expected");
    const QStringList final = {"altitude.asc", "budget.csv", "depth.asc", "max-depth.asc",
                               "surface.asc"};
    QTest::newRow("propagation: after every 10 iterations")
        << FlowKind::Propagation
        << (final + QStringList{"depth-000010.asc", "depth-000020.asc", "depth-000030.asc",
                                "depth-000040.asc"});
    QTest::newRow("inertial: every 200 s, and its time layers")
        << FlowKind::Inertial
        << (final + QStringList{"arrival.asc", "depth-0000200.asc", "depth-0000400.asc",
                                "depth-0000600.asc", "max-time.asc", "velocity.asc"});
}

// Every file the writer checks before the run is one the run writes, and
// nothing else appears.
void TestRun::writesWhatItPlans()
{
    QFETCH(FlowKind, kind);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    auto grid = landscape(40);
    int calls = 0, last = -1, total = 0;
    bool ordered = true;
    RunCallbacks callbacks;
    callbacks.progress = [&](int done, int of) {
        ++calls;
        ordered = ordered && done >= last;
        last = done;
        total = of;
    };
    const RunReport report = runSimulation(options(kind, out), *grid, callbacks);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    QVERIFY(!report.stopped);
    expected.sort();
    QCOMPARE(files(out), expected);

    RasterSeriesWriter writer(RasterFormat::AsciiGrid);
    ResultPlan plan;
    plan.timed = kind != FlowKind::Propagation;
    plan.every = plan.timed ? 0 : 10;
    plan.iterations = 40;
    plan.outputEvery = plan.timed ? 200.0 : 0.0;
    plan.duration = 600.0;
    QCOMPARE(writer.open(out.toStdString(), plan, false).code(), Status::Code::Exists);
    QStringList planned;
    for (const std::string& f : writer.plannedFiles())
        planned << QFileInfo(QString::fromStdString(f)).fileName();
    planned.sort();
    QCOMPARE(planned, expected);

    QVERIFY(calls > 0 && ordered);
    QCOMPARE(last, total);
    QVERIFY(report.steps > 0);
    QVERIFY(std::abs(report.balanceError) < 1e-9);
}

// The run steps through the same session and driver as the window: forty
// iterations by hand give the depths it writes, to the bit.
void TestRun::sameBitsAsTheSessionStepped()
{
    QTemporaryDir dir;
    auto ran = landscape(50);
    const RunReport report =
        runSimulation(options(FlowKind::Propagation, dir.path()), *ran, RunCallbacks());
    QVERIFY(report.status.isOk());

    auto stepped = landscape(50);
    WaterPropagator propagator(0.25);
    SimulationSession session(propagator);
    session.forcing = Forcing::uniform(120);
    SimulationDriver driver;
    driver.restart(*stepped);
    for (int i = 0; i < 40; ++i)
        session.step(*stepped, driver, 0.0);
    QVERIFY(stepped->water == ran->water);
    QVERIFY(depthsRead(dir.filePath("depth.asc")) == stepped->water);
    QVERIFY(depthsRead(dir.filePath("max-depth.asc")) == driver.maxDepth);
}

void TestRun::stopEndsEarlyWithTheResultsSoFar_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::newRow("propagation") << FlowKind::Propagation;
    QTest::newRow("inertial") << FlowKind::Inertial;
}

void TestRun::stopEndsEarlyWithTheResultsSoFar()
{
    QFETCH(FlowKind, kind);
    QTemporaryDir dir;
    auto grid = landscape(30);
    int asked = 0;
    RunCallbacks callbacks;
    callbacks.stop = [&] { return ++asked > 5; };
    const RunReport report = runSimulation(options(kind, dir.path()), *grid, callbacks);
    QVERIFY(report.status.isOk());
    QVERIFY(report.stopped);
    QCOMPARE(report.steps, 5);
    QVERIFY(depthsRead(dir.filePath("depth.asc")) == grid->water);
    QFile budget(dir.filePath("budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    // A header, the start and five steps.
    QCOMPARE(budget.readAll().count('\n'), 7);
}

void TestRun::refusals()
{
    QTemporaryDir dir;
    auto grid = landscape(20);
    RunOptions o = options(FlowKind::Inertial, dir.filePath("a"));
    QVERIFY(runSimulation(o, *grid).status.isOk());

    RunReport again = runSimulation(o, *grid);
    QCOMPARE(again.status.code(), Status::Code::Exists);
    QCOMPARE(again.steps, 0);
    o.overwrite = true;
    QVERIFY(runSimulation(o, *grid).status.isOk());

    // A dangling link is a file the run would replace.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("b/velocity.asc"))
            || (QDir().mkpath(dir.filePath("b"))
                && QFile::link(dir.filePath("nowhere"), dir.filePath("b/velocity.asc"))));
    o = options(FlowKind::Inertial, dir.filePath("b"));
    QCOMPARE(runSimulation(o, *grid).status.code(), Status::Code::Exists);

    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    o = options(FlowKind::Propagation, dir.filePath("plain/sub"));
    const RunReport blocked = runSimulation(o, *grid);
    QCOMPARE(blocked.status.code(), Status::Code::CannotCreate);
    QCOMPARE(QString::fromStdString(blocked.status.subject()), dir.filePath("plain/sub"));

    // Cells of 1e-10 m under 60 m of water: steps of 1e-12 s would never
    // reach the end.
    auto tiny = landscape(20);
    tiny->cellSizeX = tiny->cellSizeY = 1e-10;
    for (double& h : tiny->water)
        h = 60.0;
    const RunReport stalled = runSimulation(options(FlowKind::ShallowWater, dir.filePath("d")), *tiny);
    QCOMPARE(stalled.status.code(), Status::Code::Stalled);
    QCOMPARE(stalled.status.subject(), std::string("0"));

    // Cells of no area, or volumes beyond a double: refused, not reported as a success.
    auto flat = landscape(20);
    flat->cellSizeX = flat->cellSizeY = 1e-300;
    QCOMPARE(runSimulation(options(FlowKind::Propagation, dir.filePath("e")), *flat).status.code(),
             Status::Code::BadCellSize);
    flat->cellSizeX = flat->cellSizeY = 1e200;
    QCOMPARE(runSimulation(options(FlowKind::Inertial, dir.filePath("f")), *flat).status.code(),
             Status::Code::BadCellSize);
    flat->cellSizeX = flat->cellSizeY = 1.0;
    for (double& h : flat->water)
        h = 1e308;
    QCOMPARE(runSimulation(options(FlowKind::Propagation, dir.filePath("g")), *flat).status.code(),
             Status::Code::NotFinite);

    QFile bounds(dir.filePath("bounds.csv"));
    QVERIFY(bounds.open(QIODevice::WriteOnly));
    bounds.write("where,kind,time_s,value\nsideways,level,0,1\n");
    bounds.close();
    o = options(FlowKind::Inertial, dir.filePath("c"));
    o.boundaries = dir.filePath("bounds.csv").toStdString();
    const RunReport bad = runSimulation(o, *grid);
    QCOMPARE(bad.status.code(), Status::Code::Invalid);
    QCOMPARE(QString::fromStdString(bad.status.subject()), dir.filePath("bounds.csv"));
    QVERIFY(!bad.status.reason().empty());
}

// The window switches between models: each kind keeps its own state until
// the session forgets them, and boundaries reach the models built later.
void TestRun::sessionKeepsEachModelsState()
{
    auto grid = landscape(30);
    for (double& w : grid->water)
        w = 0.5;
    WaterPropagator propagator(0.25);
    SimulationSession session(propagator);
    SimulationDriver driver;
    driver.restart(*grid);
    session.settings.kind = FlowKind::Inertial;
    for (int i = 0; i < 20; ++i)
        session.step(*grid, driver, driver.time + 5.0);
    const double clock = driver.time;
    QVERIFY(clock > 0.0);
    FlowModel* inertial = &session.model(*grid);

    session.settings.kind = FlowKind::Propagation;
    const StepResult iteration = session.step(*grid, driver, driver.time);
    QCOMPARE(iteration.dt, 0.0);
    QCOMPARE(driver.time, clock);
    session.settings.kind = FlowKind::Inertial;
    QCOMPARE(&session.model(*grid), inertial);

    BoundaryConditions closedEast;
    std::string error;
    QVERIFY(closedEast.read("where,kind,time_s,value\neast,free,,\n", *grid, &error));
    session.setBoundaries(closedEast);
    QCOMPARE(session.boundaries.edges[BoundaryConditions::East].kind,
             BoundaryConditions::Kind::Free);
    session.forget();
    QCOMPARE(session.boundaries.edges[BoundaryConditions::East].kind,
             BoundaryConditions::Kind::Closed);
    QVERIFY(&session.model(*grid) != nullptr);
}

void TestRun::snapshotNames_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("every");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("whole seconds") << 1800.0 << 600.0
                                   << QStringList{"depth-0000600.asc", "depth-0001200.asc", "depth-0001800.asc"};
    QTest::newRow("half seconds") << 2.0 << 0.5
                                  << QStringList{"depth-0000000.5.asc", "depth-0000001.0.asc",
                                                 "depth-0000001.5.asc", "depth-0000002.0.asc"};
    // 3 x 1.1 is 3.3000000000000003 in floating point: the last one is the end.
    QTest::newRow("the last a hair beyond the end") << 3.3 << 1.1
        << QStringList{"depth-0000001.1.asc", "depth-0000002.2.asc", "depth-0000003.3.asc"};
    QTest::newRow("not a whole number of outputs") << 3.35 << 1.1
        << QStringList{"depth-0000001.1.asc", "depth-0000002.2.asc", "depth-0000003.3.asc"};
}

// Every snapshot gets a name of its own, and the last one is written even
// when k times the interval rounds a hair beyond the duration.
void TestRun::snapshotNames()
{
    QFETCH(double, duration);
    QFETCH(double, every);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    auto grid = landscape(12);
    for (double& h : grid->water)
        h = 0.3;
    RunOptions o = options(FlowKind::Inertial, dir.filePath("out"));
    o.duration = duration;
    o.outputEvery = every;
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    QCOMPARE(QDir(dir.filePath("out")).entryList({"depth-*"}, QDir::Files, QDir::Name), expected);
}

void TestRun::rainSeriesVolumeIsExact_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::newRow("inertial") << FlowKind::Inertial;
    QTest::newRow("shallow water") << FlowKind::ShallowWater;
}

// A hyetograph on a flat, walled terrain that nothing leaves: none for the
// first 100 s, 10 mm/h to 600 s, none to 900 s, 36 mm/h to the end at
// 1200 s: 10 * 500 / 3600 + 36 * 300 / 3600 = 4.3889 mm on every cell,
// which the steps reach to the rounding because they end where the rate
// changes.
void TestRun::rainSeriesVolumeIsExact()
{
    QFETCH(FlowKind, kind);
    QTemporaryDir dir;
    QFile file(dir.filePath("storm.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("time_s,rain_mm_h\n100,10\n600,0\n900,36\n");
    file.close();
    TerrainGrid grid(12, 9, 0.0);
    grid.cellSizeX = grid.cellSizeY = 5.0;
    RunOptions o = options(kind, dir.filePath("out"));
    o.rainSeries = dir.filePath("storm.csv").toStdString();
    o.duration = 1200.0;
    o.outputEvery = 0.0;
    const RunReport report = runSimulation(o, grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    const double expected = (10.0 * 500.0 + 36.0 * 300.0) / 3600.0 * 1e-3;
    for (double h : grid.water)
        QVERIFY2(std::abs(h - expected) <= 1e-14, qPrintable(QString::number(h - expected)));
    QVERIFY(std::abs(report.balanceError) <= 1e-12);

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("time_s,rain_mm_h\n100,10\n50,0\n");
    file.close();
    o.output = dir.filePath("refused").toStdString();
    const RunReport refused = runSimulation(o, grid);
    QCOMPARE(refused.status.code(), Status::Code::Invalid);
    QVERIFY(QString::fromStdString(refused.status.reason()).startsWith("ligne 3"));
    QVERIFY(!QFileInfo::exists(dir.filePath("refused")));
}

void TestRun::oldFilesInTheFolder_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused"); // without --overwrite
    QTest::addColumn<bool>("kept");    // after a run with --overwrite
    const FlowKind timed = FlowKind::Inertial;
    const FlowKind byIterations = FlowKind::Propagation;
    // The timed runs write depths at 200, 400 and 600 s, the others after
    // iterations 10, 20, 30 and 40 (options()); the terrain has no
    // coordinate system, so no .prj is written.
    QTest::newRow("an output of the plan") << timed << "depth-0000400.asc" << true << true;
    QTest::newRow("an output beyond the plan's end") << timed << "depth-0000800.asc" << true << false;
    QTest::newRow("an output between the plan's times") << timed << "depth-0000300.asc" << true << false;
    QTest::newRow("an output in tenths of a second") << timed << "depth-0000200.5.asc" << true << false;
    QTest::newRow("an iteration beyond the plan") << byIterations << "depth-000050.asc" << true << false;
    QTest::newRow("an iteration between the plan's") << byIterations << "depth-000015.asc" << true << false;
    QTest::newRow("a timed run's output in a run by iterations")
        << byIterations << "depth-0000200.asc" << true << false;
    QTest::newRow("an iteration in a timed run") << timed << "depth-000010.asc" << true << false;
    QTest::newRow("a level of a run with snapshots") << timed << "level-0000200.asc" << true << false;
    QTest::newRow("a velocity layer of the shallow-water model") << timed << "velocity-x.asc" << true << false;
    QTest::newRow("a time layer in a run by iterations") << byIterations << "arrival.asc" << true << false;
    QTest::newRow("the gauges of a run that had some") << timed << "gauges.csv" << true << false;
    QTest::newRow("a coordinate system, no longer written") << timed << "depth.prj" << true << false;
    QTest::newRow("the coordinate system of a stale output")
        << timed << "depth-0000800.prj" << true << false;
    QTest::newRow("a world file beside an output") << timed << "max-depth.wld" << true << false;
    QTest::newRow("GDAL's metadata beside an output") << byIterations << "depth.asc.aux.xml" << true << false;
    QTest::newRow("a killed run's temporary") << timed << ".depth-0000200-Ab12Cd.asc" << false << false;
    QTest::newRow("a killed run's budget") << byIterations << ".budget-x1Y2z3.csv" << false << false;
    QTest::newRow("a user's notes") << timed << "notes.txt" << false << true;
    QTest::newRow("a user's raster named like none") << timed << "depth-old.asc" << false << true;
    QTest::newRow("a user's coordinate system") << byIterations << "dem.prj" << false << true;
    QTest::newRow("another format's output") << timed << "depth.tif" << false << true;
    QTest::newRow("a user's temporary") << timed << ".notes-Ab12Cd.txt" << false << true;
}

// A file already in the folder under one of the writer's names, planned
// or not, is refused without --overwrite (nothing is written); with it,
// what this run does not write goes, and nothing of the user's is touched.
void TestRun::oldFilesInTheFolder()
{
    QFETCH(FlowKind, kind);
    QFETCH(QString, name);
    QFETCH(bool, refused);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QFile old(QDir(out).filePath(name));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an old file\n");
    old.close();
    auto grid = landscape(16);
    RunOptions o = options(kind, out);
    const RunReport first = runSimulation(o, *grid);
    if (refused) {
        QCOMPARE(first.status.code(), Status::Code::Exists);
        QCOMPARE(QString::fromStdString(first.status.subject()), QDir(out).filePath(name));
        QCOMPARE(files(out), QStringList{name});
    } else {
        QVERIFY2(first.status.isOk(), first.status.reason().c_str());
    }
    o.overwrite = true;
    const RunReport again = runSimulation(o, *landscape(16));
    QVERIFY2(again.status.isOk(), again.status.reason().c_str());
    QCOMPARE(QFileInfo::exists(QDir(out).filePath(name)), kept);
    // Kept and refused: one of the run's own files, replaced.
    if (kept) {
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll() == QByteArray("an old file\n"), !refused);
        old.close();
    }
    // Beside the user's files, exactly what the run writes.
    QStringList written = files(out);
    written.removeAll(name);
    QVERIFY(runSimulation(options(kind, dir.filePath("clean")), *landscape(16)).status.isOk());
    QStringList expected = files(dir.filePath("clean"));
    expected.removeAll(name);
    QCOMPARE(written, expected);
}

void TestRun::namesCheckedWhateverThePlansSize_data()
{
    QTest::addColumn<bool>("timed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("planned");
    // A million outputs, every second or every iteration: names far beyond
    // what listing them one by one would reach.
    QTest::newRow("the last second") << true << "depth-1000000.asc" << true;
    QTest::newRow("a second near the end") << true << "depth-0999999.asc" << true;
    QTest::newRow("a snapshot's level near the end") << true << "level-0999999.asc" << true;
    QTest::newRow("a second beyond the end") << true << "depth-1000001.asc" << false;
    QTest::newRow("the last iteration") << false << "depth-2000000.asc" << true;
    QTest::newRow("an odd iteration") << false << "depth-1999999.asc" << false;
}

// The writer tells its own names from the number they hold, so a plan of
// a million outputs is checked as a small one is.
void TestRun::namesCheckedWhateverThePlansSize()
{
    QFETCH(bool, timed);
    QFETCH(QString, name);
    QFETCH(bool, planned);
    QTemporaryDir dir;
    QFile old(dir.filePath(name));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    ResultPlan plan;
    plan.timed = timed;
    plan.snapshots = timed;
    plan.every = timed ? 0 : 2;
    plan.iterations = 2000000;
    plan.outputEvery = timed ? 1.0 : 0.0;
    plan.duration = 1e6;
    RasterSeriesWriter writer(RasterFormat::AsciiGrid);
    const Status refused = writer.open(dir.path().toStdString(), plan, false);
    QCOMPARE(refused.code(), Status::Code::Exists);
    QCOMPARE(QString::fromStdString(refused.subject()), dir.filePath(name));
    QVERIFY(writer.nameUse(name.toStdString()) == (planned ? OutputName::Planned : OutputName::Stale));
    QVERIFY(writer.open(dir.path().toStdString(), plan, true).isOk());
    QCOMPARE(QFileInfo::exists(dir.filePath(name)), planned);
}

void TestRun::streamedBudgetIsTheKeptOne_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<bool>("netCdf");
    QTest::addColumn<int>("stopAfter"); // steps; 0: to the end
    QTest::newRow("propagation") << FlowKind::Propagation << false << 0;
    QTest::newRow("inertial") << FlowKind::Inertial << false << 0;
    QTest::newRow("shallow water") << FlowKind::ShallowWater << false << 0;
    QTest::newRow("inertial into NetCDF") << FlowKind::Inertial << true << 0;
    QTest::newRow("propagation stopped early") << FlowKind::Propagation << false << 7;
    QTest::newRow("inertial stopped early") << FlowKind::Inertial << false << 7;
}

// A run streams its budget rows to budget.csv as they come; a run that
// takes checkpoints (none due here) streams them into the file it keeps
// for a resumed run and renames it at the end. Both files are the same bytes, rows of a run stopped early
// included, and no temporary is left beside them.
void TestRun::streamedBudgetIsTheKeptOne()
{
    QFETCH(FlowKind, kind);
    QFETCH(bool, netCdf);
    QFETCH(int, stopAfter);
    QTemporaryDir dir;
    QByteArray budgets[2];
    for (int kept = 0; kept < 2; ++kept) {
        const QString out = dir.filePath(kept ? "kept" : "streamed");
        RunOptions o = options(kind, out);
        o.netCdf = netCdf;
        o.checkpointEvery = kept ? 1e9 : 0.0;
        int asked = 0;
        RunCallbacks callbacks;
        if (stopAfter > 0)
            callbacks.stop = [&] { return ++asked > stopAfter; };
        const RunReport report = runSimulation(o, *landscape(20), callbacks);
        QVERIFY2(report.status.isOk(), report.status.reason().c_str());
        QFile file(QDir(out).filePath("budget.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        budgets[kept] = file.readAll();
        QCOMPARE(budgets[kept].count('\n'), report.steps + 2);
        QVERIFY(QDir(out).entryList({".budget*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
    QCOMPARE(budgets[0], budgets[1]);
}

void TestRun::checkpointedHistoryStaysBounded_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<bool>("netCdf");
    QTest::newRow("propagation") << FlowKind::Propagation << false;
    QTest::newRow("inertial") << FlowKind::Inertial << false;
    QTest::newRow("inertial into NetCDF") << FlowKind::Inertial << true;
}

// A run that takes checkpoints streams its budget as any other: however
// many steps and checkpoints, the driver ends holding the start's row and
// the latest, its last checkpoint's state no larger than after a tenth of
// the steps, and budget.csv has every row.
void TestRun::checkpointedHistoryStaysBounded()
{
    QFETCH(FlowKind, kind);
    QFETCH(bool, netCdf);
    QTemporaryDir dir;
    std::size_t driverBytes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const QString out = dir.filePath(k ? "long" : "short");
        RunOptions o = options(kind, out);
        o.netCdf = netCdf;
        const bool timed = kind != FlowKind::Propagation;
        if (timed) {
            o.duration = k ? 6000.0 : 600.0;
            o.outputEvery = o.duration;
            o.checkpointEvery = 100.0;
        } else {
            o.iterations = k ? 2000 : 200;
            o.every = 0;
            o.checkpointEvery = 10.0;
        }
        std::size_t kept = 0;
        RunCallbacks callbacks;
        callbacks.finished = [&](const RunResults& r) {
            kept = r.driver.history.size();
            return Status::ok();
        };
        const RunReport report = runSimulation(o, *landscape(16), callbacks);
        QVERIFY2(report.status.isOk(), report.status.reason().c_str());
        QVERIFY(report.steps > (k ? 1000 : 100));
        QCOMPARE(kept, std::size_t(2));
        Checkpoint c;
        QVERIFY(readCheckpoint(QDir(out).filePath("checkpoint.mvck").toStdString(), c));
        QVERIFY(c.find("DRIV") && c.find("BUDG"));
        driverBytes[k] = c.find("DRIV")->size() + c.find("DINF")->size();
        QFile file(QDir(out).filePath("budget.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), report.steps + 2);
        QVERIFY(QDir(out).entryList({".budget*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
    QCOMPARE(driverBytes[1], driverBytes[0]);
}

// A run into a folder another holds is refused before it looks into it:
// with --overwrite, the other run's files (here one this run would not
// write, which it would otherwise remove) stay as they are.
void TestRun::lockedFolderIsLeftAlone()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QFile other(QDir(out).filePath("depth-0000800.asc"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    const FolderLock held(out.toStdString());
    QVERIFY(held.held());
    RunOptions o = options(FlowKind::Inertial, out);
    o.overwrite = true;
    const RunReport refused = runSimulation(o, *landscape(12));
    QCOMPARE(refused.status.code(), Status::Code::Locked);
    QCOMPARE(files(out), QStringList{"depth-0000800.asc"});
}

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"
