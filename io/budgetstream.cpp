#include "io/budgetstream.h"

#include "io/localfile.h"
#include "io/resultfiles.h"

#include <cerrno>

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
    if (fd < 0)
        return;
    close(fd);
    fd = -1;
    unlink(temporary.c_str());
}

Status BudgetStream::open(const std::string& where, double area, bool timed)
{
    discard();
    path = where;
    cellArea = area;
    withTime = timed;
    failure = 0;
    std::string error;
    temporary = makeTemporaryBeside(path, error);
    if (temporary.empty())
        return Status::error(Status::Code::WriteFailed, path, error);
    fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        unlink(temporary.c_str());
        return Status::error(Status::Code::WriteFailed, path, writeProblem(e));
    }
    pending = budgetHeader(withTime) + '\n';
    return Status::ok();
}

void BudgetStream::add(const BudgetRecord& record)
{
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
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    fd = -1;
    std::string error;
    if (failure != 0) {
        unlink(temporary.c_str());
        return Status::error(Status::Code::WriteFailed, path, writeProblem(failure));
    }
    if (!renameIntoPlace(temporary, path, error))
        return Status::error(Status::Code::WriteFailed, path, error);
    return Status::ok();
}
