#ifndef BUDGETSINK_H
#define BUDGETSINK_H

struct BudgetRecord;

// Where a driver hands its budget rows as it makes them (a file written as
// the run goes), so that a long run need not keep them all in memory.
class BudgetSink
{
public:
    virtual ~BudgetSink() = default;
    // One row, in the order the driver makes them (the start, then one per
    // step). A sink that fails remembers it and tells its owner later.
    virtual void add(const BudgetRecord& record) = 0;
};

#endif
