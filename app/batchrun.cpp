/*
 * Turns a command line into a run of the flood simulation without a window, and prints its
 * progress, errors and closing figures. parseBatchOptions reads the arguments into BatchOptions in
 * a fixed order, since later checks use the model and duration read before them. batchMain then
 * hands them to runBatch, which prepares the terrain and its starting water and calls
 * runSimulation, or runShared when several processes take part. The signal handler and the stop
 * callbacks share one flag, through which an interruption ends the run early. The window's own few
 * options are parsed here too.
 */
#include "app/batchrun.h"

#include "app/gaugetext.h"
#include "app/studyreport.h"
#include "app/boundarytext.h"
#include "app/terrainfile.h"
#include "io/localfile.h"
#include "parallel/bandshare.h"
#include "parallel/bandterrain.h"
#include "parallel/communicator.h"
#include "parallel/keptrows.h"
#include "run/simulationrun.h"
#include "simulation/inertialmodel.h"
#include "simulation/shallowwatermodel.h"
#include "terrain/cellsize.h"
#include "terrain/heightmap.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include <unistd.h>

namespace {

// Zero while nothing was received, otherwise the number of the signal, which later goes into the
// exit status. A handler may only store to a few kinds of object, and volatile sig_atomic_t is one
// of them; a plain int or a string here would make the handler undefined.
volatile std::sig_atomic_t interrupted = 0;

// Ctrl+C, and the termination that batch schedulers send at a time limit:
// both finish the step, write what was done and exit with 128 + the signal.
void onInterrupt(int signal)
{
    // Nothing but this store happens in the handler: printing, allocating or closing files here is
    // not allowed in a signal handler. The stop callbacks of run and runShared read the flag, and
    // the normal code does the rest.
    interrupted = signal;
}

// A run writes at most this many depth rasters along the way, so that its
// names can all be checked before it starts.
const int maxOutputs = 100000;

// One row of the option table. The pointers refer to string literals, so a row owns nothing and
// can be copied freely.
struct Option {
    const char* name;
    const char* valueName; // null: a flag
    const char* description;
};

// A row makes an option known to the parser, shows it in the help and, unless givenOptions skips
// it, records it for checkpoints. It does not read the value: one of the read functions below must
// do that. An option that belongs to one model must also be added to the refusal list of the
// other, in readPropagationOptions, readPhysicalOptions or readNumerics, or it would be accepted
// there without effect.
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
                   "Modèles physiques : mm/h, décimal."},
    {"model", "MODEL", "Modèle d'écoulement : propagation (défaut), inertial (inertiel local) "
                       "ou swe (eaux peu profondes complètes) ; ces deux-là en secondes réelles."},
    {"manning", "N", "Modèles physiques : coefficient de Manning (défaut 0.03)."},
    {"manning-raster", "FILE", "Modèles physiques : raster du coefficient de Manning ; chaque "
                               "cellule prend la valeur de la cellule du raster qui contient son "
                               "centre, --manning hors du raster et sur ses cellules sans valeur."},
    {"friction", "MODE", "Modèle inertial : frottement sur le débit de la face (face, défaut) ou "
                         "sur la vitesse en deux dimensions (2d)."},
    {"theta", "T", "Modèle inertial : poids du débit de la face contre ses deux voisines, "
                   "0 à 1 (défaut 0.9)."},
    {"depth-threshold", "METRES", "Modèle inertial : hauteur d'eau au-dessus du lit le plus haut "
                                  "sous laquelle une face ne porte rien, 1e-6 à 1 (défaut 0.001)."},
    {"max-step", "SECONDS", "Modèles physiques : pas de temps le plus long, plus de 0 et au plus "
                            "3600 (défaut 10)."},
    {"duration", "SECONDS", "Modèles physiques : durée simulée (obligatoire)."},
    {"boundaries", "FILE", "Modèles physiques : conditions aux limites (CSV where,kind,time_s,value)."},
    {"output-every", "SECONDS", "Modèles physiques : écrit depth-TTTTTTT à t = S, 2S, ..."},
    {"arrival-depth", "METRES", "Modèles physiques : hauteur qui marque l'arrivée de l'eau "
                                "(défaut 0.01)."},
    {"rain-series", "FILE", "Modèles physiques : pluie variable dans le temps (CSV "
                            "time_s,rain_mm_h), au lieu de --rain."},
    {"rain-grids", "FILE", "Modèles physiques : pluie variable dans le temps et l'espace, en mm/h "
                           "(CSV time_s,file de rasters, ou NetCDF à dimension time), au lieu de "
                           "--rain et --rain-series."},
    {"rain-variable", "NAME", "Modèles physiques : variable NetCDF des grilles de pluie (défaut : "
                              "la seule sur time × y × x)."},
    {"infiltration", "METHOD", "Modèles physiques : infiltration uniforme, none (défaut), "
                             "constant:MM_H, green-ampt:KS,PSI,DTHETA ou scs:CN."},
    {"landcover", "FILE", "Modèles physiques : raster des classes d'occupation du sol "
                          "(avec --landcover-table)."},
    {"landcover-table", "CSV", "Modèles physiques : table des classes "
                               "(class,manning,infiltration)."},
    {"output-times", "T1,T2,...", "Modèles physiques : écrit aussi depth-T aux secondes listées."},
    {"debris-factor", "F", "Modèles physiques : facteur de débris DF de l'indice de danger "
                           "(raster hazard), au-delà de 0,25 m d'eau (défaut 0.5)."},
    {"gauges", "FILE", "Modèles physiques : jauges (CSV name,where ; point « x y » ou ligne "
                       "« x1 y1 x2 y2 »), séries écrites dans gauges.csv."},
    {"gauge-every", "SECONDS", "Modèles physiques : intervalle des relevés des jauges "
                               "(défaut 60)."},
    {"until-steady", "METRES", "Modèles physiques : s'arrête dès qu'aucune hauteur n'a varié de "
                               "plus de METRES en une minute simulée."},
    {"pictures", nullptr, "Modèles physiques : écrit aussi max-depth.png, hydrographs.png et "
                          "report.html."},
    {"order", "N", "Modèle swe : ordre du schéma, 1 ou 2 (défaut 2)."},
    {"cfl", "C", "Modèles physiques : nombre de Courant du pas de temps (défaut 0.5 ; "
                 "swe : au plus 0.9 à l'ordre 1 et 0.5 à l'ordre 2 ; inertial : au plus 0.7)."},
    {"rate", "PERCENT", "Taux de propagation, 0 à 100 (défaut 25)."},
    {"no-propagation", nullptr, "Pas de propagation."},
    {"threads", "N", "Nombre de fils de calcul (défaut : tous les cœurs)."},
    {"start-level", "METRES", "Départ : toute cellule sous cette cote est remplie jusqu'à elle."},
    {"start-depth", "FILE", "Départ : raster des hauteurs d'eau, sur la même grille."},
    {"output", "DIR", "Dossier des résultats (obligatoire)."},
    {"format", "FORMAT", "Format des rasters : tif (défaut) ou asc ; nc : un seul fichier "
                         "NetCDF results.nc (modèles physiques)."},
    {"every", "K", "Écrit aussi depth-NNNNNN après les itérations K, 2K, ..."},
    {"overwrite", nullptr, "Remplace les fichiers de résultats existants."},
    {"checkpoint-every", "S", "Enregistre l'état du calcul dans checkpoint.mvck du dossier des "
                              "résultats à t = S, 2S, ... (secondes ; itérations pour la "
                              "propagation)."},
    {"resume", "FILE", "Reprend le calcul d'un état enregistré ; les autres options doivent "
                       "être celles du calcul enregistré."},
    {"progress", nullptr, "Avancement en lignes « progress P » (P : pour cent, entier) au lieu de "
                          "la barre, pour un programme qui lit la sortie."},
    {"texture", "FILE", "Fenêtre : image drapée sur le terrain ouvert."},
};

