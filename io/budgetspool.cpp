/*
 * Keeps fixed-size encoded rows in two stretches: the first ones in a nameless temporary file, up
 * to the count in written, and the later ones in the string pending. New rows are encoded at the
 * end of pending, which moves to the file once it holds a block. Reads and rewrites split their
 * range at written and serve each part from its own side. Reads from the file go through one
 * cached block, which a rewrite drops.
 */
#include "io/budgetspool.h"

#include "simulation/simulationdriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

void encode(const BudgetRecord& r, char* bytes)
{
    const std::int64_t iteration = r.iteration;
    // This order is the layout of a row in the file, and decode must take the figures back in the
    // same one.
    const double figures[8] = {r.rain,         r.evaporation, r.outflow, r.stored, r.balanceError,
                               r.time,         r.inflow,      r.infiltration};
    std::memcpy(bytes, &iteration, 8);
    std::memcpy(bytes + 8, figures, sizeof figures);
}

BudgetRecord decode(const char* bytes)
{
    std::int64_t iteration = 0;
    double f[8];
    std::memcpy(&iteration, bytes, 8);
    std::memcpy(f, bytes + 8, sizeof f);
    // The braces fill BudgetRecord by position, so its fields must stay declared in the order that
    // encode names them.
    return {int(iteration), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

// A file of this process alone in folder, without a name.
int openNameless(std::string folder)
{
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    std::string name = folder + "/.morvadan-budget-XXXXXX";
    // mkostemp puts the chosen name over the X's in place, so name is then the file to unlink. The
    // open descriptor keeps the data until it is closed.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

bool pwriteWhole(int fd, const char* data, std::size_t size, off_t at)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, at + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too: retrying without progress could loop for
        // ever.
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool preadWhole(int fd, char* data, std::size_t size, off_t at)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pread(fd, data + done, size - done, at + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Here 0 is the end of the file: fewer bytes are there than were asked for.
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

BudgetSpool::BudgetSpool(const std::string& folder) : fd(openNameless(folder))
{
}

BudgetSpool::~BudgetSpool()
{
    if (fd >= 0)
        close(fd);
}

void BudgetSpool::add(const BudgetRecord& record)
{
    const std::size_t at = pending.size();
    pending.resize(at + rowBytes);
    encode(record, pending.data() + at);
    // Not an equality, since pending can stand past a block when there is no file or a write has
    // failed.
    if (pending.size() >= blockRows * rowBytes)
        flush();
}

// A failed write keeps the rows waiting and is tried again a block later:
// the file's rows stay those before them.
void BudgetSpool::flush()
{
    if (fd < 0 || pending.empty())
        return;
    if (!pwriteWhole(fd, pending.data(), pending.size(), off_t(written * rowBytes)))
        return;
    // Counted only once all the bytes are in: after a partial write, the next try starts at the
    // same offset and covers it.
    written += pending.size() / rowBytes;
    pending.clear();
    // A block of memory stays between blocks rather than coming back each time.
    pending.reserve(blockRows * rowBytes);
}

void BudgetSpool::clear()
{
    written = 0;
    pending.clear();
    pending.shrink_to_fit();
    cache.clear();
    cache.shrink_to_fit();
    cacheFirst = 0;
    // The descriptor stays open, and with written at 0 the next rows go to the start of the same
    // file.
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        // Rows past the new ones would only be written over: no harm.
    }
}

bool BudgetSpool::readWritten(std::size_t first, std::size_t count, char* bytes) const
{
    while (count > 0) {
        if (cache.empty() || first < cacheFirst || first >= cacheFirst + cache.size() / rowBytes) {
            // Blocks start at multiples of blockRows. With 8192 rows written, row 5000 loads rows
            // 4096 to 8191; its offset is then 904, and up to 3192 rows can be copied before the
            // next block is needed.
            const std::size_t block = first / blockRows * blockRows;
            const std::size_t rows = std::min(blockRows, written - block);
            cache.resize(rows * rowBytes);
            if (!preadWhole(fd, cache.data(), cache.size(), off_t(block * rowBytes))) {
                // The buffer may be half filled; left empty, it makes the next call read again.
                cache.clear();
                return false;
            }
            cacheFirst = block;
        }
        const std::size_t offset = first - cacheFirst;
        const std::size_t n = std::min(count, cache.size() / rowBytes - offset);
        std::memcpy(bytes, cache.data() + offset * rowBytes, n * rowBytes);
        bytes += n * rowBytes;
        first += n;
        count -= n;
    }
    return true;
}

bool BudgetSpool::read(std::size_t first, std::size_t count, BudgetRecord* rows) const
{
    // Subtracting from size() rather than adding first and count keeps a huge count from wrapping
    // round and passing.
    if (first > size() || count > size() - first)
        return false;
    std::string bytes(count * rowBytes, '\0');
    // With 4096 rows written, a read of 10 rows from 4090 takes 6 from the file and 4 from the
    // start of pending.
    const std::size_t fromFile = first < written ? std::min(count, written - first) : 0;
    if (fromFile > 0 && !readWritten(first, fromFile, bytes.data()))
        return false;
    const std::size_t waiting = count - fromFile;
    if (waiting > 0)
        std::memcpy(bytes.data() + fromFile * rowBytes,
                    pending.data() + (first + fromFile - written) * rowBytes, waiting * rowBytes);
    for (std::size_t k = 0; k < count; ++k)
        rows[k] = decode(bytes.data() + k * rowBytes);
    return true;
}

bool BudgetSpool::rewrite(std::size_t first, std::size_t count, const BudgetRecord* rows)
{
    if (first > size() || count > size() - first)
        return false;
    std::string bytes(count * rowBytes, '\0');
    for (std::size_t k = 0; k < count; ++k)
        encode(rows[k], bytes.data() + k * rowBytes);
    const std::size_t toFile = first < written ? std::min(count, written - first) : 0;
    // The file's part goes first, so that a failure here leaves the waiting rows untouched.
    if (toFile > 0 && !pwriteWhole(fd, bytes.data(), toFile * rowBytes, off_t(first * rowBytes)))
        return false;
    if (count > toFile)
        std::memcpy(pending.data() + (first + toFile - written) * rowBytes,
                    bytes.data() + toFile * rowBytes, (count - toFile) * rowBytes);
    // The cached block may hold the old bytes of rows just rewritten.
    cache.clear();
    return true;
}
