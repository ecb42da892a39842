#ifndef STEPPINGTHREAD_H
#define STEPPINGTHREAD_H

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own on which a model steps while the window draws, so
// that a run "as fast as possible" goes on through the paint rather than
// only between paints. One run at a time: start() hands the thread a step
// function, finish() waits for it to stop. Between the two, what the step
// function touches belongs to the thread, and the caller must not touch it.
class SteppingThread
{
public:
    SteppingThread();
    ~SteppingThread();

    SteppingThread(const SteppingThread&) = delete;
    SteppingThread& operator=(const SteppingThread&) = delete;

    // Calls step() on the thread, with `threads` OpenMP threads, again and
    // again until it returns false or finish() stops it.
    void start(std::function<bool()> step, int threads);

    // Lets the steps go on until at least `minimumMilliseconds` after
    // start(), then waits for the step under way to end. Throws again what a
    // step threw.
    void finish(int minimumMilliseconds);

private:
    void run();

    std::mutex mutex;
    std::condition_variable changed;
    std::function<bool()> step;
    int threads = 1;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point until;
    bool busy = false;
    bool stopAsked = false;
    bool quitting = false;
    std::exception_ptr failure;
    std::thread thread;
};

#endif
