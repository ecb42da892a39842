#ifndef HAZARDRATING_H
#define HAZARDRATING_H

#include <cstdint>

// The flood hazard rating of a depth d (m) moving at speed v (m/s):
// HR = d (v + 0.5) + DF, the debris factor DF counting only where the
// water is deeper than debrisDepth.
namespace hazard {

// Above this depth (m) the debris factor counts.
constexpr double debrisDepth = 0.25;
// The default debris factor.
constexpr double defaultDebris = 0.5;
// Below this largest depth (m) a cell was never wet: class 0.
constexpr double wetDepth = 0.01;
// The upper limits of the low, moderate and significant classes; extreme beyond.
constexpr double classLimits[3] = {0.75, 1.25, 2.0};

inline double rating(double depth, double speed, double debris)
{
    return depth * (speed + 0.5) + (depth > debrisDepth ? debris : 0.0);
}

// The class of a cell whose water was at most maxDepth deep and whose
// largest rating was hr: 0 never wet, 1 low, 2 moderate, 3 significant,
// 4 extreme.
inline std::uint8_t ratingClass(double hr, double maxDepth)
{
    if (!(maxDepth >= wetDepth))
        return 0;
    std::uint8_t c = 1;
    for (double limit : classLimits)
        c += hr >= limit ? 1 : 0;
    return c;
}

} // namespace hazard

#endif
