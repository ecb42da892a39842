/*
 * Carries out the communicator's operations over MPI. Byte transfers are cut into pieces that an
 * int can count, and the piece number serves as the tag of point-to-point messages. Both sides
 * must therefore give the same length, or their pieces do not pair up. The broadcast and the three
 * reductions are collective: every process has to call them, in the same order, or the others
 * wait.
 */
#include "parallel/mpicommunicator.h"

#include <mpi.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Messages go in pieces an int counts, however long a row block is.
const std::size_t largestPiece = std::size_t(INT_MAX / 2);

// Rounds up: 2,500,000,000 bytes make 3 pieces. Zero bytes make none, so an empty transfer sends
// no message at all.
int pieces(std::size_t bytes)
{
    return int((bytes + largestPiece - 1) / largestPiece);
}

// Size of piece k, for k below pieces(bytes): full pieces, then the rest. Of 2,500,000,000 bytes,
// pieces 0 and 1 take 1,073,741,823 each and piece 2 takes 352,516,354.
int pieceBytes(std::size_t bytes, int k)
{
    const std::size_t left = bytes - std::size_t(k) * largestPiece;
    return int(left < largestPiece ? left : largestPiece);
}

} // namespace

bool MpiCommunicator::launched()
{
    // Only the presence of one of these variables counts, not its value, so this can be asked
    // before MPI is set up.
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(name))
            return true;
    return false;
}

MpiCommunicator::MpiCommunicator()
{
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &me);
    MPI_Comm_size(MPI_COMM_WORLD, &count);
}

MpiCommunicator::~MpiCommunicator()
{
    int finalized = 0;
    // MPI may be finalized only once, so a closure made elsewhere is respected.
    MPI_Finalized(&finalized);
    if (!finalized)
        MPI_Finalize();
}

void MpiCommunicator::exchange(const std::vector<Transfer>& sends,
                               const std::vector<Transfer>& receives)
{
    // Nothing blocks before the wait at the end, so neighbours can trade both ways without each
    // waiting for the other. Several transfers with one peer share tags and pair up in list order,
    // which must agree on both sides. The buffers must stay alive and untouched until the wait
    // returns.
    std::vector<MPI_Request> requests;
    for (const Transfer& t : receives)
        for (int k = 0; k < pieces(t.bytes); ++k) {
            requests.emplace_back();
            MPI_Irecv(static_cast<char*>(t.data) + std::size_t(k) * largestPiece, pieceBytes(t.bytes, k),
                      MPI_BYTE, t.peer, k, MPI_COMM_WORLD, &requests.back());
        }
    for (const Transfer& t : sends)
        for (int k = 0; k < pieces(t.bytes); ++k) {
            requests.emplace_back();
            MPI_Isend(static_cast<char*>(t.data) + std::size_t(k) * largestPiece, pieceBytes(t.bytes, k),
                      MPI_BYTE, t.peer, k, MPI_COMM_WORLD, &requests.back());
        }
    MPI_Waitall(int(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

void MpiCommunicator::send(int peer, const void* data, std::size_t bytes)
{
    // MPI_Send may block until the peer receives, so two processes must not both send to each
    // other first.
    for (int k = 0; k < pieces(bytes); ++k)
        MPI_Send(static_cast<const char*>(data) + std::size_t(k) * largestPiece, pieceBytes(bytes, k),
                 MPI_BYTE, peer, k, MPI_COMM_WORLD);
}

void MpiCommunicator::receive(int peer, void* data, std::size_t bytes)
{
    for (int k = 0; k < pieces(bytes); ++k)
        MPI_Recv(static_cast<char*>(data) + std::size_t(k) * largestPiece, pieceBytes(bytes, k),
                 MPI_BYTE, peer, k, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

void MpiCommunicator::broadcast(void* data, std::size_t bytes, int root)
{
    for (int k = 0; k < pieces(bytes); ++k)
        MPI_Bcast(static_cast<char*>(data) + std::size_t(k) * largestPiece, pieceBytes(bytes, k),
                  MPI_BYTE, root, MPI_COMM_WORLD);
}

double MpiCommunicator::largest(double value)
{
    // A separate result is needed: MPI does not allow the same buffer for input and output here.
    double result = value;
    MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return result;
}

double MpiCommunicator::smallest(double value)
{
    double result = value;
    MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    return result;
}

long long MpiCommunicator::total(long long value)
{
    long long result = value;
    MPI_Allreduce(&value, &result, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    return result;
}

void MpiCommunicator::abort(int status)
{
    // Flushed by hand because neither MPI_Abort nor _Exit promises to write out buffered text.
    std::fflush(stdout);
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, status);
    // Keeps the promise of not returning, and skips static destructors, which would finalize MPI.
    std::_Exit(status);
}

std::string MpiCommunicator::library()
{
    char version[MPI_MAX_LIBRARY_VERSION_STRING];
    int length = 0;
    MPI_Get_library_version(version, &length);
    std::string text(version, std::size_t(length));
    // "Open MPI v4.1.4, package: ...": the name and version only.
    const std::size_t comma = text.find(',');
    // Text without a comma is kept whole, less the line ends and spaces that the loop below trims.
    if (comma != std::string::npos)
        text.resize(comma);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}
