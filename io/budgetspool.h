#ifndef BUDGETSPOOL_H
#define BUDGETSPOOL_H

#include "simulation/budgetlog.h"

#include <cstddef>
#include <string>

// A driver's budget rows in a private temporary file, so that a run of any
// length keeps a bounded number of them in memory: the rows not yet
// written (a block at most) and the last block read back. The file has no
// name (it is removed as soon as it is made), so that it goes with the
// process however that ends. Where the file cannot be made or written, the
// rows stay in memory: a full temporary folder costs memory, never rows.
class BudgetSpool : public BudgetLog
{
public:
    // Rows written or read by the block.
    static constexpr std::size_t blockRows = 4096;

    // The file goes in folder; empty: $TMPDIR, else /tmp.
    explicit BudgetSpool(const std::string& folder = std::string());
    ~BudgetSpool() override;
    BudgetSpool(const BudgetSpool&) = delete;
    BudgetSpool& operator=(const BudgetSpool&) = delete;

    void add(const BudgetRecord& record) override;
    void clear() override;
    std::size_t size() const override { return written + pending.size() / rowBytes; }
    bool read(std::size_t first, std::size_t count, BudgetRecord* rows) const override;
    bool rewrite(std::size_t first, std::size_t count, const BudgetRecord* rows) override;

    // Rows held in memory now, waiting or read back.
    std::size_t rowsInMemory() const { return (pending.size() + cache.size()) / rowBytes; }
    // Whether the rows go to a file.
    bool spooling() const { return fd >= 0; }

    // A row's bytes in the file: the iteration, then the eight figures.
    static constexpr std::size_t rowBytes = 9 * 8;

private:
    void flush();
    bool readWritten(std::size_t first, std::size_t count, char* bytes) const;

    int fd = -1;
    std::size_t written = 0; // rows 0 ... written - 1 are in the file
    std::string pending;     // the rows after them
    // The block of rows last read back from the file.
    mutable std::string cache;
    mutable std::size_t cacheFirst = 0;
};

#endif
