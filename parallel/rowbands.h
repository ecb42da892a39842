#ifndef ROWBANDS_H
#define ROWBANDS_H

// A terrain's rows split into one contiguous band per process, in rank
// order from the terrain file's first row: process 0 holds the northern
// rows, the last process the southern ones (grid row 0). Bands differ by at
// most one row. Each process keeps its band and up to `halo` rows on either
// side, copies of its neighbours' rows; rows are grid rows (0 the south).
class RowBands
{
public:
    // height rows among processes (at most height of them).
    RowBands(int height, int processes, int halo);

    int height() const { return rows; }
    int processes() const { return count; }
    int halo() const { return around; }

    // Process p's own grid rows: [ownBegin(p), ownEnd(p)).
    int ownBegin(int p) const;
    int ownEnd(int p) const;
    // The grid rows process p keeps: its band and its halo, within the terrain.
    int keptBegin(int p) const;
    int keptEnd(int p) const;
    // The process that owns grid row y.
    int owner(int y) const;

private:
    // The first file row (0 the north) of process p's band.
    int firstFileRow(int p) const;

    int rows;
    int count;
    int around;
};

#endif