// Shared by the window and the batch parsers, so both accept the same names and show the same
// help.
void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Morvadan : simulation d'inondation sur un modèle numérique de terrain.\n"
        "  morvadan [FILE] [--z Z] [--texture FILE]   ouvre la fenêtre\n"
        "  morvadan --batch ...                       calcule sans fenêtre"));
    parser.addHelpOption();
    parser.addVersionOption();
    // Names are plain ASCII and go through Latin-1, but the descriptions hold accents and must be
    // decoded as UTF-8.
    for (const Option& o : batchOptionTable) {
        QCommandLineOption option(QString::fromLatin1(o.name), QString::fromUtf8(o.description));
        // Only an option with a value name takes the next argument as its value; without this call
        // the parser treats it as a flag and the value would become a positional argument.
        if (o.valueName)
            option.setValueName(QString::fromLatin1(o.valueName));
        parser.addOption(option);
    }
}

// Reads an integer option within [low, high]. An option that was not given succeeds and leaves
// value as it was, which is how the defaults of BatchOptions survive; on failure value is also
// untouched and error holds the sentence to show.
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

// Reads a finite number whether or not the option was given: an absent one has an empty text,
// which fails. Callers therefore test isSet first. Unlike readInt, it writes value even when it
// refuses the text.
bool readDouble(const QCommandLineParser& parser, const char* name, double& value, QString& error)
{
    const QString key = QString::fromLatin1(name);
    QString text = parser.value(key);
    // A decimal comma is accepted, as French users type it: "0,03" reads as 0.03. A text with both
    // signs, such as "1,234.5", becomes "1.234.5" and is refused.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        error = QStringLiteral("--%1 attend un nombre, pas « %2 »").arg(key, parser.value(key));
        return false;
    }
    return true;
}

// A number within [low, high] (above low when lowOpen).
bool readInRange(const QCommandLineParser& parser, const char* name, double low, bool lowOpen, double high,
                 const QString& range, double& value, QString& error)
{
    if (!parser.isSet(QString::fromLatin1(name)))
        return true;
    // Read into a local first, so that an out-of-range number never reaches value.
    double v = 0.0;
    if (!readDouble(parser, name, v, error))
        return false;
    // With low 0, lowOpen true and high 3600, as for --max-step, 0 is refused while 0.5 and 3600
    // pass. With lowOpen false, as for --theta, 0 itself passes.
    if ((lowOpen ? v > low : v >= low) && v <= high) {
        value = v;
        return true;
    }
    error = QStringLiteral("--%1 attend un nombre %2, pas « %3 »")
                .arg(QString::fromLatin1(name), range, parser.value(QString::fromLatin1(name)));
    return false;
}

// The inertial model's numerics, and the longest step of either physical model.
bool readNumerics(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    // These three exist in the inertial model only, so giving one with another model is an error
    // rather than a setting that does nothing. --max-step is absent from the list because both
    // physical models take it.
    for (const char* name : {"friction", "theta", "depth-threshold"}) {
        if (o.model != FlowKind::Inertial && parser.isSet(QString::fromLatin1(name))) {
            error = QStringLiteral("--%1 n'a de sens qu'avec --model inertial").arg(QString::fromLatin1(name));
            return false;
        }
    }
    if (parser.isSet("friction")) {
        const QString mode = parser.value("friction");
        if (mode != "face" && mode != "2d") {
            error = QStringLiteral("--friction attend face ou 2d, pas « %1 »").arg(mode);
            return false;
        }
        o.friction = mode == "2d" ? InertialSettings::Friction::TwoD : InertialSettings::Friction::Face;
    }
    // The calls are chained so that the first refusal stops the reading and its message is the one
    // kept in error. Each call succeeds at once for an option that was not given.
    return readInRange(parser, "theta", 0.0, false, 1.0, QStringLiteral("de 0 à 1"), o.theta, error)
        && readInRange(parser, "depth-threshold", 1e-6, false, 1.0, QStringLiteral("de 1e-6 à 1"),
                       o.depthThreshold, error)
        && readInRange(parser, "max-step", 0.0, true, 3600.0, QStringLiteral("de plus de 0 à 3600"), o.maxStep,
                       error);
}

// Reads a number strictly above zero, and leaves the default in place when the option is absent.
// The value is written before its sign is tested, so a caller must give up on false and not use
// it.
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

// The Courant number: within what keeps the model's scheme stable.
bool readCfl(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    // Without --cfl the value stays as BatchOptions set it, and runOptions then decides whether it
    // replaces the models' own defaults.
    if (!parser.isSet("cfl"))
        return true;
    if (!readPositive(parser, "cfl", o.cfl, error))
        return false;
    // The shallow water limit depends on the order of the scheme, so --order must have been read
    // before this. By the help text it is 0.9 at order 1 and 0.5 at order 2: --cfl 0.8 passes with
    // --order 1 and is refused with --order 2.
    const double most = o.model == FlowKind::ShallowWater ? ShallowWaterSettings::largestCfl(o.order)
                                                          : 0.7;
    if (o.cfl <= most)
        return true;
    error = QStringLiteral("--cfl : au plus %1 pour ce modèle%2")
                .arg(most)
                .arg(o.model == FlowKind::ShallowWater ? QStringLiteral(" à l'ordre %1").arg(o.order)
                                                       : QString());
    return false;
}

// The rain grids, the infiltration and the land cover.
bool readForcingOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    // Checked first because the variable only selects something inside the rain grids; alone it
    // would have nothing to apply to.
    if (parser.isSet("rain-variable") && !parser.isSet("rain-grids")) {
        error = QStringLiteral("--rain-variable n'a de sens qu'avec --rain-grids");
        return false;
    }
    o.rainGrids = parser.value("rain-grids");
    o.rainVariable = parser.value("rain-variable");
    for (const char* name : {"rain-grids", "rain-variable", "landcover", "landcover-table"}) {
        // An option given with an empty text would otherwise look the same as one not given, since
        // later code tests these strings for emptiness. It is refused here, while isSet can still
        // tell the two apart.
        if (parser.isSet(QString::fromLatin1(name)) && parser.value(QString::fromLatin1(name)).isEmpty()) {
            error = QStringLiteral("--%1 attend une valeur").arg(QString::fromLatin1(name));
            return false;
        }
    }
    // The method is parsed now, so a mistake in its text stops the program before the terrain is
    // read. The parser's own reason is added to the message.
    if (parser.isSet("infiltration")) {
        std::string why;
        if (!InfiltrationMethod::parse(parser.value("infiltration").toStdString(), o.infiltration, &why)) {
            error = QStringLiteral("--infiltration : %1").arg(QString::fromStdString(why));
            return false;
        }
    }
    // The two tests differ when exactly one of the pair was given. The raster holds class numbers
    // and the table says what each class means, so neither is usable without the other.
    if (parser.isSet("landcover") != parser.isSet("landcover-table")) {
        error = QStringLiteral("--landcover et --landcover-table vont ensemble");
        return false;
    }
    if (parser.isSet("landcover")) {
        for (const QString& other : {QStringLiteral("infiltration"), QStringLiteral("manning-raster")}) {
            // optionNames() lists only what was given, so an option this
            // build does not know is never asked about.
            if (parser.optionNames().contains(other)) {
                error = QStringLiteral("--landcover et --%1 s'excluent : la table donne déjà "
                                       "chaque classe").arg(other);
                return false;
            }
        }
    }
    o.landcover = parser.value("landcover");
    o.landcoverTable = parser.value("landcover-table");
    return true;
}

// Seconds listed with commas, each positive and within the duration.
bool readOutputTimes(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    // Must run after --duration was read, since each time is compared with o.duration.
    if (!parser.isSet("output-times"))
        return true;
    // The comma separates the items here, so decimals need a point: "30,60.5" gives 30 and 60.5,
    // while "0,5" is split into 0 and 5 and refused because 0 is not positive.
    const QStringList items = parser.value("output-times").split(QLatin1Char(','));
    for (const QString& item : items) {
        bool ok = false;
        const double t = item.trimmed().toDouble(&ok);
        // An empty item, as in "10,,20", fails the conversion and is refused too. A time equal to
        // the duration is accepted. The times are kept in the order typed, and repeated ones are
        // not removed.
        if (!ok || !std::isfinite(t) || !(t > 0.0) || t > o.duration) {
            error = QStringLiteral("--output-times attend des secondes positives d'au plus "
                                   "--duration séparées par des virgules, pas « %1 »")
                        .arg(item);
            return false;
        }
        o.outputTimes.append(t);
    }
    // Same ceiling as for the regular outputs, counted on this list alone.
    if (o.outputTimes.size() > maxOutputs) {
        error = QStringLiteral("--output-times : au plus %1 secondes").arg(maxOutputs);
        return false;
    }
    return true;
}

