#include "io/checkpointfile.h"
#include "simulation/statereader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

// Checkpoints and resumed runs, through the program itself: a run killed
// (SIGKILL, as a crash or a scheduler would) and resumed from its
// checkpoint ends with the very bytes of a run that never stopped, a kill
// at any point of a checkpoint's write leaves a usable one, and a
// checkpoint that is damaged, of another version or of another terrain, or
// resumed with other options or inputs, is refused with one line.
//
// The kills come from the program's test hook MORVADAN_TEST_KILL_CHECKPOINT
// ("N:K": SIGKILL during the N-th checkpoint once K bytes of it are
// written; K at its size, once synced and before the rename; beyond it,
// after the rename), so each lands at a known point however loaded the
// machine is.

namespace {

struct Outcome {
    bool killed = false;
    int status = -1;
    QString err;
};

Outcome runIn(const QString& folder, const QStringList& arguments, const QString& kill = {})
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "minimal");
    env.remove("DISPLAY");
    if (!kill.isEmpty())
        env.insert("MORVADAN_TEST_KILL_CHECKPOINT", kill);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder);
    program.start(MORVADAN_PROGRAM, arguments);
    Outcome o;
    if (!program.waitForFinished(300000))
        return o;
    o.killed = program.exitStatus() == QProcess::CrashExit;
    o.status = o.killed ? -1 : program.exitCode();
    o.err = QString::fromLocal8Bit(program.readAllStandardError());
    return o;
}

// A run of a few checkpoints on a small random landscape. Its output
// folder is "out" in the folder the program runs in, so that two runs in
// two folders have the same options and write the same bytes.
QStringList runArguments(const QString& model, const QString& format)
{
    QStringList a = {"--batch", "--test", "random", "--seed", "4", "--size", "32",
                     "--output", "out", "--format", format};
    if (model == "propagation")
        return a + QStringList{"--iterations", "300", "--every", "40", "--rain", "60",
                               "--checkpoint-every", "70"};
    a += {"--model", model, "--duration", "700", "--output-every", "90", "--rain", "40",
          "--checkpoint-every", "150"};
    if (model == "swe")
        a += {"--order", "2"};
    return a;
}

// The inputs of the study rows, written into the folder a run starts in:
// two gauges (a point and a line across the 32 x 32 landscape, whose map
// coordinates are its cell coordinates), a rain and a storm that stop at
// 200 s so that the water settles, and a land cover of two soils, west
// and east.
bool writeStudyInputs(const QString& folder)
{
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile f(folder + '/' + name);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    QByteArray cover = "ncols 32\nnrows 32\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    for (int r = 0; r < 32; ++r)
        cover += QByteArray("1 ").repeated(16) + QByteArray("2 ").repeated(16) + "\n";
    return write("g.csv", "name,where\npoint,10.5 12.5\nline,4 16 28 16\n")
        && write("rain.csv", "time_s,rain_mm_h\n0,40\n200,0\n")
        && write("storm.csv", "time_s,rain_mm_h\n0,400\n200,0\n")
        && write("cover.asc", cover)
        && write("cover.csv", "class,manning,infiltration\n1,0.03,\"green-ampt:10,110,0.3\"\n"
                              "2,0.06,scs:70\n");
}

// The arguments of a run with these options added; a rain series takes
// the place of the uniform rain.
QStringList withOptions(QStringList arguments, const QStringList& extra)
{
    if (extra.contains("--rain-series"))
        arguments.remove(arguments.indexOf("--rain"), 2);
    return arguments + extra;
}

QStringList resumed(QStringList arguments)
{
    return arguments + QStringList{"--resume", "out/checkpoint.mvck"};
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file of both folders, byte for byte; why holds the first difference.
bool sameFiles(const QString& a, const QString& b, QString& why)
{
    const QStringList names = QDir(a).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    const QStringList others = QDir(b).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    if (names != others) {
        why = names.join(' ') + " / " + others.join(' ');
        return false;
    }
    for (const QString& name : names)
        if (contents(a + '/' + name) != contents(b + '/' + name)) {
            why = name + " differs";
            return false;
        }
    return !names.isEmpty();
}

// How many checkpoints the run had taken when this one was written.
long long checkpointNumber(const QString& path)
{
    Checkpoint c;
    if (!readCheckpoint(path.toStdString(), c))
        return -1;
    const std::string* run = c.find("RUN ");
    if (!run)
        return -1;
    StateReader r(*run);
    r.getI64();
    const long long n = r.getI64();
    return r.ok() ? n : -1;
}

} // namespace

