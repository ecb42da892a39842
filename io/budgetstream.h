#ifndef BUDGETSTREAM_H
#define BUDGETSTREAM_H

#include "io/contenthasher.h"
#include "simulation/budgetsink.h"
#include "simulation/status.h"

#include <cstdint>
#include <string>

// budget.csv written as a run goes: the rows a driver hands over are
// printed as budgetCsv prints them and appended to a temporary file beside
// the budget's path, which finish() renames into place, so that the file
// is whole or absent and a long run keeps no row in memory. The temporary
// goes if the stream is destroyed unfinished.
//
// A run that takes checkpoints streams into a file of a fixed name beside
// the path instead (partialBudgetPath), which stays when the run dies: a
// checkpoint records the size and contentHash of what it holds then
// (mark), and the run resumed from that checkpoint keeps that much of it,
// checked, and appends (resume).
class BudgetStream : public BudgetSink
{
public:
    BudgetStream() = default;
    ~BudgetStream() override;
    BudgetStream(const BudgetStream&) = delete;
    BudgetStream& operator=(const BudgetStream&) = delete;

    // Makes the temporary beside path and writes the header; volumes will
    // be multiplied by cellArea (m² per cell), with the time columns when
    // withTime (budgetHeader).
    Status open(const std::string& path, double cellArea, bool withTime);
    // The same into partialBudgetPath(path), kept if the run dies.
    Status openKept(const std::string& path, double cellArea, bool withTime);
    // Goes on from a checkpoint's mark: the first mark.bytes of
    // partialBudgetPath(path), or of path itself once a stopped run
    // finished it, must hash to mark.hash; the rows after them go. Invalid
    // naming the file otherwise, nothing changed.
    struct Mark {
        std::uint64_t bytes = 0;
        std::uint64_t hash = 0;
    };
    Status resume(const std::string& path, double cellArea, bool withTime, const Mark& mark);
    // Writes every row handed over so far and syncs it to the disk; *mark
    // is then what the file holds.
    Status mark(Mark* mark);
    void add(const BudgetRecord& record) override;
    // Writes what is left, flushes it to the disk and renames the file onto
    // the path; the first failure of any write since open otherwise.
    Status finish();

    bool isOpen() const { return fd >= 0; }

private:
    void flush();
    void discard();

    std::string path;
    std::string temporary;
    std::string pending;
    ContentHasher written; // of the rows in the file and in pending
    bool kept = false;
    double cellArea = 1.0;
    bool withTime = false;
    int fd = -1;
    int failure = 0; // errno of the first failed write
};

// Where a stream kept for checkpoints writes: ".NAME.partial" beside path.
std::string partialBudgetPath(const std::string& path);

#endif
