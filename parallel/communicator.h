#ifndef COMMUNICATOR_H
#define COMMUNICATOR_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The processes that share one run, numbered from 0: how they trade rows
// and figures. One process alone when the program was built without MPI or
// was not started by mpirun or srun; nothing outside this folder knows
// which. Every call but abort() is collective over the processes it names,
// and is made from the main thread only.
class Communicator
{
public:
    virtual ~Communicator() = default;

    virtual int rank() const = 0;
    virtual int size() const = 0;

    // A buffer to another process (a send) or from one (a receive).
    struct Transfer {
        int peer;
        void* data;
        std::size_t bytes;
    };
    // Posts every receive and send without waiting, then waits for them all.
    virtual void exchange(const std::vector<Transfer>& sends,
                          const std::vector<Transfer>& receives) = 0;
    virtual void send(int peer, const void* data, std::size_t bytes) = 0;
    virtual void receive(int peer, void* data, std::size_t bytes) = 0;
    virtual void broadcast(void* data, std::size_t bytes, int root) = 0;

    // The largest, smallest and sum of every process's value.
    virtual double largest(double value) = 0;
    virtual double smallest(double value) = 0;
    virtual long long total(long long value) = 0;

    // Ends every process of the run with this exit status, at once; the
    // caller has said why.
    [[noreturn]] virtual void abort(int status) = 0;
};

// The processes of this run, set up on the first call: MPI's when built with
// it and started under mpirun or srun, else this process alone.
Communicator& runProcesses();

// Whether the program was built with MPI, and then which one ("Open MPI v4.1.4").
bool builtWithMpi();
std::string mpiLibrary();

#endif
