#include "app/steppingthread.h"

#include <omp.h>

#include <utility>

SteppingThread::SteppingThread() : thread([this] { run(); }) {}

SteppingThread::~SteppingThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
        stopAsked = true;
        until = std::chrono::steady_clock::time_point::min();
    }
    changed.notify_all();
    thread.join();
}

void SteppingThread::start(std::function<bool()> f, int threadCount)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        step = std::move(f);
        threads = threadCount;
        started = std::chrono::steady_clock::now();
        stopAsked = false;
        failure = nullptr;
        busy = true;
    }
    changed.notify_all();
}

void SteppingThread::finish(int minimumMilliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    until = started + std::chrono::milliseconds(minimumMilliseconds);
    stopAsked = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !busy; });
    step = nullptr;
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
}

// The stop is looked at between steps only: a step once begun runs to its
// end, so the state is always one that the model left after a whole step.
void SteppingThread::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return busy || quitting; });
        if (quitting)
            return;
        // OpenMP's thread count is each thread's own setting.
        if (omp_get_max_threads() != threads)
            omp_set_num_threads(threads);
        bool more = true;
        while (more && !(stopAsked && std::chrono::steady_clock::now() >= until)) {
            lock.unlock();
            try {
                more = step();
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                break;
            }
            lock.lock();
        }
        busy = false;
        changed.notify_all();
    }
}