class TestCheckpoint : public QObject
{
    Q_OBJECT

private slots:
    void killedAndResumedGivesTheSameBytes_data();
    void killedAndResumedGivesTheSameBytes();
    void studyRunResumedGivesTheSameBytes_data();
    void studyRunResumedGivesTheSameBytes();
    void resumeMustMatchTheStudy_data();
    void resumeMustMatchTheStudy();
    void olderCheckpointsLoadOrAreRefused_data();
    void olderCheckpointsLoadOrAreRefused();
    void killDuringAWriteLeavesAUsableCheckpoint_data();
    void killDuringAWriteLeavesAUsableCheckpoint();
    void damagedCheckpointsAreRefused_data();
    void damagedCheckpointsAreRefused();
    void resumeMustMatchTheRun_data();
    void resumeMustMatchTheRun();
    void resumeKeepsTheBudgetSoFar_data();
    void resumeKeepsTheBudgetSoFar();

private:
    // The run that never stopped, and its second checkpoint's size, once
    // per model: the rows of a table share them.
    struct Whole {
        std::unique_ptr<QTemporaryDir> folder;
        qint64 secondCheckpoint = 0;
    };
    const Whole& whole(const QString& model);
    std::map<QString, Whole> wholes;
};

const TestCheckpoint::Whole& TestCheckpoint::whole(const QString& model)
{
    Whole& w = wholes[model];
    if (w.folder)
        return w;
    w.folder = std::make_unique<QTemporaryDir>();
    const QStringList arguments = runArguments(model, "tif");
    if (runIn(w.folder->path(), arguments).status != 0)
        return w;
    QTemporaryDir probe;
    if (runIn(probe.path(), arguments, "2:1000000000000").killed)
        w.secondCheckpoint = QFileInfo(probe.filePath("out/checkpoint.mvck")).size();
    return w;
}

void TestCheckpoint::killedAndResumedGivesTheSameBytes_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("format");
    QTest::newRow("inertial, rasters") << "inertial" << "tif";
    QTest::newRow("shallow water, rasters") << "swe" << "tif";
    QTest::newRow("inertial, results.nc") << "inertial" << "nc";
    QTest::newRow("shallow water, results.nc") << "swe" << "nc";
    QTest::newRow("propagation, ASCII grids") << "propagation" << "asc";
}

// Killed just after its second checkpoint, the run resumed from it writes
// every output (rasters or results.nc, budget.csv, the last checkpoint)
// to the bytes of the run that was never stopped.
void TestCheckpoint::killedAndResumedGivesTheSameBytes()
{
    QFETCH(QString, model);
    QFETCH(QString, format);
    QTemporaryDir whole, cut;
    const QStringList arguments = runArguments(model, format);
    const Outcome never = runIn(whole.path(), arguments);
    QVERIFY2(never.status == 0, qPrintable(never.err));

    const Outcome killed = runIn(cut.path(), arguments, "2:1000000000000");
    QVERIFY(killed.killed);
    QCOMPARE(checkpointNumber(cut.filePath("out/checkpoint.mvck")), 2LL);
    const Outcome again = runIn(cut.path(), resumed(arguments));
    QVERIFY2(again.status == 0, qPrintable(again.err));
    QString why;
    QVERIFY2(sameFiles(whole.filePath("out"), cut.filePath("out"), why), qPrintable(why));
}

