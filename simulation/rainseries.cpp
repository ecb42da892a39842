/*
 * Reads a rain series, rows of a time and a rate, into a local TimeSeries that replaces the
 * caller's only when the whole text is valid. CsvRows supplies the rows and their line numbers;
 * the header is checked by name, and each later row adds one point. Any refused row stops the
 * reading and leaves the caller's series untouched.
 */
#include "simulation/rainseries.h"

#include "simulation/boundaryconditions.h"
#include "simulation/csvfields.h"
#include "simulation/csvrows.h"

#include <string_view>

using namespace csvfields;

namespace {

bool fail(int line, const std::string& why, std::string* error)
{
    if (error)
        *error = "ligne " + std::to_string(line) + " : " + why;
    return false;
}

} // namespace

bool readRainSeries(const std::string& text, TimeSeries& series, std::string* error)
{
    TimeSeries read;
    CsvRows rows(text, BoundaryConditions::maxLineLength);
    while (rows.next()) {
        const int line = rows.line();
        if (rows.tooLong())
            return fail(line, "plus de " + std::to_string(BoundaryConditions::maxLineLength)
                                  + " caractères", error);
        std::string_view fields[2];
        int found = 0;
        if (!splitFields(rows.row(), fields, 2, &found) || found != 2)
            return fail(line, "deux champs attendus, time_s et rain_mm_h", error);
        if (rows.atHeader()) {
            if (!sameWord(fields[0], "time_s") || !sameWord(fields[1], "rain_mm_h"))
                return fail(line, "l'en-tête doit être time_s,rain_mm_h", error);
            continue;
        }
        double time = 0.0, rate = 0.0;
        if (!parseNumber(fields[0], &time))
            return fail(line, "time_s n'est pas un nombre fini : " + std::string(fields[0]), error);
        if (!parseNumber(fields[1], &rate))
            return fail(line, "rain_mm_h n'est pas un nombre fini : " + std::string(fields[1]), error);
        // Times must strictly increase, so a repeated one is refused too: 0, 60, 60 fails at the
        // third row. The first time has nothing to be compared with and may be any finite number.
        if (!read.times.empty() && !(time > read.times.back()))
            return fail(line, "les temps doivent croître", error);
        // Only the magnitude is limited, so negative rates are accepted.
        if (std::fabs(rate) > BoundaryConditions::maxValue)
            return fail(line, "rain_mm_h dépasse 1e6", error);
        // Tested before the row is added, so a series of exactly maxPoints rows passes and the
        // next row is refused.
        if (read.times.size() >= BoundaryConditions::maxPoints)
            return fail(line, "more than " + std::to_string(BoundaryConditions::maxPoints) + " lignes",
                        error);
        // Both vectors grow together, which keeps values[i] the rate of times[i].
        read.times.push_back(time);
        read.values.push_back(rate);
    }
    const bool header = rows.headerSeen();
    if (error && (!header || read.times.empty()))
        *error = header ? "aucune ligne après l'en-tête" : "pas de ligne d'en-tête (time_s,rain_mm_h)";
    // Tested apart from the message, because the read must fail even when error is null. A text
    // without a single row ends here as one without a header.
    if (!header || read.times.empty())
        return false;
    series = std::move(read);
    return true;
}