// The outputs of a flood study: gauges, hazard, wet times, steady stop, pictures.
bool readStudyOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    // Comes first but relies on o.duration, so readPhysicalOptions calls this function only once
    // the duration has been read and bounded.
    if (!readOutputTimes(parser, o, error))
        return false;
    // Every physical run writes them: the level and velocities with each
    // depth in time, the hazard and its classes, the wet time.
    o.snapshots = true;
    o.hazard = true;
    o.wetDuration = true;
    o.pictures = parser.isSet("pictures");
    o.gauges = parser.value("gauges");
    // An empty name would mean "no gauges" to the rest of the program, so an option given without
    // a usable value is caught here.
    if (parser.isSet("gauges") && o.gauges.isEmpty()) {
        error = QStringLiteral("--gauges attend un fichier");
        return false;
    }
    if (parser.isSet("gauge-every") && o.gauges.isEmpty()) {
        error = QStringLiteral("--gauge-every n'a de sens qu'avec --gauges");
        return false;
    }
    // Both keep their defaults when absent. The interval must be above zero before the division
    // just below.
    if (!readPositive(parser, "gauge-every", o.gaugeEvery, error)
        || !readPositive(parser, "until-steady", o.untilSteady, error))
        return false;
    // Bounds the number of readings before the run starts. With a duration of 86400 s, an interval
    // of 0.01 s gives 8.64 million readings and passes, while 0.001 s gives 86.4 million and is
    // refused.
    if (o.duration / o.gaugeEvery > 1e7) {
        error = QStringLiteral("--gauge-every : au plus 1e7 relevés par calcul");
        return false;
    }
    if (parser.isSet("debris-factor")) {
        if (!readDouble(parser, "debris-factor", o.debrisFactor, error))
            return false;
        // Zero is allowed, which is why readPositive cannot be used for this option.
        if (o.debrisFactor < 0.0) {
            error = QStringLiteral("--debris-factor attend un nombre positif ou nul");
            return false;
        }
    }
    return true;
}

// Reads what belongs to the two physical models, inertial and shallow water, and refuses what
// belongs to the propagation model. The order of the calls matters: --order before --cfl, whose
// limit depends on it, and --duration before the output intervals and times, which are checked
// against it.
bool readPhysicalOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    // Tested before anything else because a physical run has no other end: iterations are refused
    // below, and --until-steady can only shorten the duration.
    if (!parser.isSet("duration")) {
        error = QStringLiteral("--duration est obligatoire avec --model %1")
                    .arg(o.model == FlowKind::ShallowWater ? "swe" : "inertial");
        return false;
    }
    if (parser.isSet("order") && o.model != FlowKind::ShallowWater) {
        error = QStringLiteral("--order n'a de sens qu'avec --model swe");
        return false;
    }
    // Evaluated from left to right, so readCfl sees the order just read, or the default one. The
    // first failure leaves its message in error and skips the rest.
    if (!readInt(parser, "order", 1, 2, o.order, error) || !readCfl(parser, o, error)
        || !readNumerics(parser, o, error))
        return false;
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
    // The zero test keeps the division away when no regular output was asked for. For example,
    // 86400 s with an output every 60 s makes 1440 rasters, well under the limit; an output every
    // 0.5 s makes 172800 and is refused.
    if (o.outputEvery > 0.0 && o.duration / o.outputEvery > maxOutputs) {
        error = QStringLiteral("--output-every : au plus %1 rasters de hauteurs par calcul (ici %2)")
                    .arg(maxOutputs).arg(o.duration / o.outputEvery, 0, 'g', 3);
        return false;
    }
    if (!readStudyOptions(parser, o, error))
        return false;
    // The rain has one source at a time: a constant rate, a series in time or grids in time and
    // space. These two tests refuse each pair of them, so no precedence has to be defined.
    if (parser.isSet("rain") && parser.isSet("rain-series")) {
        error = QStringLiteral("--rain et --rain-series s'excluent");
        return false;
    }
    if (parser.isSet("rain-grids") && (parser.isSet("rain") || parser.isSet("rain-series"))) {
        error = QStringLiteral("--rain-grids exclut --rain et --rain-series");
        return false;
    }
    // Any finite rate is accepted, decimal or negative, unlike the propagation model's integer
    // between -200 and 200.
    if (parser.isSet("rain") && !readDouble(parser, "rain", o.rainMmPerHour, error))
        return false;
    // An option that was not given has an empty value, and an empty name stands for "no file" in
    // the fields filled here.
    o.rainSeries = parser.value("rain-series");
    if (!readForcingOptions(parser, o, error))
        return false;
    o.boundaries = parser.value("boundaries");
    o.manningRaster = parser.value("manning-raster");
    if (parser.isSet("manning-raster") && o.manningRaster.isEmpty()) {
        error = QStringLiteral("--manning-raster attend un fichier");
        return false;
    }
    // What only the propagation step reads would be silently ignored.
    for (const char* name : {"rate", "no-propagation"}) {
        if (parser.isSet(QString::fromLatin1(name))) {
            error = QStringLiteral("--%1 n'a de sens qu'avec le modèle de propagation")
                        .arg(QString::fromLatin1(name));
            return false;
        }
    }
    return true;
}

// The counterpart for the propagation model, which counts iterations instead of seconds. Any
// option that only a physical model uses is refused by name, so a new physical option has to be
// added to this list.
bool readPropagationOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    for (const char* name : {"duration", "manning", "boundaries", "output-every", "arrival-depth",
                             "order", "cfl", "rain-series", "rain-grids", "rain-variable",
                             "infiltration", "landcover", "landcover-table", "manning-raster",
                             "friction", "theta", "depth-threshold", "max-step", "output-times",
                             "debris-factor", "gauges", "gauge-every", "until-steady", "pictures"}) {
        if (parser.isSet(QString::fromLatin1(name))) {
            error = QStringLiteral("--%1 n'a de sens qu'avec --model inertial ou swe")
                        .arg(QString::fromLatin1(name));
            return false;
        }
    }
    if (!parser.isSet("iterations")) {
        error = QStringLiteral("--iterations est obligatoire");
        return false;
    }
    // 2^30 stays within an int, so the iteration counters have room above the largest accepted
    // value.
    const int most = 1 << 30;
    if (!readInt(parser, "iterations", 0, most, o.iterations, error)
        || !readInt(parser, "rain", -200, 200, o.rain, error)
        || !readInt(parser, "rate", 0, 100, o.rate, error)
        || !readInt(parser, "every", 1, most, o.every, error))
        return false;
    // every is tested first because it is only above zero when the option was given a value or has
    // such a default; the test also avoids a division by zero. The division is in integers: 1000
    // iterations with --every 3 make 333 rasters.
    if (o.every > 0 && o.iterations / o.every > maxOutputs) {
        error = QStringLiteral("--every : au plus %1 rasters de hauteurs par calcul (ici %2)")
                    .arg(maxOutputs).arg(o.iterations / o.every);
        return false;
    }
    return true;
}

// Settles the model first, since it decides which of the two readers below runs and which options
// they accept. The options that follow apply to every model.
bool readRunOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    const QString model = parser.isSet("model") ? parser.value("model") : QStringLiteral("propagation");
    if (model != "propagation" && model != "inertial" && model != "swe") {
        error = QStringLiteral("--model attend propagation, inertial ou swe, pas « %1 »").arg(model);
        return false;
    }
    o.model = model == "inertial" ? FlowKind::Inertial
            : model == "swe"      ? FlowKind::ShallowWater
                                  : FlowKind::Propagation;
    if (!(o.model != FlowKind::Propagation ? readPhysicalOptions(parser, o, error)
                     : readPropagationOptions(parser, o, error)))
        return false;
    if (!readInt(parser, "threads", 1, 4096, o.threads, error)
        || !readInt(parser, "size", 1, 100000, o.size, error))
        return false;
    // readPhysicalOptions has already refused --no-propagation, so with a physical model this is
    // true.
    o.propagation = !parser.isSet("no-propagation");
    // A separate flag records that a seed was given, because 0 is a valid seed and cannot mean
    // "none". The range stops at 2147483647, so the conversion to an unsigned number keeps the
    // value.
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
    // A flag is needed here as well: 0 and negative levels are valid, so the number alone cannot
    // tell whether a level was asked for.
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
    if (parser.isSet("texture")) {
        error = QStringLiteral("--texture n'a de sens qu'avec la fenêtre (sans --batch)");
        return false;
    }
    // Equal answers mean that both or neither was given; exactly one source of terrain is
    // required. Later code tells the two cases apart by whether o.test is empty.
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
    // Kept as text rather than a number: an empty text lets prepareTerrain choose a default that
    // depends on the kind of file, which is not known yet.
    o.z = parser.value("z");
    if (parser.isSet("z") && !readsAsResolution(o.z)) {
        error = QStringLiteral("--z attend un nombre, pas « %1 »").arg(o.z);
        return false;
    }
    // The size is only checked here and the text itself is stored; prepareTerrain and readBand
    // parse it again. When the option is absent, o.xy keeps what BatchOptions gave it.
    if (parser.isSet("xy")) {
        o.xy = parser.value("xy");
        double x = 0.0, y = 0.0;
        if (!parseCellSize(o.xy.toStdString(), x, y)) {
            error = QStringLiteral("--xy attend une taille de cellule positive en mètres (X ou X;Y), "
                                   "pas « %1 »").arg(o.xy);
            return false;
        }
    }
    return true;
}

