// Fuzz target: the batch mode's command line. The input is the argument
// vector after the program's name, split at NUL bytes. The parse must end
// in a usage error of one non-empty line, in help or version text, or in
// options that all lie within the ranges the help gives. Any crash,
// sanitizer report or broken invariant is a fault.

#include "fuzzsupport.h"

#include "app/batchrun.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cmath>
#include <set>
#include <string>

using fuzz::require;

namespace {

QStringList argumentsOf(const std::uint8_t* data, std::size_t size)
{
    QStringList arguments{QStringLiteral("morvadan")};
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            arguments << QString::fromUtf8(reinterpret_cast<const char*>(data) + start,
                                           qsizetype(i - start));
            start = i + 1;
        }
    }
    return arguments;
}

// One line even when an argument holds a line break: the message is
// printed after the program's name, and a second line would read as output.
bool oneLine(const QString& error)
{
    return !error.contains(QLatin1Char('\n')) && !error.contains(QLatin1Char('\r'));
}

bool within(int value, int low, int high)
{
    return value >= low && value <= high;
}

// The options of a physical run that came with the extended command line:
// each within its range, and the ones that exclude each other never together.
void checkStudy(const BatchOptions& o)
{
    require(o.theta >= 0.0 && o.theta <= 1.0);
    require(o.depthThreshold >= 1e-6 && o.depthThreshold <= 1.0);
    require(o.maxStep > 0.0 && o.maxStep <= 3600.0);
    require(o.model == FlowKind::Inertial
            || (o.friction == InertialSettings::Friction::Face && o.theta == InertialSettings().theta));
    require(o.outputTimes.size() <= 100000);
    for (double t : o.outputTimes)
        require(t > 0.0 && t <= o.duration);
    require(o.gaugeEvery > 0.0 && std::isfinite(o.gaugeEvery) && o.duration / o.gaugeEvery <= 1e7);
    require(!o.gauges.isEmpty() || o.gaugeEvery == 60.0);
    require(o.untilSteady >= 0.0 && std::isfinite(o.untilSteady));
    require(o.debrisFactor >= 0.0 && std::isfinite(o.debrisFactor));
    require(o.rainGrids.isEmpty() || (o.rainSeries.isEmpty() && o.rainMmPerHour == 0.0));
    require(o.rainVariable.isEmpty() || !o.rainGrids.isEmpty());
    require(o.landcover.isEmpty() == o.landcoverTable.isEmpty());
    require(o.landcover.isEmpty()
            || (o.infiltration.kind == InfiltrationMethod::Kind::None && o.manningRaster.isEmpty()));
    require(o.snapshots && o.hazard && o.wetDuration);
}

// A propagation run reads none of the physical models' options.
void checkPropagation(const BatchOptions& o)
{
    require(!o.netCdf && o.duration == -1.0 && o.outputEvery == 0.0 && o.outputTimes.isEmpty());
    require(o.boundaries.isEmpty() && o.rainGrids.isEmpty() && o.landcover.isEmpty());
    require(o.gauges.isEmpty() && o.manningRaster.isEmpty() && !o.pictures && o.untilSteady == 0.0);
    require(o.infiltration.kind == InfiltrationMethod::Kind::None);
}

void checkRun(const BatchOptions& o)
{
    const int most = 1 << 30;
    require(o.terrain.isEmpty() != o.test.isEmpty());
    require(o.test.isEmpty() || o.test == QLatin1String("sine") || o.test == QLatin1String("random"));
    if (o.model != FlowKind::Propagation) {
        // Time, not iterations, bounds a run of a physical model.
        require(o.iterations == -1 && o.every == 0);
        require(o.duration > 0.0 && o.duration <= 1e9);
        require(o.manning > 0.0 && std::isfinite(o.manning));
        require(o.outputEvery >= 0.0 && std::isfinite(o.outputEvery));
        require(o.arrivalDepth > 0.0 && std::isfinite(o.arrivalDepth));
        require(std::isfinite(o.rainMmPerHour));
        require(o.order == 1 || o.order == 2);
        require(o.cfl < 0.0 || (o.cfl > 0.0 && o.cfl <= 0.9));
        require(o.rainSeries.isEmpty() || o.rainMmPerHour == 0.0);
        require(o.outputEvery == 0.0 || o.duration / o.outputEvery <= 100000.0);
        checkStudy(o);
    } else {
        checkPropagation(o);
        require(o.rainSeries.isEmpty());
        require(within(o.iterations, 0, most));
        require(o.every == 0 || o.iterations / o.every <= 100000);
    }
    require(within(o.rain, -200, 200));
    require(within(o.rate, 0, 100));
    require(o.threads == 0 || within(o.threads, 1, 4096));
    require(o.every == 0 || within(o.every, 1, most));
    require(within(o.size, 1, 100000));
    require(!o.output.isEmpty());
    require(std::isfinite(o.startLevel));
    require(!o.startAtLevel || o.startDepth.isEmpty());
    require(o.format == RasterFormat::GeoTiff || o.format == RasterFormat::AsciiGrid);
    require(o.checkpointEvery >= 0.0 && std::isfinite(o.checkpointEvery));
    // Every option a checkpoint records, once, whether given or not.
    std::set<std::string> names;
    for (const auto& [name, value] : o.arguments) {
        require(name.size() > 2 && name.compare(0, 2, "--") == 0 && name != "--threads" && name != "--resume");
        require(names.insert(name).second);
    }
    require(!names.empty());
}

} // namespace

// The parser names the program and its version as the program itself does.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "morvadan";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("morvadan"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList arguments = argumentsOf(data, size);
    BatchOptions options;
    QString error;
    QString text;
    switch (parseBatchOptions(arguments, options, error, text)) {
    case BatchParse::UsageError:
        require(!error.trimmed().isEmpty() && oneLine(error));
        break;
    case BatchParse::Help:
        require(text.contains(QLatin1String("--iterations")));
        break;
    case BatchParse::Version:
        require(text.startsWith(QLatin1String("morvadan ")));
        break;
    case BatchParse::Run:
        require(error.isEmpty());
        checkRun(options);
        break;
    }
    return 0;
}
