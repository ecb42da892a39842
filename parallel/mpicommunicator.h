#ifndef MPICOMMUNICATOR_H
#define MPICOMMUNICATOR_H

#include "parallel/communicator.h"

// The processes that mpirun or srun started, over MPI_COMM_WORLD. MPI is
// set up by the constructor (its calls come from the main thread only) and
// closed by the destructor. A process that dies makes the others' next
// call fail, and MPI's default error handler then ends them all.
class MpiCommunicator : public Communicator
{
public:
    MpiCommunicator();
    ~MpiCommunicator() override;

    int rank() const override { return me; }
    int size() const override { return count; }
    void exchange(const std::vector<Transfer>& sends, const std::vector<Transfer>& receives) override;
    void send(int peer, const void* data, std::size_t bytes) override;
    void receive(int peer, void* data, std::size_t bytes) override;
    void broadcast(void* data, std::size_t bytes, int root) override;
    double largest(double value) override;
    double smallest(double value) override;
    long long total(long long value) override;
    [[noreturn]] void abort(int status) override;

    // Whether this process was started by mpirun or srun.
    static bool launched();
    // The library's name and version ("Open MPI v4.1.4").
    static std::string library();

private:
    int me = 0;
    int count = 1;
};

#endif
