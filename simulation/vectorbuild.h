#ifndef VECTORBUILD_H
#define VECTORBUILD_H

#include <cstddef>

// How the kernels are built and run: the processor's AVX2, one switch that
// every kernel with an AVX2 build reads, and the grid size from which loops
// share their rows among threads.
//
// The kernels' inner loops are built twice, for the baseline x86-64
// instruction set and for AVX2, from the same source: every helper marked
// HOT is forced inline into the entry points of each build, so each build
// vectorises it for its own target. Lanes compute what the scalar code
// computes (nothing fused or reassociated), so both builds give the same
// bits; the switch only chooses the faster one.
#define HOT inline __attribute__((always_inline))

// Whether this processor has AVX2 (asked once).
bool hasAvx2();

// Lets the kernels run their AVX2 builds where the processor has them (the
// default); results are the same bit for bit either way.
void allowAvx2(bool allowed);

// Whether the kernels run their AVX2 builds: allowed, and the processor has it.
bool useAvx2();

// Whether this processor has AVX-512 with 64-bit lanes of every kind
// (F, DQ and VL; asked once).
bool hasAvx512();

// Lets the propagation and inertial steps run their AVX-512 builds where the
// processor has it (the default); they run the AVX2 builds otherwise, the
// same bits.
void allowAvx512(bool allowed);

// Whether the propagation and inertial steps run their AVX-512 builds:
// allowed, AVX2 allowed too, and the processor has it.
bool useAvx512();

// The builds of the propagation and inertial steps' loops, one per
// instruction set.
enum class VectorBuild { baseline, avx2, avx512 };

// The build that the propagation and inertial steps run now.
VectorBuild stepBuild();

// Grids (or arrays of work items) of fewer cells run on one thread: waking a
// team costs more than their whole pass. Results do not depend on it.
constexpr std::size_t fewestParallelCells = 65536;

#endif
