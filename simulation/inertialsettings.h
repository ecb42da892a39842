#ifndef INERTIALSETTINGS_H
#define INERTIALSETTINGS_H

// The parameters of the local inertial flow model.
struct InertialSettings {
    // Manning's roughness coefficient, uniform (s / m^(1/3)).
    double manning = 0.03;
    // Courant factor of the time step, dt = alpha * dx / sqrt(g * h_max).
    // 1/sqrt(2) is the two-dimensional stability limit, and deep still
    // water chatters near it; 0.5 keeps it still.
    double alpha = 0.5;
    // Weight of a face's own discharge against the mean of its two
    // neighbours along the flow (1: none of theirs). Below 1 the scheme
    // damps the shortest waves (de Almeida et al. 2012): at 1 a pond that
    // has just filled keeps a two-cell chatter (depths 1 mm apart, 1e-3
    // m2/s) for more than a day; at 0.9 it dies out within the day, at the
    // least cost in accuracy of the values that do.
    double theta = 0.9;
    // Longest step (s), so that a dry start still meets the first rain or inflow.
    double maxTimeStep = 10.0;
    // Faces with less water than this above the higher bed carry nothing (m).
    double depthThreshold = 1e-3;
    // Uniform rain and evaporation (mm/h, >= 0).
    double rainMmPerHour = 0.0;
    double evaporationMmPerHour = 0.0;
    // Cell size along x (columns) and y (rows), metres.
    double cellSizeX = 1.0;
    double cellSizeY = 1.0;
    // Acceleration of gravity (m/s2).
    double gravity = 9.81;
    // What the friction of a face acts on: its own discharge (Face), or that
    // with the mean of the four discharges across it, the 2-D speed (TwoD).
    enum class Friction { Face, TwoD };
    Friction friction = Friction::Face;
};

#endif
