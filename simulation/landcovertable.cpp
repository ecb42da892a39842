/*
 * Reads a land-cover table row by row into a local vector, which replaces the caller's only after
 * every row has passed. The header row is checked for its three names, and each later row becomes
 * one class. The first bad row ends the reading, with its line number put before the reason.
 */
#include "simulation/landcovertable.h"

#include "simulation/boundaryconditions.h"
#include "simulation/csvfields.h"
#include "simulation/csvrows.h"

#include <charconv>

using namespace csvfields;

namespace {

bool fail(int line, const std::string& why, std::string* error)
{
    if (error)
        *error = "ligne " + std::to_string(line) + " : " + why;
    return false;
}

// The whole field must be one integer. from_chars accepts no leading plus, so one is dropped
// first: "+7" gives 7. "7a" fails because the parse stops before the end, and a number too large
// for 64 bits fails through ec.
bool parseInteger(const std::string& s, std::int64_t* value)
{
    std::string_view v(s);
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    const auto result = std::from_chars(v.data(), v.data() + v.size(), *value);
    return !v.empty() && result.ec == std::errc() && result.ptr == v.data() + v.size();
}

} // namespace

bool readLandCoverTable(const std::string& text, std::vector<LandCoverClass>& table,
                        std::string* error)
{
    std::vector<LandCoverClass> read;
    CsvRows rows(text, BoundaryConditions::maxLineLength);
    while (rows.next()) {
        const int line = rows.line();
        if (rows.tooLong())
            return fail(line, "plus de " + std::to_string(BoundaryConditions::maxLineLength)
                                  + " caractères", error);
        std::string fields[3];
        int found = 0;
        // Tested before the header check, so the header too must have exactly three fields.
        if (!splitQuoted(rows.row(), fields, 3, &found) || found != 3)
            return fail(line, "trois champs attendus, class, manning et infiltration (entre guillemets "
                              "s'il contient des virgules)", error);
        if (rows.atHeader()) {
            if (!sameWord(fields[0], "class") || !sameWord(fields[1], "manning")
                || !sameWord(fields[2], "infiltration"))
                return fail(line, "l'en-tête doit être class,manning,infiltration", error);
            continue;
        }
        LandCoverClass c;
        if (!parseInteger(fields[0], &c.id))
            return fail(line, "la classe n'est pas un entier : " + fields[0], error);
        // Compares the parsed numbers, not the text, so "7" and "+7" count as the same class. The
        // scan grows with the square of the number of classes.
        for (const LandCoverClass& before : read)
            if (before.id == c.id)
                return fail(line, "la classe " + fields[0] + " est présente deux fois", error);
        // The negated comparison also refuses a NaN, which manning <= 0.0 would let through.
        if (!parseNumber(fields[1], &c.manning) || !(c.manning > 0.0) || c.manning > 1e3)
            return fail(line, "manning doit être un nombre au-dessus de 0 (au plus 1000) : " + fields[1], error);
        std::string why;
        if (!InfiltrationMethod::parse(fields[2], c.infiltration, &why))
            return fail(line, why, error);
        // A 16-bit index, as in InfiltrationSettings::methodCells, reaches 65535; with entry 0
        // kept for cells without a method of their own, that leaves room for 65535 classes.
        if (read.size() >= 65535)
            return fail(line, "plus de 65535 classes", error);
        read.push_back(c);
    }
    const bool header = rows.headerSeen();
    // These two reasons concern the text as a whole, so they carry no line number and bypass fail.
    if (!header || read.empty()) {
        if (error)
            *error = header ? "aucune ligne après l'en-tête" : "pas de ligne d'en-tête (class,manning,infiltration)";
        return false;
    }
    table = std::move(read);
    return true;
}