// Called after readRunOptions, because the NetCDF format is accepted or refused according to
// o.model.
bool readOutputOptions(const QCommandLineParser& parser, BatchOptions& o, QString& error)
{
    o.output = parser.value("output");
    if (o.output.isEmpty()) {
        error = QStringLiteral("--output est obligatoire");
        return false;
    }
    const QString format = parser.isSet("format") ? parser.value("format") : QStringLiteral("tif");
    if (format != "tif" && format != "asc" && format != "nc") {
        error = QStringLiteral("--format attend tif, asc ou nc, pas « %1 »").arg(format);
        return false;
    }
    if (format == "nc" && o.model == FlowKind::Propagation) {
        error = QStringLiteral("--format nc n'a de sens qu'avec --model inertial ou swe");
        return false;
    }
    // NetCDF is not a value of RasterFormat: "nc" sets the netCdf flag and leaves the raster
    // format at GeoTIFF, so code that picks a writer must look at the flag as well.
    o.format = format == "asc" ? RasterFormat::AsciiGrid : RasterFormat::GeoTiff;
    o.netCdf = format == "nc";
    o.overwrite = parser.isSet("overwrite");
    // One option for both kinds of run: the number counts simulated seconds with a physical model
    // and iterations with the propagation model, as its help says.
    if (!readPositive(parser, "checkpoint-every", o.checkpointEvery, error))
        return false;
    o.resume = parser.value("resume");
    if (parser.isSet("resume") && o.resume.isEmpty()) {
        error = QStringLiteral("--resume attend un fichier");
        return false;
    }
    o.progressLines = parser.isSet("progress");
    return true;
}

// Every option of the table as given, in the table's order: what a
// checkpoint records. The options that cannot change a result (the threads,
// how progress shows) or that name the checkpoint itself are left out.
std::vector<std::pair<std::string, std::string>> givenOptions(const QCommandLineParser& parser)
{
    std::vector<std::pair<std::string, std::string>> given;
    for (const Option& o : batchOptionTable) {
        const QString name = QString::fromLatin1(o.name);
        if (name == "batch" || name == "threads" || name == "resume" || name == "progress")
            continue;
        std::string value;
        // An option that was not given is still listed, with an empty value, so two runs produce
        // lists of the same length and names and a difference shows up as a differing value. A
        // flag has no value of its own and is recorded as "oui": --no-propagation gives the pair
        // ("--no-propagation", "oui").
        if (parser.isSet(name))
            value = o.valueName ? parser.value(name).toStdString() : std::string("oui");
        given.emplace_back("--" + name.toStdString(), value);
    }
    return given;
}

