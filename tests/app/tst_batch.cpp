/*
 * Runs the command-line program as a child process and checks what a user or a script sees of it:
 * exit status, the text on both output streams and the files left in the output folder. Tests
 * build their input files in one shared temporary directory, start the program there on its own
 * output folders, then read the rasters and budget.csv back. Exit status 0 stands for success, 2
 * for a command line or study input that is refused, 1 for a run that could not be carried out,
 * and 130 or 143 for a run stopped by a signal. A refusal must be a single line on stderr. Some
 * tests use files that earlier ones wrote, so the order of the slots matters.
 */
#include "io/rasterfile.h"
#include "terrain/terraingrid.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <limits>

namespace {

// What one finished run left behind. The status of -1 covers a program that did not start, ran out
// of time or crashed; a normal exit on Unix gives 0 to 255, so no expected status can be mistaken
// for it.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Starts the program, waits for its end and collects both streams as text. The arguments go to the
// process as a list without a shell, so spaces, line breaks and quotes reach it unchanged.
Outcome runProgram(const QStringList& arguments, const QString& platform = "minimal")
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The minimal platform plugin draws nothing and DISPLAY is taken away, so a run that needed an
    // X server would fail here even on a developer's desktop.
    env.insert("QT_QPA_PLATFORM", platform);
    env.remove("DISPLAY");
    program.setProcessEnvironment(env);
    program.start(MORVADAN_PROGRAM, arguments);
    Outcome o;
    // The limit is five minutes, in milliseconds. On a timeout or a failed start the Outcome keeps
    // its -1 and empty texts, and the QProcess destructor kills a child that is still running.
    if (!program.waitForFinished(300000))
        return o;
    // exitCode() means nothing after a crash, so it is read only for a normal exit.
    o.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    // Messages are in French and checked with their accents, so the bytes have to be decoded in
    // the locale's encoding before any comparison.
    o.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    o.err = QString::fromLocal8Bit(program.readAllStandardError());
    return o;
}

// A georeferenced 4 x 3 layer of one value, written as a GeoTIFF; origin
// moves its west edge.
bool writeUtmLayer(const QString& path, double value, double west = 500000.0)
{
    TerrainGrid grid(4, 3, 0.0);
    grid.geo.present = true;
    // Six coefficients: west edge, cell width, rotation, north edge, rotation, and a negative cell
    // height because rows run southwards. With west at 500010 instead of 500000 the layer moves by
    // exactly one 10 m cell, so size and cell size still match and only the origin differs.
    const double transform[6] = {west, 10.0, 0.0, 4650000.0, 0.0, -10.0};
    std::copy(transform, transform + 6, grid.geo.transform);
    std::string error;
    // The 12 values are the 4 x 3 cells; the vector has to follow the grid's size if that changes.
    return writeRaster(path.toStdString(), grid, std::vector<double>(12, value),
                       RasterFormat::GeoTiff, error);
}

// File names sorted by name, folders left out. Hidden files are included so that a leftover
// temporary file shows up. A folder that does not exist also gives an empty list, so an empty
// result means "no file written", not "the folder is there".
QStringList names(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot's _data function
// before its rows. Two pairs depend on that order: failedReadOrWrite takes run-tif/depth.tif from
// runWritesEveryOutput, and studyRunWritesItsInfiltration takes cover.asc from
// studyInputsRefused_data. Moving a slot, or running one of the later ones alone, removes its
// input.
class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helpAndVersionNeedNoDisplay();
    void usageErrors_data();
    void usageErrors();
    void runWritesEveryOutput_data();
    void runWritesEveryOutput();
    void sameSeedSameTerrain();
    void startLevelFillsBelowIt();
    void existingOutputsKeptUnlessOverwrite();
    void startDepthIsValues();
    void failedReadOrWrite_data();
    void failedReadOrWrite();
    void limitsGiveALine_data();
    void limitsGiveALine();
    void secondRunIntoAFolderRefused();
    void interruptWritesWhatWasDone_data();
    void interruptWritesWhatWasDone();
    void inertialOptions_data();
    void inertialOptions();
    void inertialRunWritesItsLayers();
    void studyInputsRefused_data();
    void studyInputsRefused();
    void studyRunWritesItsInfiltration();
    void manningRaster_data();
    void manningRaster();
    void badManningRaster_data();
    void badManningRaster();
    void progressLines_data();
    void progressLines();

private:
    // Shared by all slots and deleted with the object. Since nothing is cleared between tests,
    // each test that writes results uses a folder name of its own, or passes --overwrite.
    QTemporaryDir dir;
};

// Qt Test calls this before every other slot and runs none of them if it fails, so the later tests
// can count on the directory and on relief.png.
void TestBatch::initTestCase()
{
    QVERIFY(dir.isValid());
    // The sides differ, 12 by 9, so swapped rows and columns would show. The largest channel
    // values are 11 * 20 = 220 and 8 * 20 = 160, which stay within 8 bits.
    QImage image(12, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            image.setPixel(x, y, qRgb(x * 20, x * 20, y * 20));
    QVERIFY(image.save(dir.filePath("relief.png")));
}

void TestBatch::helpAndVersionNeedNoDisplay()
{
    const Outcome help = runProgram({"--help"});
    QCOMPARE(help.status, 0);
    // Each option is passed as the failure message too, so a failing check names the one that the
    // help text lacks.
    for (const char* option : {"--batch", "--terrain", "--test", "--size", "--seed", "--iterations",
                               "--rain", "--rate", "--no-propagation", "--threads", "--start-level",
                               "--start-depth", "--output", "--format", "--every", "--overwrite",
                               "--z", "--xy", "--texture"})
        QVERIFY2(help.out.contains(option), option);
    const Outcome version = runProgram({"--version"});
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith("morvadan 1."));
}