void TestCheckpoint::studyRunResumedGivesTheSameBytes_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("extra");
    const QStringList gauges = {"--gauges", "g.csv", "--gauge-every", "45"};
    // Found steady after the second checkpoint (300 s), so that the check
    // goes on from the depths of a minute before the checkpoint: at 540 s;
    // on the soils, which soak the rain, after a storm, at 360 s (inertial)
    // and 480 s (shallow water).
    const QStringList steady = {"--rain-series", "rain.csv", "--until-steady", "0.0003"};
    const QStringList stormSteady = {"--rain-series", "storm.csv", "--until-steady", "0.002"};
    const QStringList greenAmpt = {"--infiltration", "green-ampt:10,110,0.3"};
    const QStringList curveNumber = {"--infiltration", "scs:70"};
    const QStringList landCover = {"--landcover", "cover.asc", "--landcover-table", "cover.csv"};
    QTest::newRow("inertial, gauges") << "inertial" << "tif" << gauges;
    QTest::newRow("inertial, until steady") << "inertial" << "tif" << steady;
    QTest::newRow("inertial, Green-Ampt") << "inertial" << "tif" << greenAmpt;
    QTest::newRow("inertial, curve number") << "inertial" << "tif" << curveNumber;
    QTest::newRow("inertial, land cover") << "inertial" << "tif" << landCover;
    QTest::newRow("shallow water, gauges and Green-Ampt") << "swe" << "tif" << gauges + greenAmpt;
    QTest::newRow("inertial, land cover, until steady") << "inertial" << "tif" << landCover + stormSteady;
    QTest::newRow("shallow water, land cover, until steady") << "swe" << "tif" << landCover + stormSteady;
    QTest::newRow("inertial, results.nc, gauges and curve number")
        << "inertial" << "nc" << gauges + curveNumber;
    QTest::newRow("shallow water, results.nc, everything")
        << "swe" << "nc" << gauges + landCover + stormSteady;
}

// A study run killed just after its second checkpoint and resumed ends
// with every file (rasters or results.nc, budget.csv with its
// infiltration, gauges.csv, the last checkpoint) byte for byte as the run
// that never stopped: the checkpoint holds the gauges' samples, the steady
// check's depths and each cell's soil.
void TestCheckpoint::studyRunResumedGivesTheSameBytes()
{
    QFETCH(QString, model);
    QFETCH(QString, format);
    QFETCH(QStringList, extra);
    QTemporaryDir whole, cut;
    QVERIFY(writeStudyInputs(whole.path()) && writeStudyInputs(cut.path()));
    const QStringList arguments = withOptions(runArguments(model, format), extra);
    const Outcome never = runIn(whole.path(), arguments);
    QVERIFY2(never.status == 0, qPrintable(never.err));

    const Outcome killed = runIn(cut.path(), arguments, "2:1000000000000");
    QVERIFY2(killed.killed, qPrintable(killed.err));
    QCOMPARE(checkpointNumber(cut.filePath("out/checkpoint.mvck")), 2LL);
    const Outcome again = runIn(cut.path(), resumed(arguments));
    QVERIFY2(again.status == 0, qPrintable(again.err));
    QString why;
    QVERIFY2(sameFiles(whole.filePath("out"), cut.filePath("out"), why), qPrintable(why));
    // What each row is about is in the files: the gauges' rows, the soil's
    // water, a run that stopped once steady.
    const QList<QByteArray> budget = contents(whole.filePath("out/budget.csv")).trimmed().split('\n');
    const QList<QByteArray> last = budget.back().split(',');
    QVERIFY(last.size() > 4);
    // Two gauges, sampled at 0, every 45 s and at the end.
    if (extra.contains("--gauges"))
        QVERIFY(contents(whole.filePath("out/gauges.csv")).count('\n') > 2 * (int(last[1].toDouble()) / 45 + 1));
    if (extra.contains("--infiltration") || extra.contains("--landcover"))
        QVERIFY2(last[4].toDouble() > 0.0, budget.back().constData());
    if (extra.contains("--until-steady"))
        QVERIFY2(last[1].toDouble() > 300.0 && last[1].toDouble() < 700.0, budget.back().constData());
}

