#ifndef INFILTRATIONMETHOD_H
#define INFILTRATIONMETHOD_H

#include <string>
#include <string_view>

// How a soil takes water in, as a METHOD names it:
//   none                      nothing infiltrates
//   constant:RATE             RATE mm/h from the standing water and the rain
//   green-ampt:KS,PSI,DTHETA  capacity KS (1 + PSI DTHETA / F), F the
//                             cumulative infiltration; KS mm/h, PSI mm,
//                             DTHETA 0..1
//   scs:CN                    the curve number CN (1..100) on the cell's
//                             cumulative rain
struct InfiltrationMethod {
    enum class Kind { None, Constant, GreenAmpt, CurveNumber };
    Kind kind = Kind::None;
    double rate = 0.0;         // constant: mm/h
    double conductivity = 0.0; // green-ampt KS: mm/h
    double suction = 0.0;      // green-ampt PSI: mm
    double deficit = 0.0;      // green-ampt DTHETA: 0..1
    double curveNumber = 100.0; // scs CN: 1..100

    // Reads a METHOD; false with a one-line reason in *error (what is wrong
    // and the value) when it names no method or a value is out of range.
    static bool parse(std::string_view text, InfiltrationMethod& method, std::string* error);
};

#endif