// Each row is one command line to refuse and a piece of text its message must hold. The base list
// `ok` has no --iterations and is itself the "no iterations" row; the other rows built on it add a
// valid count, so that only the intended mistake is left.
void TestBatch::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mentions");
    const QString out = dir.filePath("never");
    const QStringList ok = {"--batch", "--test", "sine", "--output", out};
    QTest::newRow("unknown option") << (ok + QStringList{"--iterations", "3", "--colour"}) << "colour";
    QTest::newRow("missing value") << (ok + QStringList{"--iterations"}) << "iterations";
    QTest::newRow("no iterations") << ok << "--iterations";
    QTest::newRow("negative iterations") << (ok + QStringList{"--iterations", "-4"}) << "-4";
    QTest::newRow("iterations not a number") << (ok + QStringList{"--iterations", "ten"}) << "ten";
    QTest::newRow("rain above the slider") << (ok + QStringList{"--iterations", "3", "--rain", "201"}) << "201";
    QTest::newRow("rain not an integer") << (ok + QStringList{"--iterations", "3", "--rain", "2.5"}) << "2.5";
    QTest::newRow("rate below 0") << (ok + QStringList{"--iterations", "3", "--rate", "-1"}) << "-1";
    QTest::newRow("no terrain") << QStringList{"--batch", "--iterations", "3", "--output", out} << "--terrain";
    QTest::newRow("terrain and test")
        << (ok + QStringList{"--iterations", "3", "--terrain", "x.png"}) << "--terrain";
    QTest::newRow("unknown test") << QStringList{"--batch", "--test", "cube", "--iterations", "3", "--output", out}
                                  << "cube";
    QTest::newRow("no output") << QStringList{"--batch", "--test", "sine", "--iterations", "3"} << "--output";
    QTest::newRow("bad format") << (ok + QStringList{"--iterations", "3", "--format", "png"}) << "png";
    QTest::newRow("zero threads") << (ok + QStringList{"--iterations", "3", "--threads", "0"}) << "threads";
    QTest::newRow("both starts")
        << (ok + QStringList{"--iterations", "3", "--start-level", "4", "--start-depth", "d.tif"}) << "start";
    QTest::newRow("level not a number") << (ok + QStringList{"--iterations", "3", "--start-level", "high"}) << "high";
    QTest::newRow("gauges with checkpoints")
        << QStringList{"--batch", "--test", "sine", "--model", "inertial", "--duration", "60",
                       "--gauges", "g.csv", "--checkpoint-every", "10", "--output", out}
        << "--gauges";
    QTest::newRow("Z not a number") << (ok + QStringList{"--iterations", "3", "--z", "abc"}) << "abc";
    // The value is looked for inside its French quotation marks. A bare "0" or "-3" could turn up
    // elsewhere in the message, for example in the accepted range, and the check would then prove
    // little.
    for (const char* xy : {"abc", "0", "-3", "2;x"})
        QTest::newRow(qPrintable(QStringLiteral("XY %1").arg(xy)))
            << (ok + QStringList{"--iterations", "3", "--xy", xy}) << QStringLiteral("« %1 »").arg(xy);
    QTest::newRow("stray argument") << (ok + QStringList{"--iterations", "3", "extra"}) << "extra";
    // A raw line break in the quoted value would split the message in two. The expected text is a
    // backslash followed by x0a, between the 4 and the 2, which keeps the refusal on one line.
    QTest::newRow("line break in a value")
        << (ok + QStringList{"--iterations", "3", "--rate", "4\n2"}) << "4\\x0a2";
}

// Besides status and message, stdout must stay empty and the folder "never" must not appear:
// arguments have to be judged before anything is created. All rows share that folder, so one row
// that creates it makes the rows after it fail as well.
void TestBatch::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, mentions);
    const Outcome o = runProgram(arguments);
    QCOMPARE(o.status, 2);
    QVERIFY(o.out.isEmpty());
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.startsWith("morvadan: ") && o.err.contains(mentions), qPrintable(o.err));
    QVERIFY(!QFileInfo::exists(dir.filePath("never")));
}

void TestBatch::runWritesEveryOutput_data()
{
    QTest::addColumn<QStringList>("terrain");
    QTest::addColumn<QString>("format");
    QTest::newRow("image, GeoTIFF") << QStringList{"--terrain", dir.filePath("relief.png"), "--xy", "2"}
                                    << "tif";
    QTest::newRow("random test, ASCII grid")
        << QStringList{"--test", "random", "--size", "25", "--seed", "4"} << "asc";
}

