#include "app/batchrun.h"

#include "app/terrainfile.h"
#include "io/localfile.h"
#include "io/resultfiles.h"
#include "simulation/inertialmodel.h"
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

#include <algorithm>
#include <cmath>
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
    {"iterations", "N", "Nombre d'itérations (obligatoire avec le modèle de propagation)."},
    {"rain", "MM", "Pluie en mm par 100 itérations, -200 à 200 ; négatif : évaporation. "
                   "Modèle inertiel : mm/h, décimal."},
    {"model", "MODEL", "Modèle d'écoulement : propagation (défaut) ou inertial (eaux peu "
                       "profondes, en secondes réelles)."},
    {"manning", "N", "Modèle inertiel : coefficient de Manning (défaut 0.03)."},
    {"duration", "SECONDS", "Modèle inertiel : durée simulée (obligatoire)."},
    {"boundaries", "FILE", "Modèle inertiel : conditions aux limites (CSV where,kind,time_s,value)."},
    {"output-every", "SECONDS", "Modèle inertiel : écrit depth-TTTTTTT à t = S, 2S, ..."},
    {"arrival-depth", "METRES", "Modèle inertiel : hauteur qui marque l'arrivée de l'eau "
                                "(défaut 0.01)."},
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

bool readPositive(const QCommandLineParser& parser, const char* name, double& value,
                  QString& error)
{
    if (!parser.isSet(QString::fromLatin1(name)))
        return true;
    if (!readDouble(parser, name, value, error))
        return false;
    if (value > 0.0)
        return true;
    error = QStringLiteral("--%1 attend un nombre positif").arg(QString::fromLatin1(name));
    return false;
}

bool readInertialOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    if (!parser.isSet("duration")) {
        error = QStringLiteral("--duration est obligatoire avec --model inertial");
        return false;
    }
    if (parser.isSet("iterations") || parser.isSet("every")) {
        error = QStringLiteral("--iterations et --every sont du modèle de propagation ; "
                               "--duration et --output-every les remplacent");
        return false;
    }
    if (!readPositive(parser, "duration", o.duration, error)
        || !readPositive(parser, "manning", o.manning, error)
        || !readPositive(parser, "output-every", o.outputEvery, error)
        || !readPositive(parser, "arrival-depth", o.arrivalDepth, error))
        return false;
    if (o.duration > 1e9) {
        error = QStringLiteral("--duration : au plus 1e9 secondes");
        return false;
    }
    if (parser.isSet("rain") && !readDouble(parser, "rain", o.rainMmPerHour, error))
        return false;
    o.boundaries = parser.value("boundaries");
    return readInt(parser, "rate", 0, 100, o.rate, error);
}

bool readPropagationOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    for (const char* name : {"duration", "manning", "boundaries", "output-every", "arrival-depth"}) {
        if (parser.isSet(QString::fromLatin1(name))) {
            error = QStringLiteral("--%1 n'a de sens qu'avec --model inertial")
                        .arg(QString::fromLatin1(name));
            return false;
        }
    }
    if (!parser.isSet("iterations")) {
        error = QStringLiteral("--iterations est obligatoire");
        return false;
    }
    const int most = 1 << 30;
    return readInt(parser, "iterations", 0, most, o.iterations, error)
        && readInt(parser, "rain", -200, 200, o.rain, error)
        && readInt(parser, "rate", 0, 100, o.rate, error)
        && readInt(parser, "every", 1, most, o.every, error);
}