// A message on one line whatever the arguments it quotes hold: control
// characters (a line break typed into an argument) show as escapes.
QString oneLine(const QString& message)
{
    QString line;
    line.reserve(message.size());
    for (QChar c : message) {
        // Covers the ASCII control characters and DEL: a line feed becomes the four visible
        // characters \x0a, padded to two hexadecimal digits. Accented letters lie above this range
        // and pass unchanged.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

// Errors go to stderr, away from the progress and summary lines on stdout, and are converted to
// the encoding of the terminal.
void printError(const QString& message)
{
    std::fprintf(stderr, "morvadan: %s\n", oneLine(message).toLocal8Bit().constData());
}

std::unique_ptr<TerrainGrid> makeTestTerrain(const BatchOptions& o)
{
    // Without a seed the generators use their own source of numbers; the two branches differ only
    // in the last argument, so sizes and shape parameters must be kept the same in both.
    if (!o.seeded) {
        return o.test == "sine" ? makeSineTerrain(o.size, o.size)
                                : makeRandomTerrain(o.size, o.size, 7, 8);
    }
    // One engine seeded once feeds every draw, so the same seed and size give the same terrain
    // again. The exact numbers behind uniform_int_distribution are left to the standard library,
    // so another library may give another terrain for the same seed.
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> draw(0, 32767);
    const auto next = [&] { return draw(random); };
    return o.test == "sine" ? makeSineTerrain(o.size, o.size, next)
                            : makeRandomTerrain(o.size, o.size, 7, 8, next);
}

// What a batch run of the model spends per cell, for refusing a terrain
// that cannot fit before anything is allocated.
double bytesPerCell(FlowKind model)
{
    // There is no default case, so compilers that check enum switches can point here when a model
    // is added. The propagation model breaks out and takes the general figure below.
    switch (model) {
    case FlowKind::Inertial: return inertialBatchBytesPerCell;
    case FlowKind::ShallowWater: return shallowWaterBatchBytesPerCell;
    case FlowKind::Propagation: break;
    }
    return batchBytesPerCell;
}

// The terrain of the run, ready: its cell size set and its starting water.
std::unique_ptr<TerrainGrid> prepareTerrain(const BatchOptions& o)
{
    std::unique_ptr<TerrainGrid> grid;
    // Both sources end with a grid or with a null pointer after the message was printed, so
    // callers only have to stop. The memory needed depends on the model and is checked by this
    // function for a test terrain, while loadTerrainFile receives the cost per cell for a file.
    if (!o.test.isEmpty()) {
        // A test terrain is refused, as a raster is, before anything is allocated.
        const double needed = double(o.size) * double(o.size) * bytesPerCell(o.model);
        const unsigned long long memory = availableMemoryBytes();
        // A reading of 0 gives nothing to compare with, and the test is then skipped. The product
        // is made in double, because the largest size, 100000 by 100000, is 10^10 cells and
        // exceeds an int.
        if (memory > 0 && needed > double(memory)) {
            printError(QStringLiteral("--size %1 : mémoire insuffisante, il faudrait %2 Gio, ce "
                                      "processus dispose de %3 Gio")
                           .arg(o.size)
                           .arg(needed / double(1ull << 30), 0, 'f', 1)
                           .arg(double(memory) / double(1ull << 30), 0, 'f', 1));
            return nullptr;
        }
        grid = makeTestTerrain(o);
    } else {
        QString z = o.z;
        // The default follows the file: a raster for which elevationCellSize succeeds already
        // holds heights and takes 1, while other images take 0.1. x and y are required by the call
        // but not used.
        if (z.isEmpty()) {
            double x = 0.0, y = 0.0;
            z = elevationCellSize(o.terrain, x, y) ? QStringLiteral("1") : QStringLiteral("0.1");
        }
        // The grid is moved out of the result below only after this check, so load.message and
        // load.detail are read while the load has no grid.
        TerrainLoad load = loadTerrainFile(o.terrain, parseVerticalResolution(z), bytesPerCell(o.model));
        if (!load.grid) {
            printError(QStringLiteral("%1 : %2%3").arg(o.terrain, load.message,
                                                       load.detail.isEmpty() ? QString()
                                                       : QStringLiteral(" (") + load.detail + ")"));
            return nullptr;
        }
        grid = std::move(load.grid);
    }
    double x = 1.0, y = 1.0;
    // A text that does not parse falls back to cells of 1 by 1. Both numbers are reset because a
    // failed parse may have written one of them.
    if (!parseCellSize(o.xy.toStdString(), x, y))
        x = y = 1.0;
    assignCellSize(*grid, x, y);
    return grid;
}

// Puts the starting water into the grid, from a level or from a raster of depths; with neither,
// the water is left as it is. Returns false after printing the reason, and the grid may then be
// partly filled, so the caller must give it up.
bool applyStartState(const BatchOptions& o, TerrainGrid& grid)
{
    // Depth is the level minus the ground: with a level of 12.5 and ground at 10, the cell gets
    // 2.5. Cells at or above the level and cells without data are not touched.
    if (o.startAtLevel) {
        for (std::size_t i = 0; i < grid.water.size(); ++i)
            if (!grid.isNoData(i) && grid.altitude[i] < o.startLevel)
                grid.water[i] = o.startLevel - grid.altitude[i];
        return true;
    }
    if (o.startDepth.isEmpty())
        return true;
    // The depths come back in the altitude field, since the same grid type carries any raster of
    // values.
    RasterRead depth = readValueRaster(o.startDepth.toStdString(), 8.0);
    QString problem;
    if (!depth.grid)
        problem = QString::fromStdString(depth.error);
    else if (const std::string mismatch = gridMismatch(*depth.grid, grid); !mismatch.empty())
        problem = QStringLiteral("hauteurs d'eau : ") + QString::fromStdString(mismatch);
    // The condition looks at problem first, so a message from the reading or from the grid
    // comparison skips the copy, and a negative depth ends it. A missing depth counts as no water,
    // and a cell without ground data gets none whatever the raster says.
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

// The message a user reads for a failed run.
QString runMessage(const Status& status)
{
    // What the subject holds depends on the code: a folder or file for most, a time in seconds for
    // Stalled, the iteration for NotFinite and the option for OptionDiffers. A new code without a
    // case of its own shows its subject and its reason as they are.
    const QString subject = QString::fromStdString(status.subject());
    switch (status.code()) {
    case Status::Code::CannotCreate:
        return QStringLiteral("%1 : dossier impossible à créer").arg(subject);
    case Status::Code::NotWritable:
        return QStringLiteral("%1 : écriture non autorisée dans ce dossier").arg(subject);
    case Status::Code::Locked:
        return QStringLiteral("%1 : un autre calcul écrit déjà dans ce dossier").arg(subject);
    case Status::Code::Stalled:
        return QStringLiteral("le pas de temps s'annule à t = %1 s : le terrain (taille des "
                              "cellules) ou l'état de départ ne permet pas de calculer")
            .arg(subject);
    case Status::Code::NotFinite:
        return QStringLiteral("le bilan d'eau n'est plus représentable à l'itération %1 "
                              "(volumes trop grands : taille des cellules ou hauteurs d'eau)")
            .arg(subject);
    case Status::Code::Exists:
        return QStringLiteral("%1 existe déjà (--overwrite pour le remplacer)").arg(subject);
    case Status::Code::OptionDiffers:
        return QStringLiteral("--resume : %1 n'est pas celle du calcul enregistré (%2)")
            .arg(subject, QString::fromStdString(status.reason()));
    case Status::Code::InputChanged:
        return QStringLiteral("%1 a changé depuis l'enregistrement de l'état : le calcul ne peut "
                              "pas reprendre").arg(subject);
    case Status::Code::BadCellSize:
        return QStringLiteral("taille des cellules nulle, négative ou hors des nombres "
                              "représentables : le terrain ne peut pas être calculé");
    default:
        return QStringLiteral("%1 : %2").arg(subject, QString::fromStdString(status.reason()));
    }
}

// A bar on a terminal, a line per tenth of the run otherwise; or, for a
// program reading the output, a "progress P" line per whole percent.
class Progress
{
public:
    // total steps of the bar; a plain line says "<label> done * scale / total * scale".
    explicit Progress(int total, const char* label = "itération", double scale = 1.0,
                      bool percentLines = false)
        : total(total), label(label), scale(scale), terminal(isatty(STDOUT_FILENO) != 0),
          percentLines(percentLines)
    {
    }

    // Prints only when something visible changed, so it can be called after every step. With a
    // total of 1000 and done at 257, the percentage is 25 and the tenth is 2; the bar then has 25
    // * 40 / 100 = 10 marks, and calls up to 259 print nothing. A total of 0 counts as finished,
    // which also avoids the division.
    void show(int done)
    {
        // Iterations run to 2^30: a product in int would overflow.
        const int percent = total > 0 ? int(100.0 * done / total) : 100;
        const int tenth = total > 0 ? int(10LL * done / total) : 10;
        // Takes precedence over the terminal test, so a program that asked for these lines gets
        // them even when it runs under a terminal.
        if (percentLines) {
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            std::printf("progress %d\n", percent);
            std::fflush(stdout);
        } else if (terminal) {
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            // Forty marks and the terminating zero. The loop runs over the forty places rather
            // than up to filled, so a percentage above 100 cannot write past the array.
            char bar[41];
            const int filled = percent * 40 / 100;
            for (int k = 0; k < 40; ++k)
                bar[k] = k < filled ? '#' : '.';
            bar[40] = '\0';
            // The carriage return goes back to the start of the line and the new bar covers the
            // old one. No newline follows, so stdout has to be flushed for the bar to appear, and
            // end must finish the line.
            std::printf("\r[%s] %3d %% %d/%d", bar, percent, done, total);
            std::fflush(stdout);
        } else if (tenth != lastTenth) {
            lastTenth = tenth;
            // scale turns counted steps into the unit of the label: for 3600 s in 1000 steps it is
            // 3.6, and step 300 prints "seconde 1080/3600".
            std::printf("%s %.10g/%.10g\n", label, done * scale, total * scale);
            std::fflush(stdout);
        }
    }

    void end()
    {
        // Only the bar leaves the cursor in the middle of a line; the other two forms end each
        // line themselves.
        if (terminal && !percentLines)
            std::printf("\n");
    }

private:
    int total;
    // The pointer is stored, not the text, so the label must outlive the object; the callers pass
    // string literals.
    const char* label;
    double scale;
    bool terminal;
    bool percentLines;
    // Both start at -1, a value no count from 0 upwards can give, so the first call prints even at
    // 0 per cent.
    int lastPercent = -1;
    int lastTenth = -1;
};

} // namespace

// Reads the few options the window uses. It calls parse rather than process, because process would
// end the program itself on an error or on --help, while here the caller receives the message and
// decides.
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
    // The file is optional: an empty name means that no terrain was given. The texts are passed on
    // as typed, without the checks that the batch reader makes.
    options.terrain = files.isEmpty() ? QString() : files[0];
    options.z = parser.value("z");
    options.texture = parser.value("texture");
    return true;
}

// Looks at the raw arguments, so it needs no parser and no application object and can be called
// first thing in the program. The comparison is exact and argv[0], the program's name, is skipped.
bool wantsInformation(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char* flag : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], flag) == 0)
                return true;
    return false;
}

// Compares raw arguments like wantsInformation, and says nothing about whether the rest of the
// command line is valid.
bool wantsPictures(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pictures") == 0)
            return true;
    return false;
}

// Decides between batch mode and the window from the raw arguments, before any parsing; --batch is
// also a row of the option table, so that the parser accepts it later.
bool wantsBatch(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--batch") == 0)
            return true;
    return false;
}

// Fills options for a run, or says why there is none: a usage error leaves its sentence in error,
// and help or version leaves its text in text. After an error options may be partly filled and
// must not be used.
BatchParse parseBatchOptions(const QStringList& arguments, BatchOptions& options, QString& error,
                             QString& text)
{
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(arguments)) {
        error = oneLine(parser.errorText());
        return BatchParse::UsageError;
    }
    // Help and version are answered before any option is checked, so --batch --help works without
    // the mandatory options.
    if (parser.isSet("help")) {
        text = parser.helpText();
        return BatchParse::Help;
    }
    if (parser.isSet("version")) {
        text = QStringLiteral("morvadan %1").arg(QCoreApplication::applicationVersion());
        if (builtWithMpi())
            text += QStringLiteral("\nMPI : %1").arg(QString::fromStdString(mpiLibrary()));
        return BatchParse::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = oneLine(QStringLiteral("argument inattendu « %1 »").arg(parser.positionalArguments()[0]));
        return BatchParse::UsageError;
    }
    // Starts again from the defaults, because the readers leave the fields of absent options alone
    // and would otherwise keep what the caller's object held.
    options = BatchOptions();
    // The order is part of the rules: readOutputOptions needs the model that readRunOptions has
    // set. The first failure stops the chain with its own message.
    if (!readTerrainOptions(parser, options, error) || !readRunOptions(parser, options, error)
        || !readOutputOptions(parser, options, error)) {
        error = oneLine(error);
        return BatchParse::UsageError;
    }
    options.arguments = givenOptions(parser);
    return BatchParse::Run;
}

