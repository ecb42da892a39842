#ifndef SIMULATIONDRIVER_H
#define SIMULATIONDRIVER_H

#include "simulation/budgetlog.h"
#include "simulation/budgetsink.h"
#include "simulation/flowmodel.h"
#include "simulation/waterbudget.h"

#include <cstddef>
#include <vector>

class Forcing;
class GridShare;
class StateReader;
class StateWriter;
class TerrainGrid;

// The budget line after an iteration (iteration 0: the start).
struct BudgetRecord {
    int iteration;
    double rain;
    double evaporation;
    double outflow;
    double stored;
    double balanceError;
    double time;   // simulated seconds (the physical model's; 0 otherwise)
    double inflow; // through the boundaries (the physical model's)
    double infiltration; // into the soil (the physical models')
};

// Runs the iterations of the flow simulation on a grid, for the window's
// timer and the batch loop alike, and keeps what a user reads of them: the
// water budget, the deepest water each cell has held and the budget after
// every iteration. Volumes are in depth-metres summed over cells.
class SimulationDriver
{
public:
    // Depth above which a cell counts as flooded, metres.
    static constexpr double floodedDepth = 0.01;

    // Starts afresh from the grid's water as it is: the budget, the maximum
    // depths and the history begin here.
    void restart(TerrainGrid& grid);

    // One step of the model with its forcing (towards simulated second
    // until, after time, for a timed model; one iteration otherwise), then
    // the water on cells without data taken off as outflow, the totals and
    // the record. The step's volumes join the budget; a timed step that
    // reaches until ends exactly on it. The grid must have the size it had
    // at the last restart, and the model must have been reset for it.
    StepResult step(TerrainGrid& grid, FlowModel& model, const Forcing& forcing, double until);

    // Starts keeping, per cell, the simulated second of its maximum depth
    // and the first second it was deeper than depth (negative: never);
    // restart() clears them.
    void trackTimes(double depth);

    // Starts adding up, per cell, the simulated seconds it spends deeper than
    // arrivalDepth from now on: a step counts whole where the depth at its
    // end is deeper; restart() sets them back to 0.
    void trackWetDuration(const TerrainGrid& grid);
    // Those seconds now, grid layout (empty unless tracked).
    std::vector<double> wetDurations() const;

    // Hands every budget row to sink as it is made (from the next restart
    // on), the history then keeping only the first and the latest, so that
    // its memory no longer grows with the run; null: the history keeps
    // every row. A streaming driver's saved state holds those two rows, and
    // restoreState takes two rows only into a streaming driver (the rows
    // between are the sink's to keep).
    void streamHistory(BudgetSink* sink) { historySink = sink; }

    // Hands every budget row to log as it is made (from the next restart
    // on), the history then keeping only the latest keptRows to twice as
    // many rows: the log holds them all, and readHistory(), saveState() and
    // saveInfiltration() read them back from it. Null: the history keeps
    // every row.
    void keepHistory(BudgetLog* log)
    {
        historySink = log;
        historyLog = log;
    }
    static constexpr std::size_t keptRows = 4096;

    // The budget rows first ... first + count - 1 since the restart (row n
    // is after iteration n), from the history or its log; false when they
    // are not all kept (streamed rows are gone) or cannot be read.
    bool readHistory(std::size_t first, std::size_t count, BudgetRecord* out) const;
    // How many there are: the start and one per iteration.
    std::size_t rowCount() const { return historyOffset + history.size(); }

    // Dries the grid and starts afresh; the probes stay.
    void dry(TerrainGrid& grid);

    // Records the depth of cell after every iteration from now on; its
    // series starts with the depth now, at the current iteration.
    void addProbe(const TerrainGrid& grid, std::size_t cell);

    // Forgets every probe (a new terrain).
    void clearProbes();

    // Everything above, for a checkpoint: the budget, the counts and clock,
    // the maxima and their times, the history and the probes. restoreState
    // takes them back for a grid of `cells` cells (after restart on it);
    // false, the driver unchanged, when the bytes do not fit it.
    void saveState(StateWriter& state) const;
    bool restoreState(StateReader& state, std::size_t cells);
    // The water the soil took in, apart (a state saved before it was kept
    // has none): the total and each record's. restoreInfiltration takes it
    // back after restoreState; false, the driver unchanged, when it does
    // not fit the history.
    void saveInfiltration(StateWriter& state) const;
    bool restoreInfiltration(StateReader& state);

    // Whether a timed step from simulated second before towards until left
    // the clock where it was (less than shortestStep on): repeated, it would
    // never end. Only the last bit of a step cut short to land on until may
    // be that short.
    bool stalled(double before, double until) const
    {
        return !(time - before >= shortestStep) && time != until;
    }
    static constexpr double shortestStep = 1e-9;

    // Whether the last record's figures are still numbers: a volume beyond
    // what a double holds makes every later figure meaningless.
    bool budgetFinite() const;

    WaterBudget budget;
    // Deepest water of each cell at the end of an iteration, metres.
    std::vector<double> maxDepth;
    double stored = 0.0;       // water on the grid now
    double deepest = 0.0;      // deepest water on the grid now, metres
    double deepestSeen = 0.0;  // the largest of maxDepth, metres
    double time = 0.0;         // simulated seconds since the last restart
    // With trackTimes: seconds of each cell's maximum depth, and of its
    // first water deeper than arrivalDepth (negative: not yet).
    std::vector<double> maxTime;
    std::vector<double> arrivalTime;
    double arrivalDepth = 0.01;
    bool timesTracked = false;
    // With trackWetDuration, per cell: the second its current spell deeper
    // than arrivalDepth began (negative: not in one) and the seconds of its
    // spells before. A spell is written down only as it begins and ends,
    // so that a step reads one number per cell.
    std::vector<double> wetSince;
    std::vector<double> wetBefore;
    bool wetTracked = false;
    std::size_t flooded = 0;   // cells deeper than floodedDepth
    int iterations = 0;        // since the last restart
    // The budget after each iteration, the start first; with streamHistory,
    // only the start and the latest; with keepHistory, the latest, from row
    // historyOffset on.
    std::vector<BudgetRecord> history;
    std::size_t historyOffset = 0;
    // Probed cells, and for each the iteration its series starts at and the
    // depth after every iteration since.
    struct Probe {
        std::size_t cell;
        int firstIteration;
        std::vector<double> depths;
    };
    std::vector<Probe> probes;

    // With a share, the grid is one band of a larger terrain: the totals
    // above are the terrain's, from the band's own rows and the others'.
    const GridShare* share = nullptr;

    // What one row of the grid holds after an iteration, summed in row order.
    struct RowStock {
        double stored = 0.0;
        double outflow = 0.0;
        double deepest = 0.0;
        std::size_t flooded = 0;
    };

private:
    void takeStock(TerrainGrid& grid);
    void addSharedRows();
    void record(const TerrainGrid& grid);
    void restartTracks(const TerrainGrid& grid);
    void keepLatest();
    void putHistory(StateWriter& state) const;
    void logHistory(std::vector<BudgetRecord>& records);
    std::vector<RowStock> rows;
    BudgetSink* historySink = nullptr;
    BudgetLog* historyLog = nullptr;
    // The simulated second of the last stock-taking: where a wet spell
    // found at this one began.
    double stockTime = 0.0;
};

#endif
