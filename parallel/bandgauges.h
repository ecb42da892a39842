#ifndef BANDGAUGES_H
#define BANDGAUGES_H

class BandShare;
class FlowModel;
class GaugeSet;
class TerrainGrid;

// Samples gauges read on the whole terrain in a run shared among processes
// (every process calls it at once): each value is read by the band that
// owns its cell or face, on its kept rows, and process 0 gathers them in
// gauge order and adds a line's faces in walking order, so its sample has
// the bits a single process's has. The other processes keep the sample's
// time only.
void sampleBandGauges(GaugeSet& gauges, const TerrainGrid& kept, const FlowModel& model,
                      double time, const BandShare& share);

#endif