void TestCheckpoint::resumeMustMatchTheStudy_data()
{
    QTest::addColumn<QStringList>("change"); // options to set for the resumed run
    QTest::addColumn<QString>("touch");      // an input to change since
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("other infiltration") << QStringList{"--infiltration", "scs:70"} << QString()
                                        << 2 << "--infiltration";
    QTest::newRow("other gauge interval") << QStringList{"--gauge-every", "50"} << QString() << 2
                                          << "--gauge-every";
    QTest::newRow("other steady tolerance") << QStringList{"--until-steady", "0.001"} << QString()
                                            << 2 << "--until-steady";
    QTest::newRow("a gauge file changed since") << QStringList() << "g.csv" << 1 << "g.csv a changé";
    QTest::newRow("a land-cover table changed since") << QStringList() << "cover.csv" << 1
                                                      << "cover.csv a changé";
}

// A study's resumed run is held to the recorded options and inputs as any
// run is: a checkpoint of another infiltration is refused by name (exit 2),
// a gauge file or land cover changed since is refused (exit 1).
void TestCheckpoint::resumeMustMatchTheStudy()
{
    QFETCH(QStringList, change);
    QFETCH(QString, touch);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(writeStudyInputs(dir.path()));
    const bool cover = touch == "cover.csv";
    QStringList arguments = withOptions(
        runArguments("inertial", "tif"),
        {"--rain-series", "storm.csv", "--gauges", "g.csv", "--gauge-every", "45", "--until-steady", "1e-9"});
    arguments += cover ? QStringList{"--landcover", "cover.asc", "--landcover-table", "cover.csv"}
                       : QStringList{"--infiltration", "green-ampt:10,110,0.3"};
    QVERIFY(runIn(dir.path(), arguments, "2:1000000000000").killed);
    if (!touch.isEmpty()) {
        QFile f(dir.filePath(touch));
        QVERIFY(f.open(QIODevice::Append));
        f.write(cover ? "3,0.05,none\n" : "another,1.5 1.5\n");
    }
    for (int k = 0; k + 1 < change.size(); k += 2)
        arguments[arguments.indexOf(change[k]) + 1] = change[k + 1];
    const Outcome o = runIn(dir.path(), resumed(arguments));
    QCOMPARE(o.status, status);
    QVERIFY2(o.err.contains(message), qPrintable(o.err));
    QCOMPARE(o.err.count('\n'), 1);
}

void TestCheckpoint::olderCheckpointsLoadOrAreRefused_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("message"); // empty: resumed to the same bytes
    QTest::newRow("rasters: goes on") << "tif" << QStringList() << "";
    // Slices of depth and speed alone cannot make the level and velocities.
    QTest::newRow("results.nc: refused") << "nc" << QStringList() << "tranches de results.nc";
    QTest::newRow("infiltration: refused")
        << "tif" << QStringList{"--infiltration", "scs:70"} << "version antérieure";
}

// A checkpoint as the program wrote it before it kept the soil (no DINF
// nor SOIL section) and the level and velocities in results.nc (the
// writer's state without its count of layers) goes on where it holds all
// the run needs, and is refused with one line (exit 1), the folder left
// as it was, where it does not.
void TestCheckpoint::olderCheckpointsLoadOrAreRefused()
{
    QFETCH(QString, format);
    QFETCH(QStringList, extra);
    QFETCH(QString, message);
    QTemporaryDir whole, cut;
    const QStringList arguments = runArguments("inertial", format) + extra;
    QVERIFY(runIn(whole.path(), arguments).status == 0);
    QVERIFY(runIn(cut.path(), arguments, "2:1000000000000").killed);
    const QString path = cut.filePath("out/checkpoint.mvck");
    Checkpoint now, before;
    QVERIFY(readCheckpoint(path.toStdString(), now));
    before.width = now.width;
    before.height = now.height;
    for (const auto& [tag, bytes] : now.sections) {
        if (tag == "DINF" || tag == "SOIL")
            continue;
        // The NetCDF writer's state was its slices and its last second.
        before.sections.emplace_back(tag, tag == "OUTP" && format == "nc" ? bytes.substr(0, 16) : bytes);
    }
    QVERIFY(writeCheckpoint(path.toStdString(), before));
    const QStringList files = QDir(cut.filePath("out")).entryList(QDir::Files | QDir::Hidden);
    const Outcome o = runIn(cut.path(), resumed(arguments));
    if (message.isEmpty()) {
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QString why;
        QVERIFY2(sameFiles(whole.filePath("out"), cut.filePath("out"), why), qPrintable(why));
        return;
    }
    QCOMPARE(o.status, 1);
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains("version antérieure") && o.err.contains(message), qPrintable(o.err));
    QVERIFY2(o.err.contains("checkpoint.mvck"), qPrintable(o.err));
    QCOMPARE(QDir(cut.filePath("out")).entryList(QDir::Files | QDir::Hidden), files);
}