namespace {

void printSummary(const char* what, const RunReport& report, const TerrainGrid& grid)
{
    // The product is made in double because it soon exceeds an int. A terrain of 151 by 151 over
    // 1000 steps gives 22801000 cell updates, so a run of 2 s reports about 1.14e+07 cells per
    // second. A measured time of zero prints 0 instead of dividing.
    const double cells = double(grid.width) * double(grid.height) * report.steps;
    std::printf("morvadan: %d %s en %.3f s, %.4g cellules/s, erreur de bilan %.3g m³\n",
                report.steps, what, report.seconds,
                report.seconds > 0.0 ? cells / report.seconds : 0.0, report.balanceError);
    std::fflush(stdout);
}

// Translates the parsed options, held in Qt types, into the settings of the simulation, held in
// standard ones. The settings of each model are filled whichever was chosen, and kind says which
// apply. A new option must be copied here to reach the run.
RunOptions runOptions(const BatchOptions& o)
{
    RunOptions r;
    r.model.kind = o.model;
    r.model.propagation.propagation = o.propagation;
    r.model.propagation.ratePercent = o.rate;
    r.model.inertial.manning = o.manning;
    r.model.shallowWater.manning = o.manning;
    r.model.shallowWater.order = o.order;
    // The field has a different name in each model. A value that is not positive means that none
    // was chosen, and both models keep the default they were built with.
    if (o.cfl > 0.0) {
        r.model.inertial.alpha = o.cfl;
        r.model.shallowWater.cfl = o.cfl;
    }
    r.model.inertial.friction = o.friction;
    r.model.inertial.theta = o.theta;
    r.model.inertial.depthThreshold = o.depthThreshold;
    r.model.inertial.maxTimeStep = o.maxStep;
    r.model.shallowWater.maxTimeStep = o.maxStep;
    r.manningRaster = o.manningRaster.toStdString();
    const bool timed = o.model != FlowKind::Propagation;
    // One field carries both rains, and its unit follows the model: mm per hour for the physical
    // models, mm per 100 iterations for propagation.
    r.rain = timed ? o.rainMmPerHour : o.rain;
    r.iterations = o.iterations;
    r.every = o.every;
    r.duration = o.duration;
    r.outputEvery = o.outputEvery;
    r.arrivalDepth = o.arrivalDepth;
    r.boundaries = o.boundaries.toStdString();
    r.rainSeries = o.rainSeries.toStdString();
    r.rainGrids = o.rainGrids.toStdString();
    r.rainVariable = o.rainVariable.toStdString();
    r.model.infiltration.methods = {o.infiltration};
    r.landcover = o.landcover.toStdString();
    r.landcoverTable = o.landcoverTable.toStdString();
    r.outputTimes.assign(o.outputTimes.begin(), o.outputTimes.end());
    r.snapshots = o.snapshots;
    r.hazard = o.hazard;
    r.debrisFactor = o.debrisFactor;
    r.wetDuration = o.wetDuration;
    r.gauges = o.gauges.toStdString();
    r.gaugeEvery = o.gaugeEvery;
    r.untilSteady = o.untilSteady;
    // The names of the pictures and the report are given to the run in advance, since the report
    // is written by the finished callback and not by the run itself.
    if (o.pictures)
        r.extraFiles = studyPictureFiles();
    r.output = o.output.toStdString();
    r.format = o.format;
    r.netCdf = o.netCdf;
    r.overwrite = o.overwrite;
    r.checkpointEvery = o.checkpointEvery;
    r.resume = o.resume.toStdString();
    r.arguments = o.arguments;
    // Only the terrain and the starting depths are listed: they are read here, before the run
    // starts, so the run would not know of them otherwise. A test terrain has no file and adds
    // nothing.
    for (const QString& file : {o.terrain, o.startDepth})
        if (!file.isEmpty())
            r.inputFiles.push_back(file.toStdString());
    return r;
}

// The inputs and settings of the run as the report lists them.
QList<QPair<QString, QString>> studyInputs(const BatchOptions& o)
{
    QList<QPair<QString, QString>> rows;
    // Rows with an empty value are dropped, so an input that was not given, such as a boundary
    // file or gauges, takes no line in the report.
    const auto add = [&](const QString& name, const QString& value) {
        if (!value.isEmpty())
            rows.append({name, value});
    };
    // The placeholder %2 appears twice and one arg call fills both, giving for example "test sine
    // (151 × 151)".
    add(QStringLiteral("Terrain"), o.terrain.isEmpty() ? QStringLiteral("test %1 (%2 × %2)").arg(o.test).arg(o.size)
                                                       : o.terrain);
    add(QStringLiteral("Résolution (X, Y)"), o.xy + QStringLiteral(" m"));
    // Two names are enough, because --pictures is refused with the propagation model and this list
    // is only made for the report.
    add(QStringLiteral("Modèle"), o.model == FlowKind::ShallowWater ? QStringLiteral("eaux peu profondes (swe)")
                                                                    : QStringLiteral("inertiel local"));
    add(QStringLiteral("Manning"), QString::number(o.manning));
    add(QStringLiteral("Durée simulée"), QStringLiteral("%1 s").arg(o.duration));
    add(QStringLiteral("Pluie"), o.rainSeries.isEmpty() ? QStringLiteral("%1 mm/h").arg(o.rainMmPerHour)
                                                        : o.rainSeries);
    add(QStringLiteral("Conditions aux limites"), o.boundaries);
    add(QStringLiteral("Départ"), o.startAtLevel ? QStringLiteral("cote %1 m").arg(o.startLevel) : o.startDepth);
    add(QStringLiteral("Jauges"), o.gauges);
    if (!o.gauges.isEmpty())
        add(QStringLiteral("Relevé des jauges"), QStringLiteral("toutes les %1 s").arg(o.gaugeEvery));
    add(QStringLiteral("Hauteur d'arrivée"), QStringLiteral("%1 m").arg(o.arrivalDepth));
    if (o.hazard)
        add(QStringLiteral("Facteur de débris"), QString::number(o.debrisFactor));
    if (o.untilSteady > 0.0)
        add(QStringLiteral("Arrêt en régime permanent"), QStringLiteral("%1 m en 60 s").arg(o.untilSteady));
    return rows;
}

// The line for a boundary file that its reader refused, with the reason in French.
QString boundaryRefusal(const BatchOptions& o, const RunReport& report)
{
    return QStringLiteral("%1 : %2").arg(o.boundaries, boundaryReason(report.boundaryError));
}

// Runs the simulation in a single process on a grid that already has its starting water, prints
// the outcome and returns the exit status. The callbacks capture local variables by reference,
// which is sound because runSimulation uses them before this function returns.
int run(const BatchOptions& o, TerrainGrid& grid)
{
    const bool timed = o.model != FlowKind::Propagation;
    std::unique_ptr<Progress> progress;
    RunCallbacks callbacks;
    callbacks.stop = [] { return interrupted != 0; };
    callbacks.progress = [&](int done, int total) {
        // Created at the first call, because the total is only known then. For a physical model
        // the total is a number of progress steps, and duration / total converts a step into
        // simulated seconds.
        if (!progress)
            progress = timed ? std::make_unique<Progress>(total, "seconde", o.duration / total,
                                                          o.progressLines)
                             : std::make_unique<Progress>(total, "itération", 1.0, o.progressLines);
        progress->show(done);
    };
    const RunOptions options = runOptions(o);
    // The finished callback is set only when pictures were asked for; it writes the report from
    // the results, and its status goes back to the run.
    if (o.pictures)
        callbacks.finished = [&](const RunResults& results) {
            return writeStudyReport(options, results, studyInputs(o));
        };
    const RunReport report = runSimulation(options, grid, callbacks);
    // Ends the bar's line before anything else is printed, or the message would continue on the
    // same line. No bar exists if the run failed before its first progress call.
    if (progress)
        progress->end();
    // Tested before the general status, because the boundary reader's refusal has its own detailed
    // French message. Gauges follow for the same reason.
    if (report.boundariesRefused) {
        printError(boundaryRefusal(o, report));
        return 1;
    }
    if (report.status.code() == Status::Code::BadGauges) {
        printError(gaugeMessage(o.gauges, report.gaugeError));
        return 2;
    }
    if (!report.status) {
        printError(runMessage(report.status));
        // 2 tells a script that the request itself must be changed, 1 that the run failed; the
        // shell conventions for an interruption are kept for the last line.
        return report.status.code() == Status::Code::OptionDiffers
                || report.status.code() == Status::Code::Usage
            ? 2 : 1;
    }
    printSummary(timed ? "pas de temps" : "itérations", report, grid);
    if (timed) {
        std::printf("morvadan: %.6g s simulées, %.4g fois le temps réel\n", report.simulated,
                    report.seconds > 0.0 ? report.simulated / report.seconds : 0.0);
        // A negative time means that the run never became steady, so the line appears only when
        // the criterion was met.
        if (report.steadyAt >= 0.0)
            std::printf("morvadan: régime permanent à t = %.6g s (aucune hauteur n'a varié de "
                        "plus de %g m en 60 s)\n", report.steadyAt, o.untilSteady);
        std::fflush(stdout);
    }
    // A stopped run has written what it had and is not an error, but its status tells the signal:
    // Ctrl+C (SIGINT, 2) gives 130 and SIGTERM (15) gives 143.
    return report.stopped ? 128 + int(interrupted) : 0;
}

// Halo rows a band keeps on either side: one more than a step's numbers
// may be wrong from a cut, so the rows kept stay exact.
int haloRows(FlowKind kind)
{
    // The reach comes from the model's own constant, so a change to a scheme's stencil widens the
    // halo without an edit here. The propagation model has no case because cannotShare refuses it
    // before this is called.
    return 1 + (kind == FlowKind::ShallowWater ? ShallowWaterModel::reach : InertialModel::reach);
}

// Why a terrain cannot be shared among these processes; empty if it can.
QString cannotShare(const BatchOptions& o, int height, int processes)
{
    if (o.model == FlowKind::Propagation)
        return QStringLiteral("le modèle de propagation ne se partage pas entre processus "
                              "(--model inertial ou swe)");
    // Inputs placed on the whole terrain and outputs gathered from it that
    // the bands do not share yet.
    const std::pair<bool, const char*> unshared[] = {
        {o.checkpointEvery > 0.0, "checkpoint-every"},
        {!o.resume.isEmpty(), "resume"},
    };
    // The first option that applies is the one named; a further unshared option only needs a row
    // in the table above.
    for (const auto& [set, name] : unshared)
        if (set)
            return QStringLiteral("--%1 ne se partage pas encore entre processus").arg(name);
    // results.nc's slices would go to a spool of the whole grid.
    if (o.netCdf && o.checkpointEvery > 0.0)
        return QStringLiteral("--format nc avec --checkpoint-every ne s'écrit pas encore à plusieurs "
                              "processus");
    // Each process must own at least one row, so 8 processes on a terrain of 5 rows are refused.
    if (height < processes)
        return QStringLiteral("%1 processus pour %2 lignes de terrain : au plus un par ligne")
            .arg(processes).arg(height);
    return {};
}

// The boundaries of a shared run, read on the whole terrain's outline;
// process 0 says why a file is refused.
bool readSharedBoundaries(const BatchOptions& o, const TerrainGrid& outline,
                          BoundaryConditions& conditions, int me)
{
    // A report is made only to receive the details of a refusal. A refused file has its French
    // reason there, while another failure goes through the general message.
    RunReport read;
    const Status status = readBoundaryFile(o.boundaries.toStdString(), outline, conditions, &read);
    if (!status && me == 0)
        printError(read.boundariesRefused
                       ? boundaryRefusal(o, read)
                       : runMessage(status));
    return status.isOk();
}

// The end of a process that cannot go on: its reason and its number, then
// every process of the run stopped.
[[noreturn]] void failShared(Communicator& processes, const QString& why)
{
    // For a failure that one process may meet alone. Returning would leave the others waiting for
    // a partner that is gone, so the whole run is aborted instead.
    printError(QStringLiteral("processus %1 : %2").arg(processes.rank()).arg(why));
    processes.abort(1);
    // Not reached: abort ends the process, which the compiler cannot see
    // through a virtual call.
    std::_Exit(1);
}

// The same run shared among the processes that mpirun or srun started:
// each keeps its band of rows, and the results are the single run's.
// A band and what the run needs of the whole terrain around it.
struct KeptBand {
    // Holds the rows from keptBegin to keptEnd of this process, its own rows and the halo around
    // them.
    std::unique_ptr<TerrainGrid> kept;
    std::unique_ptr<TerrainGrid> outline; // the whole terrain without its cells (terrainOutline)
    BoundaryConditions conditions; // as they apply to the kept rows
    // The size of the whole terrain, not of the band; runShared sets both before the band is read,
    // and readBand relies on them to cut the boundaries.
    int width = 0;
    int height = 0;
};

// Whether each process can read its own rows of the terrain file alone: an
// elevation raster, with no starting depths to read whole.
bool readsByBands(const BatchOptions& o)
{
    // A test terrain is generated whole and a raster of starting depths is compared with the whole
    // grid, so both cases go through cutBand.
    if (!o.test.isEmpty() || !o.startDepth.isEmpty())
        return false;
    double x = 0.0, y = 0.0;
    return elevationCellSize(o.terrain, x, y);
}

// Reads the kept rows of the terrain only, and the boundaries on its outline.
// Returns the exit status of a run that cannot go on, or -1.
int readBand(const BatchOptions& o, BandShare& share, KeptBand& band)
{
    Communicator& processes = share.processes;
    const int me = processes.rank();
    const RowBands& bands = share.bands;
    // The default can be 1 without looking at the file, because readsByBands lets only elevation
    // rasters come here; it is the value prepareTerrain would choose for them.
    const float z = parseVerticalResolution(o.z.isEmpty() ? QStringLiteral("1") : o.z);
    RasterRows rows = readRasterRows(o.terrain.toStdString(), z, bands.keptBegin(me), bands.keptEnd(me));
    if (!rows.grid)
        failShared(processes, QStringLiteral("%1 : lignes %2 à %3 illisibles : %4")
                                  .arg(o.terrain)
                                  .arg(bands.height() - bands.ownEnd(me))
                                  .arg(bands.height() - bands.ownBegin(me) - 1)
                                  .arg(QString::fromStdString(rows.error)));
    band.kept = std::move(rows.grid);
    // The rows must be completed with the other processes before the outline is made from them. A
    // refusal is returned by each process that receives it, and only process 0 prints it.
    const std::string refused = finishBandRows(share, *band.kept);
    if (!refused.empty()) {
        if (me == 0)
            printError(QStringLiteral("%1 : %2").arg(o.terrain, QString::fromStdString(refused)));
        return 1;
    }
    band.outline = terrainOutline(share, *band.kept);
    TerrainGrid* outline = band.outline.get();
    double x = 1.0, y = 1.0;
    if (!parseCellSize(o.xy.toStdString(), x, y))
        x = y = 1.0;
    // The cell size is set on the outline of the whole terrain and then copied, so the bands carry
    // the same size rather than one worked out from their own rows.
    assignCellSize(*outline, x, y);
    band.kept->cellSizeX = outline->cellSizeX;
    band.kept->cellSizeY = outline->cellSizeY;
    band.kept->cellSizeFromDegrees = outline->cellSizeFromDegrees;
    // Only --start-level can matter here, since readsByBands excludes a raster of depths. A level
    // is applied cell by cell, so the halo rows get the same water as in the band that owns them.
    if (!applyStartState(o, *band.kept))
        failShared(processes, QStringLiteral("départ illisible"));
    BoundaryConditions conditions;
    if (!readSharedBoundaries(o, *outline, conditions, me))
        return 1;
    // Uses the conditions of the whole terrain, so it comes before they are reduced to the kept
    // rows on the next line.
    share.countStretchCells(*band.kept, conditions);
    band.conditions = keptBoundaries(conditions, band.width, band.height, bands.keptBegin(me), bands.keptEnd(me));
    return -1;
}

// Reads the whole terrain as a single run does and keeps the band's rows.
int cutBand(const BatchOptions& o, std::unique_ptr<TerrainGrid> whole, const BandShare& share,
            KeptBand& band)
{
    // The whole grid was passed by value and is destroyed on return, so after this function the
    // process holds only its band and the outline.
    const int me = share.processes.rank();
    // Applied before the cut, because the depth raster must match the whole grid and because the
    // kept rows, halo included, then carry their water along.
    if (!applyStartState(o, *whole))
        failShared(share.processes, QStringLiteral("départ illisible"));
    BoundaryConditions conditions;
    if (!readSharedBoundaries(o, *whole, conditions, me))
        return 1;
    const int begin = share.bands.keptBegin(me), end = share.bands.keptEnd(me);
    band.kept = keptRows(*whole, begin, end);
    share.countStretchCells(*band.kept, conditions);
    band.conditions = keptBoundaries(conditions, whole->width, whole->height, begin, end);
    band.outline = terrainOutline(share, *band.kept);
    return -1;
}

// Runs one process's part of a shared run: finds the size of the terrain, checks that it can be
// shared, gets the band and runs it. Every process goes through the same steps, and those that
// concern the whole run are printed by process 0 alone.
int runShared(const BatchOptions& o, Communicator& processes)
{
    const int me = processes.rank();
    KeptBand band;
    const bool byBands = readsByBands(o);
    std::unique_ptr<TerrainGrid> whole;
    // The size is needed before the rows can be divided. A raster that can be read by bands is
    // only probed for it; otherwise each process prepares the whole terrain first and cuts it
    // afterwards.
    if (byBands) {
        const RasterProbe probe = probeRaster(o.terrain.toStdString());
        band.width = probe.width;
        band.height = probe.height;
    } else {
        whole = prepareTerrain(o);
        if (!whole)
            failShared(processes, QStringLiteral("terrain illisible"));
        band.width = whole->width;
        band.height = whole->height;
    }
    // Each process reaches the same answer from the same options and size, so all return 2
    // together and none has to be aborted.
    const QString refused = cannotShare(o, band.height, processes.size());
    if (!refused.isEmpty()) {
        if (me == 0)
            printError(refused);
        return 2;
    }
    BandShare share(processes, RowBands(band.height, processes.size(), haloRows(o.model)));
    // Both functions return -1 on success and an exit status otherwise, which is why 0 and above
    // stop the run. The terrain is moved only when cutBand is the one called.
    const int failed = byBands ? readBand(o, share, band) : cutBand(o, std::move(whole), share, band);
    if (failed >= 0)
        return failed;
    const int width = band.width;
    const RowBands& bands = share.bands;
    TerrainGrid& kept = *band.kept;
    // Done on the finished band and before the run, which receives the counts through share.
    share.countDataCells(kept);

    std::unique_ptr<Progress> progress;
    RunCallbacks callbacks;
    // Every process stops after the same step.
    callbacks.stop = [&] { return processes.largest(interrupted != 0 ? 1.0 : 0.0) > 0.0; };
    callbacks.progress = [&](int done, int total) {
        // The callback is set in every process but only process 0 draws, or the bars would be
        // mixed on one output. The unit can be seconds alone, since propagation runs are not
        // shared.
        if (me != 0)
            return;
        if (!progress)
            progress = std::make_unique<Progress>(total, "seconde", o.duration / total);
        progress->show(done);
    };
    const RunOptions options = runOptions(o);
    // Set in every process, unlike the printing, because the report of a shared run is written
    // from all the bands.
    if (o.pictures)
        callbacks.finished = [&](const RunResults& results) {
            return writeSharedStudyReport(options, results, studyInputs(o), share);
        };
    const RunReport report = runSimulationBand(options, kept, share, band.conditions, *band.outline, callbacks);
    if (progress)
        progress->end();
    // Tested before the other failures: here the processes already agree on what went wrong, so
    // one message from process 0 is enough.
    if (!report.status && report.sharedFailure) {
        // Every process holds the inputs' failure; process 0 tells it, naming
        // the process that met it when the others did not.
        if (me == 0)
            printError(report.failedProcess < 0
                           ? runMessage(report.status)
                           : QStringLiteral("processus %1 : %2").arg(report.failedProcess).arg(runMessage(report.status)));
        return report.status.code() == Status::Code::Usage ? 2 : 1;
    }
    if (!report.status) {
        // Process 0 tells what every process met; another one only an input
        // that it alone could not read.
        const Status::Code code = report.status.code();
        const bool own = !report.status.subject().empty()
            && (code == Status::Code::Unreadable || code == Status::Code::Invalid);
        if (me == 0 && !report.status.subject().empty())
            printError(runMessage(report.status));
        else if (own)
            printError(QStringLiteral("processus %1 : %2").arg(me).arg(runMessage(report.status)));
        return 1;
    }
    if (me == 0) {
        // bands.height() is the height of the whole terrain, so the rate counts the cells of the
        // run and not those of this band.
        const double cells = double(width) * double(bands.height()) * report.steps;
        std::printf("morvadan: %d pas de temps en %.3f s, %.4g cellules/s, erreur de bilan %.3g m³\n",
                    report.steps, report.seconds, report.seconds > 0.0 ? cells / report.seconds : 0.0,
                    report.balanceError);
        std::printf("morvadan: %.6g s simulées, %.4g fois le temps réel, %d processus\n", report.simulated,
                    report.seconds > 0.0 ? report.simulated / report.seconds : 0.0, processes.size());
        std::fflush(stdout);
    }
    return report.stopped ? 128 + int(interrupted) : 0;
}

} // namespace

