#ifndef SHALLOWWATERSETTINGS_H
#define SHALLOWWATERSETTINGS_H

// The parameters of the full shallow-water model.
struct ShallowWaterSettings {
    // Manning's roughness coefficient, uniform (s / m^(1/3)).
    double manning = 0.03;
    // 1: first order in space and time; 2: MUSCL reconstruction with a
    // minmod limiter and a two-stage (Heun) step.
    int order = 2;
    // Courant number of the time step, dt = cfl / max((|u| + c) / dx + (|v| + c) / dy):
    // at most 0.9 at order 1 and 0.5 at order 2, where depths provably stay
    // positive.
    double cfl = 0.5;
    // Longest step (s), so that a dry start still meets the first rain or inflow.
    double maxTimeStep = 10.0;
    // Below this depth (m) a cell's water keeps its mass but does not move.
    double dryDepth = 1e-6;
    // Speeds are tracked where the water is deeper than this (m), as the
    // inertial model tracks them.
    double speedDepth = 1e-3;
    // Acceleration of gravity (m/s2).
    double gravity = 9.81;

    // The largest Courant number allowed at an order.
    static double largestCfl(int order) { return order == 1 ? 0.9 : 0.5; }
};

#endif