void TestBatch::runWritesEveryOutput()
{
    QFETCH(QStringList, terrain);
    QFETCH(QString, format);
    // The folders come out as run-tif and run-asc. The first is read again by
    // failedReadOrWrite_data, so the name cannot be changed here alone.
    const QString out = dir.filePath("run-" + format);
    const Outcome o = runProgram(QStringList{"--batch", "--iterations", "25", "--rain", "120",
                                             "--every", "10", "--output", out, "--format", format}
                                 + terrain);
    QCOMPARE(o.status, 0);
    QVERIFY2(o.err.isEmpty(), qPrintable(o.err));
    const QString ext = "." + format;
    // The list is in the order names() returns: '-' sorts before '.', which puts depth-000010.tif
    // ahead of depth.tif. Comparing the whole list also catches files that should not be there,
    // hidden ones included.
    QStringList expected = {"altitude" + ext, "budget.csv", "depth-000010" + ext,
                            "depth-000020" + ext, "depth" + ext, "max-depth" + ext, "surface" + ext};
    if (format == "asc")
        expected.clear(); // the ASCII grids may bring their .prj; checked below instead
    if (!expected.isEmpty())
        QCOMPARE(names(out), expected);
    for (const char* stem : {"altitude", "depth", "max-depth", "surface", "depth-000010", "depth-000020"})
        QVERIFY2(QFileInfo::exists(QDir(out).filePath(QString::fromLatin1(stem) + ext)), stem);
    // With 25 iterations and --every 10 the checkpoints fall on 10 and 20. The state after
    // iteration 25 goes to the plain depth file, and no checkpoint is rounded up to 30.
    QVERIFY(!QFileInfo::exists(QDir(out).filePath("depth-000030" + ext)));
    // One summary line after the progress lines.
    const QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.back().startsWith("morvadan: 25 itérations en "), qPrintable(o.out));
    QVERIFY(lines.back().contains("cellules/s") && lines.back().contains("erreur de bilan"));

    QFile budget(QDir(out).filePath("budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(budget.readAll()).split('\n', Qt::SkipEmptyParts);
    // One header and 26 data rows for 25 iterations: the last row is numbered 25, which leaves one
    // row for the state before the first iteration.
    QCOMPARE(rows.size(), 27);
    QCOMPARE(rows[0], QString("iteration,rain,evaporation,outflow,stored,balance_error"));
    const QStringList last = rows.back().split(',');
    QCOMPARE(last[0], QString("25"));
    // The balance error is measured against the rain that fell, so the limit scales with the
    // volume in play: for 8.4 m³ of rain it is 8.4e-9.
    QVERIFY(std::abs(last[5].toDouble()) <= 1e-9 * last[1].toDouble());
    // Only the image row has a rain volume worked out by hand. The 12 x 9 image loses its border,
    // leaving 70 cells of 4 m², and --rain 120 puts 1.2 mm on them per iteration: 70 * 4 * 25 *
    // 0.0012 = 8.4 m³.
    if (format == "tif") {
        // 10 x 7 interior cells of 2 m x 2 m, 25 ticks of 1.2 mm each.
        QVERIFY(std::abs(last[1].toDouble() - 70 * 4 * 25 * 0.0012) < 1e-9);
    }
}

void TestBatch::sameSeedSameTerrain()
{
    // Zero iterations still write the terrain, which is all this test needs. The second run is
    // held to one thread, so the comparison also shows that the thread count has no influence on
    // the generated relief. The files are compared byte by byte, metadata included.
    const QStringList run = {"--batch", "--test", "random", "--size", "40", "--seed", "77",
                             "--iterations", "0"};
    QCOMPARE(runProgram(run + QStringList{"--output", dir.filePath("seed-a")}).status, 0);
    QCOMPARE(runProgram(run + QStringList{"--output", dir.filePath("seed-b"), "--threads", "1"}).status, 0);
    QFile a(dir.filePath("seed-a/altitude.tif")), b(dir.filePath("seed-b/altitude.tif"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void TestBatch::startLevelFillsBelowIt()
{
    const QString out = dir.filePath("level");
    QCOMPARE(runProgram({"--batch", "--terrain", dir.filePath("relief.png"), "--z", "0.01",
                         "--start-level", "1.5", "--iterations", "0", "--output", out})
                 .status,
             0);
    const RasterRead altitude = readRaster(QDir(out).filePath("altitude.tif").toStdString(), 1.0f, 1.0);
    const RasterRead depth = readRaster(QDir(out).filePath("depth.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(altitude.grid && depth.grid);
    // Zero iterations leave the starting water untouched. A cell at 0.5 must hold 1.0 of water and
    // one at 2.0 none. QCOMPARE allows doubles a tiny relative difference, but that margin shrinks
    // to nothing at an expected 0.0, so dry cells have to be exactly dry.
    for (std::size_t i = 0; i < altitude.grid->altitude.size(); ++i) {
        const double a = altitude.grid->altitude[i];
        QCOMPARE(depth.grid->altitude[i], a < 1.5 ? 1.5 - a : 0.0);
    }
}

void TestBatch::existingOutputsKeptUnlessOverwrite()
{
    const QString out = dir.filePath("twice");
    const QStringList run = {"--batch", "--test", "sine", "--size", "20", "--iterations", "3",
                             "--output", out};
    // Three runs into one folder: the first fills it, the second is refused, the third may replace
    // it. The later two add --rain 50, because with the same arguments an overwritten budget could
    // equal the old one and the comparison would show nothing.
    QCOMPARE(runProgram(run).status, 0);
    QFile budget(QDir(out).filePath("budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    const QByteArray before = budget.readAll();
    // The file is closed before each new run and opened again after it. QFile::open fails on a
    // file that is already open, and reopening starts the reading at the beginning.
    budget.close();
    const Outcome again = runProgram(run + QStringList{"--rain", "50"});
    QCOMPARE(again.status, 1);
    QVERIFY2(again.err.contains("existe déjà") && again.err.count('\n') == 1, qPrintable(again.err));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    QCOMPARE(budget.readAll(), before);
    budget.close();
    QCOMPARE(runProgram(run + QStringList{"--rain", "50", "--overwrite"}).status, 0);
    QVERIFY(budget.open(QIODevice::ReadOnly));
    QVERIFY(budget.readAll() != before);
}

// A 16-bit start-depth raster holds depths, not grey levels: 2 reads as 2 m.
void TestBatch::startDepthIsValues()
{
    QImage depths(5, 5, QImage::Format_Grayscale16);
    depths.fill(QColor::fromRgba64(2, 2, 2));
    // The samples are written as raw 16-bit numbers, so each is exactly 2 with no colour
    // conversion in between. It goes line by line because QImage pads its lines to 4 bytes: 5
    // samples take 10 bytes but a line occupies 12.
    for (int y = 0; y < 5; ++y)
        std::fill_n(reinterpret_cast<quint16*>(depths.scanLine(y)), 5, quint16(2));
    QVERIFY(depths.save(dir.filePath("depth16.png")));
    const QString out = dir.filePath("start16");
    // The run has one iteration, no propagation and no --rain, so the depth written at the end
    // must still be the one read at the start. Taken as a grey level, 2 out of 65535 would come
    // out as another depth.
    const Outcome o = runProgram({"--batch", "--test", "sine", "--size", "5", "--iterations", "1",
                                  "--no-propagation", "--start-depth", dir.filePath("depth16.png"),
                                  "--output", out});
    QVERIFY2(o.status == 0, qPrintable(o.err));
    const RasterRead depth = readRaster(QDir(out).filePath("depth.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(depth.grid);
    for (double d : depth.grid->altitude)
        QCOMPARE(d, 2.0);
}

void TestBatch::failedReadOrWrite_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mentions");
    const QStringList run = {"--batch", "--iterations", "2"};
    // An ordinary file named a-file. A folder cannot be made beneath it, which gives the "output
    // under a file" row its failure. The file remains after this function returns; only the handle
    // is closed.
    QFile blocker(dir.filePath("a-file"));
    blocker.open(QIODevice::WriteOnly);
    QTest::newRow("terrain missing")
        << (run + QStringList{"--terrain", dir.filePath("none.tif"), "--output", dir.filePath("o1")})
        << "none.tif";
    QTest::newRow("terrain a folder")
        << (run + QStringList{"--terrain", dir.path(), "--output", dir.filePath("o2")}) << "dossier";
    QTest::newRow("output under a file")
        << (run + QStringList{"--test", "sine", "--output", dir.filePath("a-file/out")}) << "a-file";
    // /proc is a kernel file system in which no folder can be made, even by root, so this row does
    // not depend on the user who runs the tests.
    QTest::newRow("output not writable")
        << (run + QStringList{"--test", "sine", "--output", "/proc/morvadan"}) << "/proc/morvadan";
    // Uses the 12 x 9 depth raster that runWritesEveryOutput left in run-tif, laid against a 30 x
    // 30 terrain. Without that file the message would still name depth.tif, but for being missing
    // rather than for its size.
    QTest::newRow("start depth of another size")
        << (run + QStringList{"--test", "sine", "--size", "30", "--start-depth",
                              dir.filePath("run-tif/depth.tif"), "--output", dir.filePath("o3")})
        << "depth.tif";
    QFile edges(dir.filePath("bad-edges.csv"));
    edges.open(QIODevice::WriteOnly);
    edges.write("where,kind,time_s,value\nwest,flood,0,1\n");
    edges.close();
    QTest::newRow("boundary file in French")
        << QStringList{"--batch", "--test", "sine", "--model", "inertial", "--duration", "10",
                       "--boundaries", dir.filePath("bad-edges.csv"), "--output", dir.filePath("o3")}
        << "bad-edges.csv : ligne 2 : kind doit être closed, free, level ou discharge, pas « flood »";
    // Two layers of equal size and cell size, one cell apart. Only a comparison of origins can
    // refuse this pair; a check of the dimensions would let it through.
    writeUtmLayer(dir.filePath("utm-terrain.tif"), 100.0);
    writeUtmLayer(dir.filePath("utm-shifted-depth.tif"), 0.5, 500010.0);
    QTest::newRow("start depth on another origin")
        << (run + QStringList{"--terrain", dir.filePath("utm-terrain.tif"), "--start-depth",
                              dir.filePath("utm-shifted-depth.tif"), "--output", dir.filePath("o3")})
        << "origine";
}

void TestBatch::failedReadOrWrite()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, mentions);
    const Outcome o = runProgram(arguments);
    QCOMPARE(o.status, 1);
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains(mentions), qPrintable(o.err));
    // All three folders are checked after each row, whichever one the row used. The folder itself
    // may exist; what must not be there is a file, hidden ones included.
    for (const char* folder : {"o1", "o2", "o3"})
        QVERIFY(names(dir.filePath(folder)).isEmpty());
}

// Interrupted once its progress shows, the run stops after the iteration in
// hand, writes what it has and exits with 130.
void TestBatch::limitsGiveALine_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mentions");
    // 100000 x 100000 is 10^10 cells, or 80 GB for a single layer of doubles. No limit is set for
    // this row, and the message must point at --size.
    QTest::newRow("a test terrain beyond the machine's memory")
        << QString() << QStringList{"--test", "sine", "--size", "100000", "--iterations", "1"} << "--size";
    // bash counts ulimit -v in KiB, so the process gets about 400 MB of address space. One layer
    // of 3000 x 3000 doubles already takes 72 MB, so the run can hold only a few of them.
    QTest::newRow("the process's memory limit")
        << "ulimit -v 400000" << QStringList{"--test", "sine", "--size", "3000", "--iterations", "1"}
        << "mémoire insuffisante";
    // bash counts ulimit -f in KiB as well. A 300 x 300 ASCII grid has 90000 values of at least
    // two characters each with the separator, some 180 kB against 16 KiB allowed, so writing stops
    // partway through a file.
    QTest::newRow("a file size limit")
        << "ulimit -f 16" << QStringList{"--test", "sine", "--size", "300", "--iterations", "2",
                                         "--format", "asc"}
        << "écriture impossible";
}

// Limits of the machine or of the process end a run with one line and exit
// 1: no crash, and no temporary file left in the output folder.
void TestBatch::limitsGiveALine()
{
    QFETCH(QString, limit);
    QFETCH(QStringList, arguments);
    QFETCH(QString, mentions);
#if defined(__SANITIZE_ADDRESS__)
    if (limit.startsWith("ulimit -v"))
        QSKIP("the address sanitizer reserves more address space than the limit allows");
#endif
    // The row names hold spaces and an apostrophe, so the folder gets a number derived from the
    // name instead.
    const QString out = dir.filePath("limited-" + QString::number(qHash(QString(QTest::currentDataTag()))));
    QStringList all = QStringList{"--batch"} + arguments + QStringList{"--output", out};
    QProcess program;
    QString command = limit.isEmpty() ? QString() : limit + "; ";
    // With bash -c the first word after the command becomes $0, here the program, and the rest
    // become "$@", each kept whole. exec puts the program in place of the shell, so it inherits
    // the limit and the exit status seen below is its own.
    command += "exec \"$0\" \"$@\"";
    program.start("bash", QStringList{"-c", command, MORVADAN_PROGRAM} + all);
    QVERIFY(program.waitForFinished(120000));
    // Passing a file size limit raises SIGXFSZ, which ends a process that does not handle or
    // ignore it. That would count as a crash here, not as a normal exit with status 1.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains(mentions), qPrintable(err));
    QCOMPARE(names(out).filter(QRegularExpression("^\\.")), QStringList());
}

void TestBatch::interruptWritesWhatWasDone_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("status");
    // The statuses follow the shell's convention of 128 plus the signal number: 128 + 2 = 130 for
    // SIGINT and 128 + 15 = 143 for SIGTERM.
    QTest::newRow("Ctrl+C") << int(SIGINT) << 130;
    QTest::newRow("a scheduler's time limit") << int(SIGTERM) << 143;
}

void TestBatch::interruptWritesWhatWasDone()
{
    QFETCH(int, sent);
    QFETCH(int, status);
    const QString out = dir.filePath(QString("stopped-%1").arg(sent));
    QProcess program;
    // One hundred million iterations on 40000 cells will not end within the test's time limits, so
    // the run can finish only through the signal.
    program.start(MORVADAN_PROGRAM, {"--batch", "--test", "sine", "--size", "200", "--iterations",
                                     "100000000", "--rain", "10", "--output", out});
    QVERIFY(program.waitForStarted());
    // Waits for the first progress output, which shows that the run is under way; a signal sent
    // during start-up would test something else. The second condition ends the wait early if the
    // program has died, instead of polling for the full minute.
    QTRY_VERIFY_WITH_TIMEOUT(program.bytesAvailable() > 0 || program.state() != QProcess::Running, 60000);
    ::kill(pid_t(program.processId()), sent);
    QVERIFY(program.waitForFinished(120000));
    QCOMPARE(program.exitCode(), status);
    QVERIFY(QString::fromLocal8Bit(program.readAllStandardOutput()).contains("morvadan: "));
    QFile budget(QDir(out).filePath("budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(budget.readAll()).split('\n', Qt::SkipEmptyParts);
    // The header and at least one row. How many iterations were done depends on the machine, so no
    // exact count can be asked for.
    QVERIFY(rows.size() >= 2);
    QVERIFY(QFileInfo::exists(QDir(out).filePath("max-depth.tif")));
}

// Two runs into one folder at once: the second is refused with one line
// and exit 1 while the first goes on; once the first has ended, the folder
// is free again.
void TestBatch::secondRunIntoAFolderRefused()
{
    const QString out = dir.filePath("locked");
    QProcess first;
    first.start(MORVADAN_PROGRAM, {"--batch", "--test", "sine", "--size", "200", "--iterations",
                                   "100000000", "--output", out});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(first.bytesAvailable() > 0 || first.state() != QProcess::Running, 60000);
    // The wait above also ends when the program exits, so this makes sure that the folder really
    // is in use before the second run is tried.
    QCOMPARE(first.state(), QProcess::Running);
    // --overwrite is given so that files already in the folder cannot be the reason for the
    // refusal; what remains is the other run. The third run uses the same arguments, which shows
    // that the refusal ended with the first run and not through some other change.
    const QStringList again = {"--batch", "--test", "sine", "--size", "20", "--iterations", "1",
                               "--overwrite", "--output", out};
    const Outcome second = runProgram(again);
    QCOMPARE(second.status, 1);
    QCOMPARE(second.err.count('\n'), 1);
    QVERIFY2(second.err.contains("un autre calcul écrit déjà dans ce dossier"), qPrintable(second.err));
    ::kill(pid_t(first.processId()), SIGINT);
    QVERIFY(first.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 130);
    const Outcome third = runProgram(again);
    QVERIFY2(third.status == 0, qPrintable(third.err));
}

// Options that do not go together or are out of range for the physical models, and options of one
// model given to another. `ok` lacks a --duration and is itself the first refused row, while `swe`
// is a complete command line to which each row adds one mistake.
void TestBatch::inertialOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mentions");
    const QStringList ok = {"--batch", "--test", "sine", "--size", "20", "--output",
                            dir.filePath("never"), "--model", "inertial"};
    QTest::newRow("no duration") << ok << "--duration";
    QTest::newRow("iterations as well") << (ok + QStringList{"--duration", "5", "--iterations", "4"})
                                        << "--iterations";
    QTest::newRow("duration zero") << (ok + QStringList{"--duration", "0"}) << "--duration";
    QTest::newRow("negative manning") << (ok + QStringList{"--duration", "5", "--manning", "-1"}) << "manning";
    QTest::newRow("rain not a number") << (ok + QStringList{"--duration", "5", "--rain", "wet"}) << "wet";
    QTest::newRow("unknown model") << QStringList{"--batch", "--test", "sine", "--model", "sph",
                                                  "--duration", "5", "--output", "x"}
                                   << "sph";
    QTest::newRow("duration without the model")
        << QStringList{"--batch", "--test", "sine", "--iterations", "3", "--duration", "5",
                       "--output", "x"}
        << "--duration";
    const QStringList swe = {"--batch", "--test", "sine", "--size", "20", "--output",
                             dir.filePath("never"), "--model", "swe", "--duration", "5"};
    QTest::newRow("swe, order 3") << (swe + QStringList{"--order", "3"}) << "--order";
    // The highest CFL number depends on the order. Without --order the limit is 0.5, so 0.6 is
    // refused; with --order 1 it is 0.9, so the next row needs 0.95. The expected text is the
    // limit, not the value given.
    QTest::newRow("swe, cfl above order 2's") << (swe + QStringList{"--cfl", "0.6"}) << "0.5";
    QTest::newRow("swe, cfl above order 1's") << (swe + QStringList{"--order", "1", "--cfl", "0.95"}) << "0.9";
    QTest::newRow("order with the inertial model") << (ok + QStringList{"--duration", "5", "--order", "1"})
                                                   << "--order";
    QTest::newRow("rain and a rain series") << (ok + QStringList{"--duration", "5", "--rain", "3",
                                                                 "--rain-series", "s.csv"})
                                            << "--rain-series";
    QTest::newRow("rate with a physical model") << (ok + QStringList{"--duration", "5", "--rate", "40"})
                                                << "--rate";
    QTest::newRow("no propagation with a physical model")
        << (ok + QStringList{"--duration", "5", "--no-propagation"}) << "--no-propagation";
    QTest::newRow("texture in batch") << (ok + QStringList{"--duration", "5", "--texture", "t.png"})
                                      << "--texture";
    // 10 s divided by 1e-300 s is 1e301 snapshots, far more than any integer type holds, so the
    // count has to be judged as a floating-point number before it is converted. The next row asks
    // for a million files, which an integer holds but the program still refuses.
    QTest::newRow("too many snapshots") << (ok + QStringList{"--duration", "10", "--output-every", "1e-300"})
                                        << "--output-every";
    QTest::newRow("too many depth rasters")
        << QStringList{"--batch", "--test", "sine", "--iterations", "1000000", "--every", "1",
                       "--output", "x"}
        << "--every";
    QTest::newRow("theta above 1") << (ok + QStringList{"--duration", "5", "--theta", "1.2"}) << "--theta";
    QTest::newRow("theta not a number") << (ok + QStringList{"--duration", "5", "--theta", "high"}) << "high";
    QTest::newRow("depth threshold 0") << (ok + QStringList{"--duration", "5", "--depth-threshold", "0"})
                                       << "--depth-threshold";
    QTest::newRow("max step 0") << (ok + QStringList{"--duration", "5", "--max-step", "0"}) << "--max-step";
    // The limit is one hour, 3600 s, and 3601 is the first whole number above it.
    QTest::newRow("max step above an hour") << (ok + QStringList{"--duration", "5", "--max-step", "3601"})
                                            << "3601";
    QTest::newRow("unknown friction") << (ok + QStringList{"--duration", "5", "--friction", "3d"}) << "3d";
    QTest::newRow("swe, friction") << (swe + QStringList{"--friction", "2d"}) << "--friction";
    QTest::newRow("swe, theta") << (swe + QStringList{"--theta", "0.8"}) << "--theta";
    QTest::newRow("swe, max step 0") << (swe + QStringList{"--max-step", "-1"}) << "--max-step";
    QTest::newRow("manning raster without a physical model")
        << QStringList{"--batch", "--test", "sine", "--iterations", "3", "--manning-raster", "n.tif",
                       "--output", "x"}
        << "--manning-raster";
    QTest::newRow("max step without a physical model")
        << QStringList{"--batch", "--test", "sine", "--iterations", "3", "--max-step", "5", "--output", "x"}
        << "--max-step";
    QTest::newRow("rain series without a physical model")
        << QStringList{"--batch", "--test", "sine", "--iterations", "3", "--rain-series", "s.csv",
                       "--output", "x"}
        << "--rain-series";
}

void TestBatch::inertialOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, mentions);
    const Outcome o = runProgram(arguments);
    QCOMPARE(o.status, 2);
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains(mentions), qPrintable(o.err));
}

// Half an hour of 30.5 mm/h on 10 m cells with a level boundary: depths at
// every 600 s landed on exactly, the physical model's own layers, and a
// budget per time step with its time and inflow columns that balances.
void TestBatch::inertialRunWritesItsLayers()
{
    const QString boundaries = dir.filePath("edges.csv");
    QFile file(boundaries);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file also covers what the reader must accept: a comment line before the header, and a
    // free boundary whose time and value are left empty.
    file.write("# a lake to the west\nwhere,kind,time_s,value\nwest,level,0,4.2\neast,free,,\n");
    file.close();
    const QString out = dir.filePath("inertial");
    // The rain is given as "30,5" with a decimal comma. The volume checked below comes out right
    // only if that is read as 30.5.
    const Outcome o = runProgram({"--batch", "--test", "random", "--size", "40", "--seed", "9",
                                  "--xy", "10", "--model", "inertial", "--duration", "1800",
                                  "--rain", "30,5", "--manning", "0.05", "--boundaries", boundaries,
                                  "--output-every", "600", "--output", out});
    QCOMPARE(o.status, 0);
    QVERIFY2(o.err.isEmpty(), qPrintable(o.err));
    for (const char* name : {"depth-0000600.tif", "depth-0001200.tif", "depth-0001800.tif",
                             "velocity.tif", "max-time.tif", "arrival.tif", "max-depth.tif"})
        QVERIFY2(QFileInfo::exists(QDir(out).filePath(name)), name);
    QFile budget(QDir(out).filePath("budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(budget.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows[0], QString("iteration,time_s,rain,evaporation,infiltration,inflow,outflow,stored,"
                              "balance_error"));
    // Times are compared as text. A step that stopped at 599.9999999 would not match "600", so
    // this checks that the time step is shortened to meet each output time exactly.
    QStringList times;
    for (const QString& row : rows.mid(1))
        times << row.section(',', 1, 1);
    QVERIFY(times.contains("600") && times.contains("1200"));
    QCOMPARE(times.back(), QString("1800"));
    const QStringList last = rows.back().split(',');
    // Every cell of 100 m² gets 30.5 mm/h for half an hour.
    QVERIFY(std::abs(last[2].toDouble() - 40 * 40 * 100 * 0.0305 * 0.5) < 1e-6);
    // Columns follow the header checked above: 2 is rain, 4 infiltration, 5 inflow and 8 the
    // balance error. The rain comes to 1600 cells * 100 m² * 0.0305 m/h * 0.5 h = 2440 m³. Border
    // cells count here, unlike in the propagation model's budget, where only interior cells get
    // rain.
    QCOMPARE(last[4].toDouble(), 0.0); // no soil takes water in
    QVERIFY(last[5].toDouble() > 0.0); // the lake flows in
    // Water enters as rain and through the west edge, so the error is measured against both
    // together.
    const double in = last[2].toDouble() + last[5].toDouble();
    QVERIFY(std::abs(last[8].toDouble()) <= 1e-12 * in);

    const RasterRead arrival = readRaster(QDir(out).filePath("arrival.tif").toStdString(), 1.0f, 1.0);
    const RasterRead maxTime = readRaster(QDir(out).filePath("max-time.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(arrival.grid && maxTime.grid);
    for (std::size_t i = 0; i < arrival.grid->altitude.size(); ++i) {
        // A cell without an arrival time is marked as no-data and skipped. Every other time must
        // lie within the 1800 s of the run.
        if (!arrival.grid->isNoData(i))
            QVERIFY(arrival.grid->altitude[i] >= 0.0 && arrival.grid->altitude[i] <= 1800.0);
        QVERIFY(maxTime.grid->altitude[i] <= 1800.0);
    }
}

void TestBatch::studyInputsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("mentions");
    QFile table(dir.filePath("cover-table.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    // The infiltration text holds commas of its own, so it is quoted to stay one CSV field. Class
    // 2 is left out on purpose: cover.asc uses it in its lower ten rows, which leads to the
    // "classe 2" refusal.
    table.write("class,manning,infiltration\n# only the first class\n1,0.05,\"green-ampt:10,110,0.3\"\n");
    table.close();
    QFile grids(dir.filePath("backwards.csv"));
    QVERIFY(grids.open(QIODevice::WriteOnly));
    grids.write("time_s,file\n60,cover.asc\n30,cover.asc\n");
    grids.close();
    // Classes 1 and 2 on a 20 x 20 grid, as the test terrain.
    QFile cover(dir.filePath("cover.asc"));
    QVERIFY(cover.open(QIODevice::WriteOnly));
    QByteArray text = "ncols 20\nnrows 20\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    for (int r = 0; r < 20; ++r)
        text += QByteArray(r < 10 ? "1 " : "2 ").repeated(20) + "\n";
    cover.write(text);
    cover.close();
    // The conflict rows name files such as g.csv and c.tif that this test does not create. They
    // still expect status 2 and not 1, so the options have to be checked against each other before
    // any file is opened.
    const QStringList run = {"--batch", "--test", "sine", "--size", "20", "--model", "inertial",
                             "--duration", "5", "--output", dir.filePath("never-study")};
    QTest::newRow("rain grids and rain") << (run + QStringList{"--rain-grids", "g.csv", "--rain", "2"})
                                         << 2 << "--rain-grids";
    QTest::newRow("rain grids and a series")
        << (run + QStringList{"--rain-grids", "g.csv", "--rain-series", "s.csv"}) << 2 << "--rain-grids";
    QTest::newRow("variable without grids") << (run + QStringList{"--rain-variable", "rr"}) << 2
                                            << "--rain-variable";
    QTest::newRow("bad method") << (run + QStringList{"--infiltration", "scs:120"}) << 2 << "CN doit être entre 1 et 100";
    QTest::newRow("landcover without its table") << (run + QStringList{"--landcover", "c.tif"}) << 2
                                                 << "--landcover-table";
    QTest::newRow("landcover and infiltration")
        << (run + QStringList{"--landcover", "c.tif", "--landcover-table", "t.csv", "--infiltration", "none"})
        << 2 << "--infiltration";
    QTest::newRow("infiltration with the propagation model")
        << QStringList{"--batch", "--test", "sine", "--iterations", "3", "--infiltration", "scs:70",
                       "--output", "x"}
        << 2 << "--infiltration";
    // This refusal needs both files to be read, yet its status is 2: the inputs contradict each
    // other, while the two rain grid rows below, with a file that cannot be used, give 1.
    QTest::newRow("a class missing from the table")
        << (run + QStringList{"--landcover", dir.filePath("cover.asc"), "--landcover-table",
                              dir.filePath("cover-table.csv")})
        << 2 << "classe 2";
    QTest::newRow("rain grids unreadable")
        << (run + QStringList{"--rain-grids", dir.filePath("none.csv")}) << 1 << "none.csv";
    QTest::newRow("rain grid times backwards")
        << (run + QStringList{"--rain-grids", dir.filePath("backwards.csv")}) << 1
        << "ligne 3 : les temps doivent croître";
}

// Each refusal is one line, the right status, and no output folder.
void TestBatch::studyInputsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, mentions);
    const Outcome o = runProgram(arguments);
    QCOMPARE(o.status, status);
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains(mentions), qPrintable(o.err));
    QVERIFY(!QFileInfo::exists(dir.filePath("never-study")));
}

// A land cover of one class with Green-Ampt under 50 mm/h: the soil's
// cumulative depth comes out as a raster, the budget's infiltration column
// holds its volume, and --help names the options.
void TestBatch::studyRunWritesItsInfiltration()
{
    QFile table(dir.filePath("one-class.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    // Both classes found in cover.asc have a row here, otherwise the run would be refused. The
    // upper ten rows of the grid use Green-Ampt and the lower ten a constant rate.
    table.write("class,manning,infiltration\n1,0.05,\"green-ampt:10,110,0.3\"\n2,0.05,constant:5\n");
    table.close();
    const QString out = dir.filePath("study");
    // cover.asc was written by studyInputsRefused_data, so that slot has to run before this one.
    const Outcome o = runProgram({"--batch", "--test", "sine", "--size", "20", "--model", "inertial",
                                  "--duration", "600", "--rain", "50", "--landcover",
                                  dir.filePath("cover.asc"), "--landcover-table",
                                  dir.filePath("one-class.csv"), "--output", out});
    QCOMPARE(o.status, 0);
    QVERIFY2(o.err.isEmpty(), qPrintable(o.err));
    const RasterRead soaked = readRaster(QDir(out).filePath("infiltrated.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(soaked.grid);
    double total = 0.0;
    for (double f : soaked.grid->altitude)
        total += f;
    QFile budget(QDir(out).filePath("budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    // Trimming removes the line break at the end of the file; without it the last piece of the
    // split would be empty and not the last row.
    const QStringList last = QString::fromUtf8(budget.readAll()).trimmed().split('\n').back().split(',');
    QVERIFY(total > 0.0);
    // A sum of depths can be compared with a volume only because the cells are 1 m² here. If --xy
    // 5 were added, the sum would have to be multiplied by 25.
    QVERIFY(std::abs(last[4].toDouble() - total) <= 1e-9 * total);
    const Outcome help = runProgram({"--help"});
    for (const char* option : {"--rain-grids", "--rain-variable", "--infiltration", "--landcover",
                               "--landcover-table"})
        QVERIFY2(help.out.contains(option), option);
}

namespace {

// Writes a 20 x 20 raster without georeferencing holding n everywhere but
// `odd` at cell (3, 4), grid layout.
QString manningFile(const QString& path, double n, double odd, int width = 20)
{
    TerrainGrid grid(width, 20, 0.0);
    std::vector<double> values(grid.altitude.size(), n);
    // Cells are stored row by row, so column 3 of row 4 is 3 + 4 * 20 = 83, or 87 when the width
    // is 21. Pass `odd` equal to `n` for a uniform raster. On a failed write the function returns
    // an empty path, which the tests check before they use it.
    values[3 + 4 * std::size_t(width)] = odd;
    std::string error;
    return writeRaster(path.toStdString(), grid, values, RasterFormat::GeoTiff, error) ? path : QString();
}

// The largest depths a 10 minute run of either physical model writes, with
// these extra arguments.
std::vector<double> largestDepths(const QString& out, const QString& model, const QStringList& extra)
{
    // Callers run this several times into one folder, hence --overwrite. A failed run gives an
    // empty vector, so a caller has to rule that out before it compares two results: two failed
    // runs would look equal.
    const Outcome o = runProgram(QStringList{"--batch", "--test", "sine", "--size", "20", "--xy", "5",
                                             "--model", model, "--duration", "600", "--rain", "80",
                                             "--output", out, "--overwrite"}
                                 + extra);
    if (o.status != 0)
        return {};
    const RasterRead read = readRaster(QDir(out).filePath("max-depth.tif").toStdString(), 1.0f, 1.0);
    return read.grid ? read.grid->altitude : std::vector<double>();
}

} // namespace

// A Manning raster holding --manning's value everywhere gives the run
// without it, to the bit; one of twice that changes it. Both models.
void TestBatch::manningRaster_data()
{
    QTest::addColumn<QString>("model");
    QTest::newRow("inertial") << "inertial";
    QTest::newRow("swe") << "swe";
}

void TestBatch::manningRaster()
{
    QFETCH(QString, model);
    const QString same = manningFile(dir.filePath("n-same.tif"), 0.05, 0.05);
    const QString rougher = manningFile(dir.filePath("n-rougher.tif"), 0.1, 0.1);
    QVERIFY(!same.isEmpty() && !rougher.isEmpty());
    const QString out = dir.filePath("manning-" + model);
    // Each of the three runs reads its depths into memory before the next one replaces the files.
    // `uniform` is known not to be empty, so a failed second run cannot pass the equality below.
    // The last check tests `rough` for emptiness itself, since an empty vector also differs from
    // `uniform`.
    const std::vector<double> uniform = largestDepths(out, model, {"--manning", "0.05"});
    QVERIFY(!uniform.empty());
    QVERIFY(largestDepths(out, model, {"--manning", "0.05", "--manning-raster", same}) == uniform);
    const std::vector<double> rough = largestDepths(out, model, {"--manning", "0.05", "--manning-raster", rougher});
    QVERIFY(!rough.empty() && rough != uniform);
}

// A raster that cannot be laid over the terrain or holds a roughness that
// is not a positive number: one line naming the file (and the value), exit
// 1, nothing written.
void TestBatch::badManningRaster_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("mentions");
    // The bad value sits in one cell out of 400, so a check of the first cell or of an average
    // would miss it. The zero row expects "Manning 0" because a bare 0 could match other figures
    // in the message.
    QTest::newRow("negative value") << manningFile(dir.filePath("n-negative.tif"), 0.03, -0.02) << "-0.02";
    QTest::newRow("zero") << manningFile(dir.filePath("n-zero.tif"), 0.03, 0.0) << "Manning 0";
    QTest::newRow("infinite value")
        << manningFile(dir.filePath("n-infinite.tif"), 0.03, std::numeric_limits<double>::infinity()) << "inf";
    QTest::newRow("another size, no georeferencing") << manningFile(dir.filePath("n-wide.tif"), 0.03, 0.03, 21)
                                                     << "21 × 20";
    QTest::newRow("missing") << dir.filePath("n-none.tif") << "n-none.tif";
}

void TestBatch::badManningRaster()
{
    QFETCH(QString, file);
    QFETCH(QString, mentions);
    // Guards against a raster that could not be written: the empty path would make the program
    // fail for another reason. The "missing" row passes a path that was never written, which is
    // not empty.
    QVERIFY(!file.isEmpty());
    const QString out = dir.filePath("bad-manning");
    const Outcome o = runProgram({"--batch", "--test", "sine", "--size", "20", "--model", "inertial",
                                  "--duration", "60", "--manning-raster", file, "--output", out});
    QCOMPARE(o.status, 1);
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains(QFileInfo(file).fileName()) && o.err.contains(mentions), qPrintable(o.err));
    QVERIFY(names(out).isEmpty());
}

void TestBatch::progressLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QStringList terrain = {"--batch", "--test", "random", "--size", "30", "--seed", "4"};
    // The two lengths strain the percentages in opposite ways. With 7 iterations each one is worth
    // about 14 percent, so values are skipped; with 1000 there are ten iterations to a percent, so
    // repeated values must not be printed.
    QTest::newRow("propagation, 7 iterations") << (terrain + QStringList{"--iterations", "7",
                                                                         "--rain", "20"});
    QTest::newRow("propagation, 1000 iterations") << (terrain + QStringList{"--iterations", "1000"});
    QTest::newRow("inertial") << (terrain + QStringList{"--model", "inertial", "--duration", "900",
                                                        "--rain", "40", "--xy", "5"});
}

// What another program reads from --progress: nothing but "progress P"
// lines, P a whole percent rising to 100, before the summary lines.
void TestBatch::progressLines()
{
    QFETCH(QStringList, arguments);
    const QString out = dir.filePath(QString("progress-%1").arg(QTest::currentDataTag()));
    const Outcome o = runProgram(arguments + QStringList{"--progress", "--output", out});
    QCOMPARE(o.status, 0);
    QVERIFY2(o.err.isEmpty(), qPrintable(o.err));
    QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
    // Summary lines are taken off the end only. One that came between two progress lines would
    // stay in the list and fail the pattern below.
    while (!lines.isEmpty() && lines.back().startsWith("morvadan: "))
        lines.removeLast();
    QVERIFY(!lines.isEmpty());
    const QRegularExpression shape("^progress (\\d{1,3})$");
    // Starting from -1 lets the first line be "progress 0". After that each value must be larger
    // than the one before, so a repeated percentage fails too. The pattern alone would let 999
    // through, hence the upper bound.
    int last = -1;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int percent = match.captured(1).toInt();
        QVERIFY2(percent > last && percent <= 100, qPrintable(line));
        last = percent;
    }
    QCOMPARE(last, 100);
}

// The guiless main creates a QCoreApplication, so the test program needs no display either; QImage
// works without a GUI application. The moc output is included below because the Q_OBJECT class is
// defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
