/*
 * Chooses, on first use, the one communicator that the whole program shares, and tells whether MPI
 * was built in.
 */
#include "parallel/communicator.h"
#include "parallel/serialcommunicator.h"

#ifdef MORVADAN_MPI
#include "parallel/mpicommunicator.h"
#endif

Communicator& runProcesses()
{
    // Closed at exit, after every run.
    static std::unique_ptr<Communicator> processes;
    if (!processes) {
#ifdef MORVADAN_MPI
        if (MpiCommunicator::launched())
            processes = std::make_unique<MpiCommunicator>();
#endif
        // Reached with processes still null when MPI is not built in or no launcher started the
        // process.
        if (!processes)
            processes = std::make_unique<SerialCommunicator>();
    }
    return *processes;
}

bool builtWithMpi()
{
#ifdef MORVADAN_MPI
    return true;
#else
    return false;
#endif
}

std::string mpiLibrary()
{
#ifdef MORVADAN_MPI
    return MpiCommunicator::library();
#else
    return {};
#endif
}
