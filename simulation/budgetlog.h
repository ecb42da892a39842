#ifndef BUDGETLOG_H
#define BUDGETLOG_H

#include "simulation/budgetsink.h"

#include <cstddef>

// A sink that keeps every budget row it is handed outside the driver's
// memory (a file) and reads them back, so that a run of any length can
// still export, plot or save its whole history.
class BudgetLog : public BudgetSink
{
public:
    // Forgets every row (the driver starts afresh).
    virtual void clear() = 0;
    // Rows handed over since the last clear.
    virtual std::size_t size() const = 0;
    // Copies rows first ... first + count - 1 into rows; false when they are
    // not all there or cannot be read.
    virtual bool read(std::size_t first, std::size_t count, BudgetRecord* rows) const = 0;
    // Replaces rows first ... first + count - 1 (all handed over already).
    virtual bool rewrite(std::size_t first, std::size_t count, const BudgetRecord* rows) = 0;
};

#endif