void TestCheckpoint::killDuringAWriteLeavesAUsableCheckpoint_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<qint64>("at");     // byte of the second checkpoint; -1: its size, -2: past it
    QTest::addColumn<long long>("kept"); // the checkpoint found afterwards
    for (const char* model : {"inertial", "swe"}) {
        const QByteArray m(model);
        QTest::newRow(m + ": before its first byte") << QString(model) << qint64(0) << 1LL;
        QTest::newRow(m + ": inside the header") << QString(model) << qint64(30) << 1LL;
        QTest::newRow(m + ": after the header") << QString(model) << qint64(56) << 1LL;
        QTest::newRow(m + ": in the body") << QString(model) << qint64(20000) << 1LL;
        QTest::newRow(m + ": all written, not yet renamed") << QString(model) << qint64(-1) << 1LL;
        QTest::newRow(m + ": renamed into place") << QString(model) << qint64(-2) << 2LL;
    }
}

// Killed at any point of its second checkpoint's write, the run leaves the
// first checkpoint whole (or, once renamed, the second), and the run
// resumed from it ends as the run that never stopped.
void TestCheckpoint::killDuringAWriteLeavesAUsableCheckpoint()
{
    QFETCH(QString, model);
    QFETCH(qint64, at);
    QFETCH(long long, kept);
    QTemporaryDir cut;
    const QStringList arguments = runArguments(model, "tif");
    // The second checkpoint's size, from a run stopped just after it.
    const Whole& never = whole(model);
    const qint64 size = never.secondCheckpoint;
    QVERIFY(size > 20000);
    const qint64 byte = at == -1 ? size : at == -2 ? size + 1 : at;

    const Outcome killed = runIn(cut.path(), arguments, QStringLiteral("2:%1").arg(byte));
    QVERIFY(killed.killed);
    QCOMPARE(checkpointNumber(cut.filePath("out/checkpoint.mvck")), kept);
    const Outcome again = runIn(cut.path(), resumed(arguments));
    QVERIFY2(again.status == 0, qPrintable(again.err));
    // The kill's temporary file is left behind (nothing runs after SIGKILL);
    // every other file is the whole run's.
    for (const QString& name : QDir(cut.filePath("out")).entryList({".checkpoint-*"}, QDir::Files | QDir::Hidden))
        QVERIFY(QFile::remove(cut.filePath("out/" + name)));
    QString why;
    QVERIFY2(sameFiles(never.folder->filePath("out"), cut.filePath("out"), why), qPrintable(why));
}

