// The result writers on a disk that fills up, a folder that turns read-only
// and a folder that vanishes before the write: each must say it failed,
// leave no partial or temporary file, and keep an earlier file as it was.
//
// The disk is real: a 256 KiB tmpfs mounted in a mount namespace of this
// process alone (as root, or as root of a user namespace otherwise), so the
// mount goes with the process however it ends. Where no namespace can be
// made, the file size limit (RLIMIT_FSIZE) stands in for the full disk.

#include "io/localfile.h"
#include "io/rasterfile.h"
#include "io/resultfiles.h"
#include "terrain/terraingrid.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char* diskSize = "size=256k,mode=0755";

// Whether the process has a mount namespace of its own.
bool privateMounts = false;

bool writeText(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// Becomes root of a new user namespace, with the caller's ids mapped.
bool enterUserNamespace()
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeText("/proc/self/setgroups", "deny");
    return writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
        && writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

// Must run while the process has one thread: a user namespace needs it.
bool enterMountNamespace()
{
    if (unshare(CLONE_NEWNS) != 0 && !enterUserNamespace())
        return false;
    // Nothing mounted here may reach the rest of the machine.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

enum class Writer { GeoTiff, AsciiGrid, BudgetCsv };

// A georeferenced grid with a coordinate system, so the ASCII grid has its
// .prj beside it, and a few cells without data.
std::unique_ptr<TerrainGrid> makeGrid(int side)
{
    auto grid = std::make_unique<TerrainGrid>(side, side, 0.0);
    grid->geo.present = true;
    const double transform[6] = {500000.0, 10.0, 0.0, 4650000.0, 0.0, -10.0};
    std::copy(transform, transform + 6, grid->geo.transform);
    grid->geo.wkt = "LOCAL_CS[\"test\",UNIT[\"metre\",1]]";
    grid->noData.assign(grid->altitude.size(), 0);
    grid->noData[0] = 1;
    for (std::size_t i = 0; i < grid->altitude.size(); ++i) {
        grid->altitude[i] = 100.0 + double(i % 977) / 7.0;
        grid->water[i] = double(i % 13) / 3.0;
    }
    return grid;
}

std::vector<BudgetRecord> makeHistory(int records)
{
    std::vector<BudgetRecord> history;
    for (int i = 0; i < records; ++i) {
        BudgetRecord r{};
        r.iteration = i;
        r.rain = i / 3.0;
        r.outflow = i / 11.0;
        r.stored = i / 13.0;
        r.balanceError = 1e-9 * i;
        history.push_back(r);
    }
    return history;
}

const char* fileName(Writer writer)
{
    switch (writer) {
    case Writer::GeoTiff: return "depth.tif";
    case Writer::AsciiGrid: return "depth.asc";
    default: return "budget.csv";
    }
}

// Writes a small file (size 0) or one larger than the disk holds (size 1).
bool writeWith(Writer writer, const std::string& path, int size, std::string& error)
{
    if (writer == Writer::BudgetCsv)
        return writeBudgetCsv(path, makeHistory(size == 0 ? 3 : 8000), 2.0, error);
    auto grid = makeGrid(size == 0 ? 4 : 160);
    const RasterFormat format = writer == Writer::GeoTiff ? RasterFormat::GeoTiff
                                                          : RasterFormat::AsciiGrid;
    return writeRaster(path, *grid, grid->water, format, error);
}

QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of a folder with its bytes, to compare before and after.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : listing(folder))
        files.insert(name, contents(QDir(folder).filePath(name)));
    return files;
}

unsigned long long freeBytes(const QString& folder)
{
    struct statvfs info;
    if (statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return 0;
    return (unsigned long long)info.f_bavail * info.f_frsize;
}

// Fills the disk of folder up to `room` bytes left, with one file.
bool fillDisk(const QString& folder, unsigned long long room)
{
    const QByteArray path = QFile::encodeName(QDir(folder).filePath("filler"));
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::vector<char> block(4096, 'x');
    off_t size = 0;
    for (ssize_t n = 0; (n = write(fd, block.data(), block.size())) > 0;)
        size += n;
    const bool full = errno == ENOSPC;
    const bool ok = full && ftruncate(fd, size - off_t(room)) == 0;
    close(fd);
    return ok;
}

// The file size limit of the process while it lives: the full disk where
// none can be mounted. Writes beyond it fail with EFBIG, not a signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved;
};

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fullDisk_data();
    void fullDisk();
    void readOnlyFolder_data();
    void readOnlyFolder();
    void vanishedFolder_data();
    void vanishedFolder();

private:
    void writers();
    QString target(Writer writer) const { return QDir(folder).filePath(fileName(writer)); }

    std::unique_ptr<QTemporaryDir> base;
    QString folder;
    bool mounted = false;
};

