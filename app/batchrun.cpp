#include "app/batchrun.h"

#include "app/terrainfile.h"
#include "io/localfile.h"
#include "io/resultfiles.h"
#include "simulation/simulationdriver.h"
#include "simulation/waterpropagator.h"
#include "terrain/cellsize.h"
#include "terrain/heightmap.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <omp.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    interrupted = 1;
}

const double initialRate = 0.25;

struct Option {
    const char* name;
    const char* valueName; // null: a flag
    const char* description;
};

const Option batchOptionTable[] = {
    {"batch", nullptr, "Simulation sans fenêtre ; les résultats vont dans des fichiers."},
    {"terrain", "FILE", "Terrain à lire : image ou raster d'altitudes."},
    {"z", "Z", "Résolution Z, lue comme dans la boîte de chargement (défaut 0.1, 1 pour un "
               "raster d'altitudes)."},
    {"xy", "XY", "Résolution (X, Y) en mètres, pour les volumes (défaut 1)."},
    {"test", "NAME", "Terrain de test au lieu d'un fichier : sine ou random."},
    {"size", "N", "Côté du terrain de test en cellules (défaut 151)."},
    {"seed", "N", "Graine du terrain de test (défaut : l'horloge)."},
    {"iterations", "N", "Nombre d'itérations (obligatoire)."},
    {"rain", "MM", "Pluie en mm par 100 itérations, -200 à 200 ; négatif : évaporation."},
    {"rate", "PERCENT", "Taux de propagation, 0 à 100 (défaut 25)."},
    {"no-propagation", nullptr, "Pas de propagation."},
    {"threads", "N", "Nombre de fils de calcul (défaut : tous les cœurs)."},
    {"start-level", "METRES", "Départ : toute cellule sous cette cote est remplie jusqu'à elle."},
    {"start-depth", "FILE", "Départ : raster des hauteurs d'eau, sur la même grille."},
    {"output", "DIR", "Dossier des résultats (obligatoire)."},
    {"format", "FORMAT", "Format des rasters : tif (défaut) ou asc."},
    {"every", "K", "Écrit aussi depth-NNNNNN après les itérations K, 2K, ..."},
    {"overwrite", nullptr, "Remplace les fichiers de résultats existants."},
    {"texture", "FILE", "Fenêtre : image drapée sur le terrain ouvert."},
};

void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Morvadan : simulation d'inondation sur un modèle numérique de terrain.\n"
        "  morvadan [FILE] [--z Z] [--texture FILE]   ouvre la fenêtre\n"
        "  morvadan --batch ...                       calcule sans fenêtre"));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Option& o : batchOptionTable) {
        QCommandLineOption option(QString::fromLatin1(o.name), QString::fromUtf8(o.description));
        if (o.valueName)
            option.setValueName(QString::fromLatin1(o.valueName));
        parser.addOption(option);
    }
}

bool readInt(const QCommandLineParser& parser, const char* name, int low, int high, int& value,
             QString& error)
{
    const QString key = QString::fromLatin1(name);
    if (!parser.isSet(key))
        return true;
    bool ok = false;
    const int v = parser.value(key).toInt(&ok);
    if (!ok || v < low || v > high) {
        error = QStringLiteral("--%1 attend un entier de %2 à %3, pas « %4 »")
                    .arg(key).arg(low).arg(high).arg(parser.value(key));
        return false;
    }
    value = v;
    return true;
}

bool readDouble(const QCommandLineParser& parser, const char* name, double& value, QString& error)
{
    const QString key = QString::fromLatin1(name);
    QString text = parser.value(key);
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        error = QStringLiteral("--%1 attend un nombre, pas « %2 »").arg(key, parser.value(key));
        return false;
    }
    return true;
}