void TestCheckpoint::damagedCheckpointsAreRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("change"); // options to replace for the resumed run
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "empty" << QStringList() << "n'est pas un état enregistré";
    QTest::newRow("not a checkpoint") << "text" << QStringList() << "n'est pas un état enregistré";
    QTest::newRow("cut in the magic") << "cut:5" << QStringList() << "tronqué";
    QTest::newRow("cut in the header") << "cut:40" << QStringList() << "tronqué";
    QTest::newRow("cut in the body") << "cut:half" << QStringList() << "tronqué";
    QTest::newRow("last byte missing") << "cut:-1" << QStringList() << "tronqué";
    QTest::newRow("a byte too many") << "grow" << QStringList() << "octets en trop";
    QTest::newRow("bit flipped in the terrain size") << "flip:17" << QStringList() << "en-tête corrompu";
    QTest::newRow("bit flipped in the body's hash") << "flip:41" << QStringList() << "en-tête corrompu";
    QTest::newRow("bit flipped in a section's size") << "flip:66" << QStringList() << "corrompu";
    QTest::newRow("bit flipped in the middle") << "flip:half" << QStringList() << "contenu corrompu";
    QTest::newRow("bit flipped in the last byte") << "flip:-1" << QStringList() << "corrompu";
    QTest::newRow("another version") << "version:2" << QStringList() << "version 2";
    QTest::newRow("another terrain (size)") << "none" << QStringList{"--size", "33"}
                                            << "terrain de 32 × 32";
    // Without a seed the landscape is drawn from the clock: the same
    // options, another terrain.
    QTest::newRow("another terrain (altitudes)") << "unseeded" << QStringList()
                                                 << "autres altitudes";
    QTest::newRow("missing") << "remove" << QStringList() << "introuvable";
}

// Each damage is refused with exit 1 and one line naming the checkpoint,
// and the output folder is left as it was.
void TestCheckpoint::damagedCheckpointsAreRefused()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, change);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QStringList arguments = runArguments("inertial", "tif");
    if (damage == "unseeded")
        arguments.remove(arguments.indexOf("--seed"), 2);
    QVERIFY(runIn(dir.path(), arguments, "2:1000000000000").killed);
    // The clock's draw takes the second: the resumed run must start in a later one.
    const qint64 drawn = QDateTime::currentSecsSinceEpoch();
    if (damage == "unseeded")
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > drawn, 5000);
    const QString path = dir.filePath("out/checkpoint.mvck");
    QByteArray bytes = contents(path);
    const QStringList parts = damage.split(':');
    const auto place = [&](const QString& where) {
        return where == "half" ? bytes.size() / 2 : where.toInt() < 0 ? bytes.size() + where.toInt()
                                                                        : where.toInt();
    };
    if (parts[0] == "empty")
        bytes.clear();
    else if (parts[0] == "text")
        bytes = "time_s,depth\n0,1\n";
    else if (parts[0] == "cut")
        bytes.truncate(int(place(parts[1])));
    else if (parts[0] == "grow")
        bytes.append('\0');
    else if (parts[0] == "flip")
        bytes[int(place(parts[1]))] = char(bytes[int(place(parts[1]))] ^ 0x10);
    else if (parts[0] == "version")
        bytes[8] = char(parts[1].toInt());
    if (parts[0] == "remove") {
        QVERIFY(QFile::remove(path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    for (int k = 0; k + 1 < change.size(); k += 2)
        arguments[arguments.indexOf(change[k]) + 1] = change[k + 1];
    const QStringList before = QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden);
    const QDateTime written = QFileInfo(dir.filePath("out/depth-0000090.tif")).lastModified();
    const Outcome o = runIn(dir.path(), resumed(arguments));
    QCOMPARE(o.status, 1);
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains(message), qPrintable(o.err));
    QVERIFY2(o.err.contains("checkpoint.mvck"), qPrintable(o.err));
    QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(QFileInfo(dir.filePath("out/depth-0000090.tif")).lastModified(), written);
}

void TestCheckpoint::resumeMustMatchTheRun_data()
{
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<bool>("touchBoundaries");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("other rain") << QStringList{"--rain", "41"} << false << 2 << "--rain";
    QTest::newRow("another option given") << QStringList{"--manning", "0.05"} << false << 2
                                          << "--manning n'est pas celle du calcul enregistré (absente)";
    QTest::newRow("other checkpoint interval") << QStringList{"--checkpoint-every", "151"} << false
                                               << 2 << "--checkpoint-every";
    QTest::newRow("a boundary file changed since") << QStringList() << true << 1 << "bounds.csv a changé";
    QTest::newRow("other threads, the same results") << QStringList{"--threads", "3"} << false << 0 << "";
}

