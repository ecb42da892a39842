/*
 * Prints budget rows into a string and appends it by the block to a partial file, which finishing
 * syncs and renames onto the final path. A stream starts on a throwaway temporary, on a file of
 * fixed name that is kept, or on the checked start of such a file from a stopped run; each start
 * first discards what was still open. A hasher follows the bytes handed to the file, so that a
 * mark needs no rereading. The first write error is remembered and reported by the next mark or by
 * the finish, since adding a row returns nothing.
 */
#include "io/budgetstream.h"

#include "io/localfile.h"
#include "io/resultfiles.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Rows are written by the block, not one by one.
const std::size_t blockBytes = 1 << 16;

} // namespace

BudgetStream::~BudgetStream()
{
    discard();
}

void BudgetStream::discard()
{
    // finish() leaves fd at -1, so destroying the stream after it removes nothing.
    if (fd < 0)
        return;
    close(fd);
    fd = -1;
    // A kept file is what a resumed run goes on from.
    if (!kept)
        unlink(temporary.c_str());
}

std::string partialBudgetPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // The slash stays with the folder: "out/budget.csv" gives "out/.budget.csv.partial", and a
    // bare "budget.csv" gives ".budget.csv.partial". Being in the same folder lets finish() rename
    // the file into place.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".partial";
}

Status BudgetStream::openKept(const std::string& where, double area, bool timed)
{
    discard();
    path = where;
    cellArea = area;
    withTime = timed;
    failure = 0;
    written = ContentHasher();
    temporary = partialBudgetPath(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Status::error(Status::Code::WriteFailed, path, writeProblem(errno));
    kept = true;
    // The header waits in pending like a row, so flush() hashes it too and a mark's size counts
    // it.
    pending = budgetHeader(withTime) + '\n';
    return Status::ok();
}

namespace {

// Reads the first `bytes` of source into hasher, copying them to copy
// (when it is not negative); false when the file is shorter or unreadable.
bool readPrefix(int source, std::uint64_t bytes, ContentHasher& hasher, int copy)
{
    std::vector<char> block(blockBytes * 16);
    // The hasher's size is also the loop's progress, so it must come in empty. The last read is
    // cut to stop exactly at bytes, leaving later rows out of the hash.
    while (hasher.size() < bytes) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(block.size(), bytes - hasher.size()));
        const ssize_t n = read(source, block.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        hasher.add(block.data(), std::size_t(n));
        if (copy >= 0 && writeWhole(copy, block.data(), std::size_t(n)) != 0)
            return false;
    }
    return true;
}

} // namespace

Status BudgetStream::resume(const std::string& where, double area, bool timed, const Mark& mark)
{
    discard();
    path = where;
    cellArea = area;
    withTime = timed;
    failure = 0;
    temporary = partialBudgetPath(path);
    // Only a missing name counts as finished; after another lstat error the partial file stays the
    // source.
    struct stat info;
    // A run stopped after the checkpoint finished the file under its name.
    const bool finished = lstat(temporary.c_str(), &info) != 0 && errno == ENOENT;
    const std::string source = finished ? path : temporary;
    std::string problem;
    const int in = openLocalFile(source, problem);
    if (in < 0)
        return Status::error(Status::Code::Invalid, source,
                             problem + " : la reprise garde le bilan écrit jusqu'à l'état enregistré");
    int out = -1;
    // The finished file is only read: its start is copied into a new partial file, and it keeps
    // its name until finish() renames over it. O_EXCL refuses a file that appeared since the
    // lstat.
    if (finished)
        out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ContentHasher hasher;
    const bool read = (!finished || out >= 0) && readPrefix(in, mark.bytes, hasher, out);
    close(in);
    if (!read || hasher.value() != mark.hash) {
        // Only a copy made by this call is removed; a partial file that was already there stays as
        // it was.
        if (out >= 0) {
            close(out);
            unlink(temporary.c_str());
        }
        return Status::error(Status::Code::Invalid, source,
                             "bilan modifié ou tronqué depuis l'enregistrement de l'état : le "
                             "calcul ne peut pas reprendre");
    }
    if (finished) {
        // The copy was written from its start, so its position is already at the end of the
        // prefix.
        fd = out;
    } else {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
        // Rows printed after the checkpoint are cut off, as the resumed run prints them again.
        // Without the seek, new rows would start at byte 0, over the header.
        if (fd >= 0 && (ftruncate(fd, off_t(mark.bytes)) != 0 || lseek(fd, 0, SEEK_END) < 0)) {
            close(fd);
            fd = -1;
        }
        if (fd < 0)
            return Status::error(Status::Code::WriteFailed, path, writeProblem(errno));
    }
    kept = true;
    // The hasher goes on from the prefix, so that the next mark covers the file from its first
    // byte.
    written = hasher;
    pending.clear();
    return Status::ok();
}

Status BudgetStream::mark(Mark* mark)
{
    if (fd < 0)
        return Status::error(Status::Code::WriteFailed, path, writeProblem(EBADF));
    flush();
    // The sync comes before the mark is filled in: a checkpoint must not count on bytes that a
    // power cut could still lose.
    if (failure == 0 && fsync(fd) != 0)
        failure = errno;
    if (failure != 0)
        return Status::error(Status::Code::WriteFailed, path, writeProblem(failure));
    mark->bytes = written.size();
    mark->hash = written.value();
    return Status::ok();
}

Status BudgetStream::open(const std::string& where, double area, bool timed)
{
    discard();
    path = where;
    cellArea = area;
    withTime = timed;
    failure = 0;
    kept = false;
    written = ContentHasher();
    std::string error;
    temporary = makeTemporaryBeside(path, error);
    if (temporary.empty())
        return Status::error(Status::Code::WriteFailed, path, error);
    fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because unlink may change errno.
        const int e = errno;
        unlink(temporary.c_str());
        return Status::error(Status::Code::WriteFailed, path, writeProblem(e));
    }
    pending = budgetHeader(withTime) + '\n';
    return Status::ok();
}

void BudgetStream::add(const BudgetRecord& record)
{
    // Without a file the row is dropped, and mark() and finish() then report EBADF.
    if (fd < 0)
        return;
    appendBudgetRow(pending, record, cellArea, withTime);
    if (pending.size() >= blockBytes)
        flush();
}

void BudgetStream::flush()
{
    if (failure == 0)
        failure = writeWhole(fd, pending.data(), pending.size());
    // After a failure the rows are still hashed and dropped: memory does not grow on a full disk,
    // and mark() gives out no hash while failure is set.
    written.add(pending.data(), pending.size());
    pending.clear();
}

Status BudgetStream::finish()
{
    if (fd < 0)
        return Status::error(Status::Code::WriteFailed, path, writeProblem(EBADF));
    flush();
    // A full disk may only show when the data reach it.
    if (failure == 0 && fsync(fd) != 0)
        failure = errno;
    // Closed whatever happened before, so that the descriptor is not leaked; its error counts only
    // if none came earlier.
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    fd = -1;
    std::string error;
    if (failure != 0) {
        // A kept file stays even then, since an earlier checkpoint's mark may still refer to its
        // start.
        if (!kept)
            unlink(temporary.c_str());
        return Status::error(Status::Code::WriteFailed, path, writeProblem(failure));
    }
    if (!renameIntoPlace(temporary, path, error))
        return Status::error(Status::Code::WriteFailed, path, error);
    return Status::ok();
}
