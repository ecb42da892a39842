// Runs a long batch run by iterations on a small terrain and reports its
// peak memory, to show that the budget's rows go to budget.csv rather than
// piling up: the peak should not grow with the iterations.
//   morvadan-run-memory ITERATIONS [SIZE] [--keep]
// (--keep: a run that takes checkpoints, none of them due, which keeps its
// whole history in memory as a checkpoint needs it: the figure to compare.)

#include "run/simulationrun.h"
#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <QTemporaryDir>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in kB (VmHWM: the peak resident size).
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size() + 1));
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: morvadan-run-memory ITERATIONS [SIZE] [--keep]\n");
        return 2;
    }
    const int iterations = std::atoi(argv[1]);
    const int size = argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : 16;
    const bool keep = std::strcmp(argv[argc - 1], "--keep") == 0;
    QTemporaryDir dir;
    TerrainGrid grid(size, size, 0.0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            grid.altitude[std::size_t(x + y * size)] = double((x * 7 + y * 3) % 11);
    RunOptions o;
    o.model.kind = FlowKind::Propagation;
    o.rain = 50.0;
    o.iterations = iterations;
    o.output = dir.path().toStdString();
    o.format = RasterFormat::AsciiGrid;
    o.checkpointEvery = keep ? 1e12 : 0.0;
    const long before = statusKb("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    const RunReport report = runSimulation(o, grid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.status) {
        std::fprintf(stderr, "run failed: %s %s\n", report.status.subject().c_str(),
                     report.status.reason().c_str());
        return 1;
    }
    std::ifstream budget(dir.filePath("budget.csv").toStdString(), std::ios::ate | std::ios::binary);
    std::printf("%d iterations on %d x %d%s: peak %ld kB (%ld kB before the run), "
                "budget.csv %lld bytes, the whole run %.1f s\n",
                report.steps, size, size, keep ? ", history kept" : "", statusKb("VmHWM:"), before,
                static_cast<long long>(budget.tellg()), seconds);
    return 0;
}