// The options of a resumed run are the recorded ones (a usage error, exit
// 2, names the first that is not); an input file changed since is refused
// (exit 1); the thread count, which changes no result, may differ.
void TestCheckpoint::resumeMustMatchTheRun()
{
    QFETCH(QStringList, change);
    QFETCH(bool, touchBoundaries);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile bounds(dir.filePath("bounds.csv"));
    QVERIFY(bounds.open(QIODevice::WriteOnly));
    bounds.write("where,kind,time_s,value\nwest,discharge,0,0.5\n");
    bounds.close();
    QStringList arguments = runArguments("inertial", "tif") + QStringList{"--boundaries", "bounds.csv"};
    QVERIFY(runIn(dir.path(), arguments, "2:1000000000000").killed);
    if (touchBoundaries) {
        QVERIFY(bounds.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bounds.write("where,kind,time_s,value\nwest,discharge,0,0.6\n");
        bounds.close();
    }
    for (int k = 0; k + 1 < change.size(); k += 2) {
        const int at = arguments.indexOf(change[k]);
        if (at < 0)
            arguments += {change[k], change[k + 1]};
        else
            arguments[at + 1] = change[k + 1];
    }
    const Outcome o = runIn(dir.path(), resumed(arguments));
    QCOMPARE(o.status, status);
    QVERIFY2(o.err.contains(message), qPrintable(o.err));
    if (status != 0)
        QCOMPARE(o.err.count('\n'), 1);
}

void TestCheckpoint::resumeKeepsTheBudgetSoFar_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("change");  // what happens to the budget's kept file
    QTest::addColumn<QString>("message"); // empty: resumed to the same bytes
    for (const char* model : {"inertial", "propagation"}) {
        const QByteArray m = QByteArray(model) + ": ";
        QTest::newRow(m + "rows past the checkpoint") << model << "grow" << "";
        QTest::newRow(m + "finished as budget.csv by a stopped run") << model << "finish" << "";
        QTest::newRow(m + "missing") << model << "remove" << "introuvable";
        QTest::newRow(m + "cut short") << model << "cut" << "bilan modifié ou tronqué";
        QTest::newRow(m + "a figure changed") << model << "flip" << "bilan modifié ou tronqué";
    }
}

// A run that takes checkpoints keeps budget.csv's rows in a file of its
// own (.budget.csv.partial) rather than in memory; the run resumed from a
// checkpoint keeps the rows written up to it, found in that file or, once
// a stopped run finished it, in budget.csv, and ends with the bytes of the
// run that never stopped. Rows that are missing or not the ones written
// are refused with one line naming the file, exit 1.
void TestCheckpoint::resumeKeepsTheBudgetSoFar()
{
    QFETCH(QString, model);
    QFETCH(QString, change);
    QFETCH(QString, message);
    QTemporaryDir whole, cut;
    const QStringList arguments = runArguments(model, "tif");
    QVERIFY(runIn(whole.path(), arguments).status == 0);
    QVERIFY(runIn(cut.path(), arguments, "2:1000000000000").killed);
    const QString kept = cut.filePath("out/.budget.csv.partial");
    QByteArray rows = contents(kept);
    QVERIFY(rows.count('\n') > 3);
    QFile file(kept);
    if (change == "remove" || change == "finish") {
        QVERIFY(change == "remove" ? file.remove() : file.rename(cut.filePath("out/budget.csv")));
    } else {
        if (change == "grow")
            rows += rows.mid(rows.indexOf('\n') + 1);
        else if (change == "cut")
            rows.chop(10);
        else
            rows[rows.size() / 2] = rows[rows.size() / 2] == '1' ? '2' : '1';
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(rows), qint64(rows.size()));
        file.close();
    }
    const Outcome o = runIn(cut.path(), resumed(arguments));
    if (message.isEmpty()) {
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QString why;
        QVERIFY2(sameFiles(whole.filePath("out"), cut.filePath("out"), why), qPrintable(why));
        return;
    }
    QCOMPARE(o.status, 1);
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains(message) && o.err.contains("budget.csv"), qPrintable(o.err));
}

QTEST_GUILESS_MAIN(TestCheckpoint)
#include "tst_checkpoint.moc"
