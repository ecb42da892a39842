/*
 * Turns one METHOD text into an InfiltrationMethod. The text is cut at its first colon into a name
 * and a list of numbers; the name picks a branch, which demands its exact count of numbers and
 * checks each range. The result is built in a local and handed over only at the end, so a failed
 * parse leaves the caller's method as it was.
 */
#include "simulation/infiltrationmethod.h"

#include "simulation/csvfields.h"

using namespace csvfields;

namespace {

// Returns false in every case, so a caller can report and leave in one return statement; error may
// be null when no reason is wanted.
bool fail(const std::string& why, std::string* error)
{
    if (error)
        *error = why;
    return false;
}

// count numbers separated by commas, each finite.
bool readNumbers(std::string_view text, double* values, int count)
{
    // Three slots because green-ampt, the longest method, takes three numbers; comparing found
    // with count then refuses a list that is too short as well as one too long.
    std::string_view fields[3];
    int found = 0;
    if (!splitFields(text, fields, 3, &found) || found != count)
        return false;
    for (int k = 0; k < count; ++k)
        if (!parseNumber(fields[k], &values[k]))
            return false;
    return true;
}

} // namespace

bool InfiltrationMethod::parse(std::string_view text, InfiltrationMethod& method, std::string* error)
{
    text = trim(text);
    const std::size_t colon = text.find(':');
    // Without a colon, find gives npos and substr(0, npos) is the whole text, so a bare "none"
    // still yields its name.
    const std::string_view name = trim(text.substr(0, colon));
    const std::string_view values = colon == std::string_view::npos ? std::string_view()
                                                                    : text.substr(colon + 1);
    const std::string quoted = "\"" + std::string(text) + "\"";
    InfiltrationMethod m;
    // A colon after none is refused even with nothing behind it: "none:" matches no branch and
    // ends in the last else.
    if (sameWord(name, "none") && colon == std::string_view::npos) {
        method = m;
        return true;
    }
    double v[3] = {0.0, 0.0, 0.0};
    if (sameWord(name, "constant")) {
        if (!readNumbers(values, v, 1))
            return fail("constant:RATE attendu, pas " + quoted, error);
        if (v[0] < 0.0 || v[0] > 1e6)
            return fail("le taux constant doit être entre 0 et 1e6 mm/h : " + quoted, error);
        m.kind = Kind::Constant;
        m.rate = v[0];
    } else if (sameWord(name, "green-ampt")) {
        if (!readNumbers(values, v, 3))
            return fail("green-ampt:KS,PSI,DTHETA attendu, pas " + quoted, error);
        if (v[0] < 0.0 || v[0] > 1e6)
            return fail("KS doit être entre 0 et 1e6 mm/h : " + quoted, error);
        if (v[1] < 0.0 || v[1] > 1e6)
            return fail("PSI doit être entre 0 et 1e6 mm : " + quoted, error);
        // A fraction, not a percentage: 0.3 passes and 30 is refused.
        if (v[2] < 0.0 || v[2] > 1.0)
            return fail("DTHETA doit être entre 0 et 1 : " + quoted, error);
        m.kind = Kind::GreenAmpt;
        m.conductivity = v[0];
        m.suction = v[1];
        m.deficit = v[2];
    } else if (sameWord(name, "scs")) {
        if (!readNumbers(values, v, 1))
            return fail("scs:CN attendu, pas " + quoted, error);
        if (v[0] < 1.0 || v[0] > 100.0)
            return fail("CN doit être entre 1 et 100 : " + quoted, error);
        m.kind = Kind::CurveNumber;
        m.curveNumber = v[0];
    } else {
        return fail("none, constant:RATE, green-ampt:KS,PSI,DTHETA ou scs:CN attendu, pas "
                        + quoted, error);
    }
    method = m;
    return true;
}
