#ifndef THREADCOUNT_H
#define THREADCOUNT_H

#include <omp.h>

// Sets OpenMP's thread count for the lifetime of the object, then puts
// back the count it found.
class ThreadCount
{
public:
    explicit ThreadCount(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }

    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int saved;
};

#endif
