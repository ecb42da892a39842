#include "simulation/rainseries.h"

#include "simulation/boundaryconditions.h"
#include "simulation/csvfields.h"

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
    bool header = false;
    int line = 0;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        ++line;
        std::string_view row = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (row.size() > BoundaryConditions::maxLineLength)
            return fail(line, "plus de " + std::to_string(BoundaryConditions::maxLineLength)
                                  + " caractères", error);
        row = trim(row.substr(0, row.find('#')));
        if (row.empty())
            continue;
        std::string_view fields[2];
        int found = 0;
        if (!splitFields(row, fields, 2, &found) || found != 2)
            return fail(line, "deux champs attendus, time_s et rain_mm_h", error);
        if (!header) {
            if (!sameWord(fields[0], "time_s") || !sameWord(fields[1], "rain_mm_h"))
                return fail(line, "l'en-tête doit être time_s,rain_mm_h", error);
            header = true;
            continue;
        }
        double time = 0.0, rate = 0.0;
        if (!parseNumber(fields[0], &time))
            return fail(line, "time_s n'est pas un nombre fini : " + std::string(fields[0]), error);
        if (!parseNumber(fields[1], &rate))
            return fail(line, "rain_mm_h n'est pas un nombre fini : " + std::string(fields[1]), error);
        if (!read.times.empty() && !(time > read.times.back()))
            return fail(line, "les temps doivent croître", error);
        if (std::fabs(rate) > BoundaryConditions::maxValue)
            return fail(line, "rain_mm_h dépasse 1e6", error);
        if (read.times.size() >= BoundaryConditions::maxPoints)
            return fail(line, "more than " + std::to_string(BoundaryConditions::maxPoints) + " lignes",
                        error);
        read.times.push_back(time);
        read.values.push_back(rate);
    }
    if (error && (!header || read.times.empty()))
        *error = header ? "aucune ligne après l'en-tête" : "pas de ligne d'en-tête (time_s,rain_mm_h)";
    if (!header || read.times.empty())
        return false;
    series = std::move(read);
    return true;
}
