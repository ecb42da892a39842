// A batch run shared among MPI processes against the same run in one: 2048²
// random landscape, local inertial model under rain, N processes with T
// threads each (Args {N, T}). Each case starts the program under mpirun and
// takes the seconds of its steps from its summary line, so reading the
// terrain and writing the results are left out.
//   morvadan-bench-shared [--benchmark_filter=...]
// MORVADAN_BENCH_SIZE and MORVADAN_BENCH_DURATION change the side and the
// simulated seconds.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

int side()
{
    const char* size = std::getenv("MORVADAN_BENCH_SIZE");
    return size ? std::atoi(size) : 2048;
}

QString duration()
{
    const char* seconds = std::getenv("MORVADAN_BENCH_DURATION");
    return seconds ? QString::fromLatin1(seconds) : QStringLiteral("120");
}

// The seconds of the run's steps, or a negative number when it failed.
double stepSeconds(int processes, int threads)
{
    QTemporaryDir folder;
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMPI_ALLOW_RUN_AS_ROOT"), QStringLiteral("1"));
    env.insert(QStringLiteral("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"), QStringLiteral("1"));
    run.setProcessEnvironment(env);
    const QStringList arguments = {QStringLiteral("--oversubscribe"), QStringLiteral("--bind-to"),
                                   QStringLiteral("none"), QStringLiteral("-np"), QString::number(processes),
                                   QStringLiteral(MORVADAN_PROGRAM), QStringLiteral("--batch"),
                                   QStringLiteral("--test"), QStringLiteral("random"),
                                   QStringLiteral("--seed"), QStringLiteral("1"),
                                   QStringLiteral("--size"), QString::number(side()),
                                   QStringLiteral("--model"), QStringLiteral("inertial"),
                                   QStringLiteral("--rain"), QStringLiteral("50"),
                                   QStringLiteral("--duration"), duration(),
                                   QStringLiteral("--threads"), QString::number(threads),
                                   QStringLiteral("--output"), folder.path()};
    run.start(QStringLiteral(MORVADAN_MPIEXEC), arguments);
    if (!run.waitForFinished(-1) || run.exitCode() != 0)
        return -1.0;
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(\\d+) pas de temps en ([0-9.]+) s")).match(out);
    return m.hasMatch() ? m.captured(2).toDouble() : -1.0;
}

void BM_SharedInertial(benchmark::State& state)
{
    const int processes = int(state.range(0)), threads = int(state.range(1));
    for (auto _ : state) {
        const double seconds = stepSeconds(processes, threads);
        if (seconds < 0.0) {
            state.SkipWithError("the run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["processes"] = processes;
    state.counters["threads"] = threads;
}
BENCHMARK(BM_SharedInertial)
    ->ArgNames({"np", "threads"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({1, 2})
    ->Args({2, 2})
    ->Args({1, 4})
    ->Args({4, 2})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