bool readRunOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    if (!parser.isSet("iterations")) {
        error = QStringLiteral("--iterations est obligatoire");
        return false;
    }
    const int most = 1 << 30;
    if (!readInt(parser, "iterations", 0, most, o.iterations, error)
        || !readInt(parser, "rain", -200, 200, o.rain, error)
        || !readInt(parser, "rate", 0, 100, o.rate, error)
        || !readInt(parser, "threads", 1, 4096, o.threads, error)
        || !readInt(parser, "every", 1, most, o.every, error)
        || !readInt(parser, "size", 1, 100000, o.size, error))
        return false;
    o.propagation = !parser.isSet("no-propagation");
    if (parser.isSet("seed")) {
        int seed = 0;
        if (!readInt(parser, "seed", 0, 2147483647, seed, error))
            return false;
        o.seeded = true;
        o.seed = quint32(seed);
    }
    if (parser.isSet("start-level") && parser.isSet("start-depth")) {
        error = QStringLiteral("--start-level et --start-depth s'excluent");
        return false;
    }
    if (parser.isSet("start-level")) {
        o.startAtLevel = true;
        if (!readDouble(parser, "start-level", o.startLevel, error))
            return false;
    }
    o.startDepth = parser.value("start-depth");
    return true;
}

bool readTerrainOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    if (parser.isSet("terrain") == parser.isSet("test")) {
        error = QStringLiteral("il faut exactement une option parmi --terrain et --test");
        return false;
    }
    o.terrain = parser.value("terrain");
    o.test = parser.value("test");
    if (parser.isSet("test") && o.test != "sine" && o.test != "random") {
        error = QStringLiteral("--test attend sine ou random, pas « %1 »").arg(o.test);
        return false;
    }
    if (o.terrain.isEmpty() && parser.isSet("terrain")) {
        error = QStringLiteral("--terrain attend un fichier");
        return false;
    }
    o.z = parser.value("z");
    if (parser.isSet("xy"))
        o.xy = parser.value("xy");
    return true;
}

bool readOutputOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    o.output = parser.value("output");
    if (o.output.isEmpty()) {
        error = QStringLiteral("--output est obligatoire");
        return false;
    }
    const QString format = parser.isSet("format") ? parser.value("format") : QStringLiteral("tif");
    if (format != "tif" && format != "asc") {
        error = QStringLiteral("--format attend tif ou asc, pas « %1 »").arg(format);
        return false;
    }
    o.format = format == "tif" ? RasterFormat::GeoTiff : RasterFormat::AsciiGrid;
    o.overwrite = parser.isSet("overwrite");
    return true;
}

void printError(const QString& message)
{
    std::fprintf(stderr, "morvadan: %s\n", message.toLocal8Bit().constData());
}

std::unique_ptr<TerrainGrid> makeTestTerrain(const BatchOptions& o)
{
    if (!o.seeded) {
        return o.test == "sine" ? makeSineTerrain(o.size, o.size)
                                : makeRandomTerrain(o.size, o.size, 7, 8);
    }
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> draw(0, 32767);
    const auto next = [&] { return draw(random); };
    return o.test == "sine" ? makeSineTerrain(o.size, o.size, next)
                            : makeRandomTerrain(o.size, o.size, 7, 8, next);
}

// The terrain of the run, ready: its cell size set and its starting water.
std::unique_ptr<TerrainGrid> prepareTerrain(const BatchOptions& o)
{
    std::unique_ptr<TerrainGrid> grid;
    if (!o.test.isEmpty()) {
        grid = makeTestTerrain(o);
    } else {
        QString z = o.z;
        if (z.isEmpty()) {
            double x = 0.0, y = 0.0;
            z = elevationCellSize(o.terrain, x, y) ? QStringLiteral("1") : QStringLiteral("0.1");
        }
        TerrainLoad load = loadTerrainFile(o.terrain, parseVerticalResolution(z), batchBytesPerCell);
        if (!load.grid) {
            printError(QStringLiteral("%1 : %2%3").arg(o.terrain, load.message,
                                                       load.detail.isEmpty() ? QString()
                                                       : QStringLiteral(" (") + load.detail + ")"));
            return nullptr;
        }
        grid = std::move(load.grid);
    }
    double x = 1.0, y = 1.0;
    if (!parseCellSize(o.xy.toStdString(), x, y))
        x = y = 1.0;
    assignCellSize(*grid, x, y);
    return grid;
}