// Sets the number of threads, then chooses between a shared run and a single one. Both paths
// install the interruption handlers for the time of the run and put the former ones back, so that
// a caller's own handling of Ctrl+C is not lost.
int runBatch(const BatchOptions& o)
{
    // Zero means that --threads was not given, and OpenMP keeps its own default. The call must
    // come before the first parallel region that should follow it.
    if (o.threads > 0)
        omp_set_num_threads(o.threads);
    Communicator& processes = runProcesses();
    if (processes.size() > 1) {
        // Cleared before the handlers are installed: a signal left from an earlier run would stop
        // this one at once, and clearing it afterwards could lose a new one.
        interrupted = 0;
        auto previous = std::signal(SIGINT, onInterrupt);
        auto previousTerm = std::signal(SIGTERM, onInterrupt);
        const int status = runShared(o, processes);
        std::signal(SIGINT, previous);
        std::signal(SIGTERM, previousTerm);
        return status;
    }
    // A single run prepares its terrain before installing the handlers, so Ctrl+C during a long
    // read still acts as it did before the call. The flag is only looked at between steps and
    // would not interrupt the reading.
    std::unique_ptr<TerrainGrid> grid = prepareTerrain(o);
    if (!grid || !applyStartState(o, *grid))
        return 1;
    interrupted = 0;
    auto previous = std::signal(SIGINT, onInterrupt);
    auto previousTerm = std::signal(SIGTERM, onInterrupt);
    const int status = run(o, *grid);
    std::signal(SIGINT, previous);
    std::signal(SIGTERM, previousTerm);
    return status;
}

// The entry point of batch mode, returning the exit status: 0 for success, help or version, 2 for
// a usage error, 1 for a failed run and 128 plus the signal for an interrupted one.
int batchMain(const QStringList& arguments)
{
    BatchOptions options;
    QString error;
    QString text;
    switch (parseBatchOptions(arguments, options, error, text)) {
    case BatchParse::Help:
    case BatchParse::Version:
        // Help and version are what the user asked for, so they go to stdout with status 0, while
        // a usage error goes to stderr.
        std::printf("%s\n", text.toLocal8Bit().constData());
        return 0;
    case BatchParse::UsageError:
        printError(error);
        return 2;
    case BatchParse::Run:
        break;
    }
    // Past a file-size limit a write fails with a message, rather than the
    // signal killing the program with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // The memory checks made before a run are estimates, so an allocation can still fail later.
    // This turns that failure into a message and a status instead of an abrupt end.
    try {
        return runBatch(options);
    } catch (const std::bad_alloc&) {
        printError(QStringLiteral("mémoire insuffisante pour ce calcul (la limite du processus "
                                  "ou de la machine est atteinte)"));
        return 1;
    }
}
