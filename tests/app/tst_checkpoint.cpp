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
    void killDuringAWriteLeavesAUsableCheckpoint_data();
    void killDuringAWriteLeavesAUsableCheckpoint();
    void damagedCheckpointsAreRefused_data();
    void damagedCheckpointsAreRefused();
    void resumeMustMatchTheRun_data();
    void resumeMustMatchTheRun();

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

QTEST_GUILESS_MAIN(TestCheckpoint)
#include "tst_checkpoint.moc"
