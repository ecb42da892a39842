#ifndef LANDCOVERTABLE_H
#define LANDCOVERTABLE_H

#include "simulation/infiltrationmethod.h"

#include <cstdint>
#include <string>
#include <vector>

// What a land-cover class gives its cells: Manning's n and how its soil
// takes water in.
struct LandCoverClass {
    std::int64_t id = 0;
    double manning = 0.03;
    InfiltrationMethod infiltration;
};

// Reads a land-cover table: CSV with '#' comments and the header
// "class,manning,infiltration", one row per class (an integer, each once),
// Manning's n > 0 and an infiltration METHOD (InfiltrationMethod::parse),
// quoted when it holds commas. On success replaces table and returns true;
// otherwise leaves it, puts a one-line reason ("line 4: ...") in *error
// and returns false.
bool readLandCoverTable(const std::string& text, std::vector<LandCoverClass>& table,
                        std::string* error);

#endif