bool applyStartState(const BatchOptions& o, TerrainGrid& grid)
{
    if (o.startAtLevel) {
        for (std::size_t i = 0; i < grid.water.size(); ++i)
            if (!grid.isNoData(i) && grid.altitude[i] < o.startLevel)
                grid.water[i] = o.startLevel - grid.altitude[i];
        return true;
    }
    if (o.startDepth.isEmpty())
        return true;
    RasterRead depth = readRaster(o.startDepth.toStdString(), 1.0f, 8.0);
    QString problem;
    if (!depth.grid)
        problem = QString::fromStdString(depth.error);
    else if (depth.grid->width != grid.width || depth.grid->height != grid.height)
        problem = QStringLiteral("la grille des hauteurs (%1 × %2) n'est pas celle du terrain (%3 × %4)")
                      .arg(depth.grid->width).arg(depth.grid->height).arg(grid.width).arg(grid.height);
    for (std::size_t i = 0; problem.isEmpty() && i < grid.water.size(); ++i) {
        const double d = depth.grid->isNoData(i) ? 0.0 : depth.grid->altitude[i];
        if (d < 0.0)
            problem = QStringLiteral("hauteur d'eau négative");
        grid.water[i] = grid.isNoData(i) ? 0.0 : d;
    }
    if (!problem.isEmpty()) {
        printError(QStringLiteral("%1 : %2").arg(o.startDepth, problem));
        return false;
    }
    return true;
}

QString outputPath(const BatchOptions& o, const QString& stem)
{
    return QDir(o.output).filePath(stem + QString::fromLatin1(rasterExtension(o.format)));
}

QString depthStem(int iteration)
{
    return QStringLiteral("depth-%1").arg(iteration, 6, 10, QLatin1Char('0'));
}

// Every file the run will write, so that none is overwritten unasked.
QStringList plannedOutputs(const BatchOptions& o)
{
    QStringList files;
    for (ResultLayer layer : {ResultLayer::Altitude, ResultLayer::Depth, ResultLayer::MaxDepth,
                              ResultLayer::Surface})
        files << outputPath(o, QString::fromLatin1(layerName(layer)));
    files << QDir(o.output).filePath(QStringLiteral("budget.csv"));
    if (o.every > 0)
        for (int k = o.every; k <= o.iterations && files.size() < 100000; k += o.every)
            files << outputPath(o, depthStem(k));
    return files;
}

bool prepareOutputFolder(const BatchOptions& o)
{
    if (!QDir().mkpath(o.output) || !QFileInfo(o.output).isDir()) {
        printError(QStringLiteral("%1 : dossier impossible à créer").arg(o.output));
        return false;
    }
    if (access(QFile::encodeName(o.output).constData(), W_OK) != 0) {
        printError(QStringLiteral("%1 : écriture non autorisée dans ce dossier").arg(o.output));
        return false;
    }
    if (o.overwrite)
        return true;
    for (const QString& file : plannedOutputs(o)) {
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
            printError(QStringLiteral("%1 existe déjà (--overwrite pour le remplacer)").arg(file));
            return false;
        }
    }
    return true;
}

bool writeLayer(const BatchOptions& o, const QString& stem, const TerrainGrid& grid,
                const std::vector<double>& values)
{
    std::string error;
    const QString path = outputPath(o, stem);
    if (writeRaster(path.toStdString(), grid, values, o.format, error))
        return true;
    printError(QStringLiteral("%1 : %2").arg(path, QString::fromStdString(error)));
    return false;
}

bool writeResults(const BatchOptions& o, const TerrainGrid& grid, const SimulationDriver& driver)
{
    for (ResultLayer layer : {ResultLayer::Altitude, ResultLayer::Depth, ResultLayer::MaxDepth,
                              ResultLayer::Surface}) {
        if (!writeLayer(o, QString::fromLatin1(layerName(layer)), grid,
                        resultLayer(grid, driver.maxDepth, layer)))
            return false;
    }
    std::string error;
    const QString budget = QDir(o.output).filePath(QStringLiteral("budget.csv"));
    if (!writeBudgetCsv(budget.toStdString(), driver.history, grid.cellSizeX * grid.cellSizeY,
                        error)) {
        printError(QStringLiteral("%1 : %2").arg(budget, QString::fromStdString(error)));
        return false;
    }
    return true;
}

// A bar on a terminal, a line per tenth of the run otherwise.
class Progress
{
public:
    explicit Progress(int total) : total(total), terminal(isatty(STDOUT_FILENO) != 0) {}