bool readRunOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    const QString model = parser.isSet("model") ? parser.value("model") : QStringLiteral("propagation");
    if (model != "propagation" && model != "inertial") {
        error = QStringLiteral("--model attend propagation ou inertial, pas « %1 »").arg(model);
        return false;
    }
    o.inertial = model == "inertial";
    if (!(o.inertial ? readInertialOptions(parser, o, error)
                     : readPropagationOptions(parser, o, error)))
        return false;
    if (!readInt(parser, "threads", 1, 4096, o.threads, error)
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

// A message on one line whatever the arguments it quotes hold: control
// characters (a line break typed into an argument) show as escapes.
QString oneLine(const QString& message)
{
    QString line;
    line.reserve(message.size());
    for (QChar c : message) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

void printError(const QString& message)
{
    std::fprintf(stderr, "morvadan: %s\n", oneLine(message).toLocal8Bit().constData());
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

// A depth written at simulated second t: the second on seven digits.
QString timeStem(double t)
{
    return QStringLiteral("depth-%1").arg(qlonglong(std::llround(t)), 7, 10, QLatin1Char('0'));
}

// Every file the run will write, so that none is overwritten unasked.
QStringList plannedOutputs(const BatchOptions& o)
{
    QStringList files;
    for (ResultLayer layer : {ResultLayer::Altitude, ResultLayer::Depth, ResultLayer::MaxDepth,
                              ResultLayer::Surface})
        files << outputPath(o, QString::fromLatin1(layerName(layer)));
    if (o.inertial)
        for (const char* stem : {"velocity", "max-time", "arrival"})
            files << outputPath(o, QString::fromLatin1(stem));
    files << QDir(o.output).filePath(QStringLiteral("budget.csv"));
    if (o.every > 0)
        for (int k = o.every; k <= o.iterations && files.size() < 100000; k += o.every)
            files << outputPath(o, depthStem(k));
    if (o.outputEvery > 0.0)
        for (int k = 1; k * o.outputEvery <= o.duration && files.size() < 100000; ++k)
            files << outputPath(o, timeStem(k * o.outputEvery));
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

// The physical model's own layers: the largest speed, the second of the
// maximum depth, and the second of arrival (nodata where it never came).
bool writeTimeLayers(const BatchOptions& o, const TerrainGrid& grid, const SimulationDriver& driver,
                     const InertialModel& model)
{
    std::vector<std::uint8_t> never(grid.water.size(), 0);
    for (std::size_t i = 0; i < never.size(); ++i)
        never[i] = grid.isNoData(i) || driver.arrivalTime[i] < 0.0 ? 1 : 0;
    std::string error;
    const QString arrival = outputPath(o, QStringLiteral("arrival"));
    if (!writeRaster(arrival.toStdString(), grid, driver.arrivalTime, o.format, error, &never)) {
        printError(QStringLiteral("%1 : %2").arg(arrival, QString::fromStdString(error)));
        return false;
    }
    return writeLayer(o, QStringLiteral("velocity"), grid, model.maxSpeeds())
        && writeLayer(o, QStringLiteral("max-time"), grid, driver.maxTime);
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
                        error, o.inertial)) {
        printError(QStringLiteral("%1 : %2").arg(budget, QString::fromStdString(error)));
        return false;
    }
    return true;
}

// A bar on a terminal, a line per tenth of the run otherwise.
class Progress
{
public:
    // total steps of the bar; a plain line says "<label> done * scale / total * scale".
    explicit Progress(int total, const char* label = "itération", double scale = 1.0)
        : total(total), label(label), scale(scale), terminal(isatty(STDOUT_FILENO) != 0)
    {
    }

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
            std::printf("%s %.10g/%.10g\n", label, done * scale, total * scale);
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
    const char* label;
    double scale;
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
        error = oneLine(parser.errorText());
        return false;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        error = oneLine(QStringLiteral("un seul terrain à la fois, pas « %1 »").arg(files.join(' ')));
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
        error = oneLine(parser.errorText());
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
        error = oneLine(QStringLiteral("argument inattendu « %1 »").arg(parser.positionalArguments()[0]));
        return BatchParse::UsageError;
    }
    options = BatchOptions();
    if (!readTerrainOptions(parser, options, error) || !readRunOptions(parser, options, error)
        || !readOutputOptions(parser, options, error)) {
        error = oneLine(error);
        return BatchParse::UsageError;
    }
    return BatchParse::Run;
}

namespace {

void printSummary(const char* what, int steps, double seconds, const TerrainGrid& grid,
                  const SimulationDriver& driver)
{
    const double cells = double(grid.width) * double(grid.height) * steps;
    std::printf("morvadan: %d %s en %.3f s, %.4g cellules/s, erreur de bilan %.3g m³\n", steps,
                what, seconds, seconds > 0.0 ? cells / seconds : 0.0,
                driver.history.back().balanceError * grid.cellSizeX * grid.cellSizeY);
    std::fflush(stdout);
}

int runPropagation(const BatchOptions& o, TerrainGrid& grid)
{
    WaterPropagator propagator(initialRate);
    SimulationDriver driver;
    driver.restart(grid);
    IterationSettings settings;
    settings.rain = o.rain;
    settings.propagation = o.propagation;
    settings.ratePercent = o.rate;

    Progress progress(o.iterations);
    QElapsedTimer clock;
    clock.start();
    bool written = true;
    int done = 0;
    while (done < o.iterations && !interrupted && written) {
        driver.iterate(grid, propagator, settings);
        ++done;
        if (o.every > 0 && done % o.every == 0)
            written = writeLayer(o, depthStem(done), grid, grid.water);
        progress.show(done);
    }
    progress.end();
    const double seconds = clock.nsecsElapsed() * 1e-9;
    if (!written || !writeResults(o, grid, driver))
        return 1;
    printSummary("itérations", done, seconds, grid, driver);
    return interrupted ? 130 : 0;
}

bool readBoundaries(const BatchOptions& o, const TerrainGrid& grid, InertialModel& model)
{
    if (o.boundaries.isEmpty())
        return true;
    std::string problem;
    std::string text;
    readLocalFile(o.boundaries.toStdString(), BoundaryConditions::maxTextSize, text, problem);
    if (problem.empty() && model.boundaries.read(text, grid, &problem))
        return true;
    printError(QStringLiteral("%1 : %2").arg(o.boundaries, QString::fromStdString(problem)));
    return false;
}

// Simulated seconds to the next stop: an output, or the end of the run.
double nextStop(const BatchOptions& o, int outputsDone)
{
    if (o.outputEvery <= 0.0)
        return o.duration;
    return std::min(o.duration, (outputsDone + 1) * o.outputEvery);
}

int runInertial(const BatchOptions& o, TerrainGrid& grid)
{
    InertialSettings settings;
    settings.manning = o.manning;
    settings.rainMmPerHour = std::max(0.0, o.rainMmPerHour);
    settings.evaporationMmPerHour = std::max(0.0, -o.rainMmPerHour);
    settings.cellSizeX = grid.cellSizeX;
    settings.cellSizeY = grid.cellSizeY;
    InertialModel model(settings);
    model.reset(grid);
    if (!readBoundaries(o, grid, model))
        return 1;
    SimulationDriver driver;
    driver.restart(grid);
    driver.trackTimes(o.arrivalDepth);

    const int tenths = 1000;
    Progress progress(tenths, "seconde", o.duration / tenths);
    QElapsedTimer clock;
    clock.start();
    bool written = true;
    int outputs = 0;
    while (driver.time < o.duration && !interrupted && written) {
        // Each stop is landed on exactly: the step before it is shortened.
        driver.stepInertial(grid, model, nextStop(o, outputs));
        if (o.outputEvery > 0.0 && driver.time == (outputs + 1) * o.outputEvery) {
            ++outputs;
            written = writeLayer(o, timeStem(driver.time), grid, grid.water);
        }
        progress.show(int(tenths * (driver.time / o.duration)));
    }
    progress.end();
    const double seconds = clock.nsecsElapsed() * 1e-9;
    if (!written || !writeResults(o, grid, driver) || !writeTimeLayers(o, grid, driver, model))
        return 1;
    printSummary("pas de temps", driver.iterations, seconds, grid, driver);
    std::printf("morvadan: %.6g s simulées, %.4g fois le temps réel\n", driver.time,
                seconds > 0.0 ? driver.time / seconds : 0.0);
    std::fflush(stdout);
    return interrupted ? 130 : 0;
}

} // namespace

int runBatch(const BatchOptions& o)
{
    if (o.threads > 0)
        omp_set_num_threads(o.threads);
    std::unique_ptr<TerrainGrid> grid = prepareTerrain(o);
    if (!grid || !applyStartState(o, *grid) || !prepareOutputFolder(o))
        return 1;
    interrupted = 0;
    auto previous = std::signal(SIGINT, onInterrupt);
    const int status = o.inertial ? runInertial(o, *grid) : runPropagation(o, *grid);
    std::signal(SIGINT, previous);
    return status;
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