void TestFullDisk::init()
{
    base = std::make_unique<QTemporaryDir>();
    QVERIFY(base->isValid());
    folder = base->filePath("disk");
    QVERIFY(QDir().mkpath(folder));
    mounted = privateMounts
        && mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                 diskSize) == 0;
}

void TestFullDisk::cleanup()
{
    if (mounted)
        QCOMPARE(umount2(QFile::encodeName(folder).constData(), MNT_DETACH), 0);
    mounted = false;
    chmod(QFile::encodeName(folder).constData(), 0755);
    base.reset();
}

void TestFullDisk::writers()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<int>("room");
    for (const auto& w : {std::make_pair("GeoTIFF", Writer::GeoTiff),
                          std::make_pair("ASCII grid", Writer::AsciiGrid),
                          std::make_pair("budget CSV", Writer::BudgetCsv)}) {
        for (int room : {0, 8192, 65536}) {
            QTest::addRow("%s, %d bytes left, earlier file", w.first, room) << w.second << true << room;
            QTest::addRow("%s, %d bytes left, new file", w.first, room) << w.second << false << room;
        }
    }
}

void TestFullDisk::fullDisk_data()
{
    writers();
}

void TestFullDisk::fullDisk()
{
    QFETCH(Writer, writer);
    QFETCH(bool, earlier);
    QFETCH(int, room);
    std::string error;
    const std::string path = target(writer).toStdString();
    if (earlier)
        QVERIFY2(writeWith(writer, path, 0, error), error.c_str());
    if (mounted)
        QVERIFY(fillDisk(folder, (unsigned long long)room));
    const QMap<QString, QByteArray> before = snapshot(folder);
    const unsigned long long freeBefore = freeBytes(folder);

    bool written = false;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (!mounted)
            limit = std::make_unique<FileSizeLimit>(rlim_t(room));
        written = writeWith(writer, path, 1, error);
    }
    QVERIFY(!written);
    QVERIFY(!error.empty());
    if (writer == Writer::BudgetCsv)
        QCOMPARE(QString::fromStdString(error),
                 mounted ? QStringLiteral("disque plein") : QStringLiteral("fichier trop grand"));
    QCOMPARE(snapshot(folder), before);
    if (mounted)
        QVERIFY(freeBytes(folder) >= freeBefore);
}

void TestFullDisk::readOnlyFolder_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::newRow("GeoTIFF") << Writer::GeoTiff;
    QTest::newRow("ASCII grid") << Writer::AsciiGrid;
    QTest::newRow("budget CSV") << Writer::BudgetCsv;
}

void TestFullDisk::readOnlyFolder()
{
    QFETCH(Writer, writer);
    std::string error;
    const std::string path = target(writer).toStdString();
    QVERIFY2(writeWith(writer, path, 0, error), error.c_str());
    const QByteArray where = QFile::encodeName(folder);
    if (mounted) {
        QCOMPARE(mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
        QCOMPARE(chmod(where.constData(), 0555), 0);
        if (access(where.constData(), W_OK) == 0)
            QSKIP("no read-only mount here, and this user writes through any permission");
    }
    const QMap<QString, QByteArray> before = snapshot(folder);
    QVERIFY(!writeWith(writer, path, 0, error));
    QVERIFY(!error.empty());
    if (writer == Writer::BudgetCsv)
        QCOMPARE(QString::fromStdString(error),
                 mounted ? QStringLiteral("dossier en lecture seule")
                         : QStringLiteral("écriture non autorisée dans ce dossier"));
    QCOMPARE(snapshot(folder), before);
}

void TestFullDisk::vanishedFolder_data()
{
    readOnlyFolder_data();
}

void TestFullDisk::vanishedFolder()
{
    QFETCH(Writer, writer);
    const QString gone = QDir(folder).filePath("results");
    QVERIFY(QDir().mkpath(gone));
    const std::string path = QDir(gone).filePath(fileName(writer)).toStdString();
    QVERIFY(QDir(gone).removeRecursively());
    std::string error;
    QVERIFY(!writeWith(writer, path, 0, error));
    QVERIFY(!error.empty());
    if (writer == Writer::BudgetCsv)
        QCOMPARE(QString::fromStdString(error), QStringLiteral("dossier introuvable"));
    QVERIFY(!QFileInfo::exists(gone));
    QVERIFY(listing(folder).isEmpty());
}

int main(int argc, char** argv)
{
    privateMounts = enterMountNamespace();
    QCoreApplication app(argc, argv);
    std::printf("full disk: %s\n", privateMounts ? "a tmpfs of 256 KiB in a private mount namespace"
                                                 : "the file size limit (no mount possible)");
    TestFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fullDisk.moc"
