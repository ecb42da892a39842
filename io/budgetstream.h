#ifndef BUDGETSTREAM_H
#define BUDGETSTREAM_H

#include "simulation/budgetsink.h"
#include "simulation/status.h"

#include <string>

// budget.csv written as a run goes: the rows a driver hands over are
// printed as budgetCsv prints them and appended to a temporary file beside
// the budget's path, which finish() renames into place, so that the file
// is whole or absent and a long run keeps no row in memory. The temporary
// goes if the stream is destroyed unfinished.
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
    double cellArea = 1.0;
    bool withTime = false;
    int fd = -1;
    int failure = 0; // errno of the first failed write
};

#endif