    void show(int done)
    {
        const int tenth = total > 0 ? done * 10 / total : 10;
        if (terminal) {
            const int percent = total > 0 ? int(100.0 * done / total) : 100;
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            char bar[41];
            const int filled = percent * 40 / 100;
            for (int k = 0; k < 40; ++k)
                bar[k] = k < filled ? '#' : '.';
            bar[40] = '\0';
            std::printf("\r[%s] %3d %% %d/%d", bar, percent, done, total);
            std::fflush(stdout);
        } else if (tenth != lastTenth) {
            lastTenth = tenth;
            std::printf("itération %d/%d\n", done, total);
            std::fflush(stdout);
        }
    }

    void end()
    {
        if (terminal)
            std::printf("\n");
    }

private:
    int total;
    bool terminal;
    int lastPercent = -1;
    int lastTenth = -1;
};

} // namespace

bool parseWindowOptions(const QStringList& arguments, WindowOptions& options, QString& error)
{
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        error = QStringLiteral("un seul terrain à la fois, pas « %1 »").arg(files.join(' '));
        return false;
    }
    options.terrain = files.isEmpty() ? QString() : files[0];
    options.z = parser.value("z");
    options.texture = parser.value("texture");
    return true;
}

bool wantsInformation(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char* flag : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], flag) == 0)
                return true;
    return false;
}

bool wantsBatch(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--batch") == 0)
            return true;
    return false;
}

BatchParse parseBatchOptions(const QStringList& arguments, BatchOptions& options, QString& error,
                             QString& text)
{
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return BatchParse::UsageError;
    }
    if (parser.isSet("help")) {
        text = parser.helpText();
        return BatchParse::Help;
    }
    if (parser.isSet("version")) {
        text = QStringLiteral("morvadan %1").arg(QCoreApplication::applicationVersion());
        return BatchParse::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("argument inattendu « %1 »").arg(parser.positionalArguments()[0]);
        return BatchParse::UsageError;
    }
    options = BatchOptions();
    if (!readTerrainOptions(parser, options, error) || !readRunOptions(parser, options, error)
        || !readOutputOptions(parser, options, error))
        return BatchParse::UsageError;
    return BatchParse::Run;
}

int runBatch(const BatchOptions& o)
{
    if (o.threads > 0)
        omp_set_num_threads(o.threads);
    std::unique_ptr<TerrainGrid> grid = prepareTerrain(o);
    if (!grid || !applyStartState(o, *grid) || !prepareOutputFolder(o))
        return 1;

    WaterPropagator propagator(initialRate);
    SimulationDriver driver;
    driver.restart(*grid);
    IterationSettings settings;
    settings.rain = o.rain;
    settings.propagation = o.propagation;
    settings.ratePercent = o.rate;

    interrupted = 0;
    auto previous = std::signal(SIGINT, onInterrupt);
    Progress progress(o.iterations);
    QElapsedTimer clock;
    clock.start();
    bool written = true;
    int done = 0;
    while (done < o.iterations && !interrupted && written) {
        driver.iterate(*grid, propagator, settings);
        ++done;
        if (o.every > 0 && done % o.every == 0)
            written = writeLayer(o, depthStem(done), *grid, grid->water);
        progress.show(done);
    }
    progress.end();
    const double seconds = clock.nsecsElapsed() * 1e-9;
    std::signal(SIGINT, previous);
    if (!written || !writeResults(o, *grid, driver))
        return 1;
    const double cells = double(grid->width) * double(grid->height) * done;
    std::printf("morvadan: %d itérations en %.3f s, %.4g cellules/s, erreur de bilan %.3g m³\n",
                done, seconds, seconds > 0.0 ? cells / seconds : 0.0,
                driver.history.back().balanceError * grid->cellSizeX * grid->cellSizeY);
    std::fflush(stdout);
    return interrupted ? 130 : 0;
}

int batchMain(const QStringList& arguments)
{
    BatchOptions options;
    QString error;
    QString text;
    switch (parseBatchOptions(arguments, options, error, text)) {
    case BatchParse::Help:
    case BatchParse::Version:
        std::printf("%s\n", text.toLocal8Bit().constData());
        return 0;
    case BatchParse::UsageError:
        printError(error);
        return 2;
    case BatchParse::Run:
        break;
    }
    return runBatch(options);
}
