/*
 * Turns gauge files into text in both directions: a reading error into one French sentence for the
 * user, and the pinned probes into a file that can be loaded again. The two halves share only the
 * name,where format, so a change to the columns or to the naming rules touches both. Neither does
 * file access or shows anything; the text goes back to the caller.
 */
#include "app/gaugetext.h"

#include "io/resultfiles.h"
#include "terrain/terraingrid.h"

#include <set>

QString gaugeMessage(const QString& file, const GaugeSet::Error& e)
{
    using P = GaugeSet::Problem;
    const QString at = e.line > 0 ? QStringLiteral("%1, ligne %2").arg(file).arg(e.line) : file;
    const QString text = QString::fromStdString(e.text);
    switch (e.problem) {
    case P::TooLarge: return QStringLiteral("%1 : fichier de jauges trop grand (plus de 16 Mio)").arg(at);
    case P::LineTooLong: return QStringLiteral("%1 : ligne de plus de 4096 caractères").arg(at);
    case P::NoHeader: return QStringLiteral("%1 : pas de ligne d'en-tête name,where").arg(at);
    case P::BadHeader:
        // One arg call with both strings fills them in a single pass, so a "%1" quoted from the
        // file is shown as it stands.
        return QStringLiteral("%1 : en-tête name,where attendu, pas « %2 »").arg(at, text);
    case P::BadRow:
        return QStringLiteral("%1 : deux champs attendus (name,where), pas « %2 »").arg(at, text);
    case P::EmptyName: return QStringLiteral("%1 : jauge sans nom").arg(at);
    case P::BadName:
        return QStringLiteral("%1 : le nom « %2 » contient un guillemet ou un caractère de contrôle")
            .arg(at, text);
    case P::DuplicateName:
        return QStringLiteral("%1 : la jauge « %2 » est déjà nommée plus haut").arg(at, text);
    case P::BadWhere:
        return QStringLiteral("%1 : where attend « x y » (un point) ou « x1 y1 x2 y2 » (une "
                              "ligne), pas « %2 »").arg(at, text);
    case P::Outside: return QStringLiteral("%1 : « %2 » est hors du terrain").arg(at, text);
    case P::NoData:
        return QStringLiteral("%1 : le point « %2 » est sur une cellule sans données").arg(at, text);
    case P::ZeroLength:
        return QStringLiteral("%1 : la ligne « %2 » est de longueur nulle").arg(at, text);
    case P::NoFace:
        return QStringLiteral("%1 : la ligne « %2 » est trop courte pour croiser un bord de "
                              "cellule").arg(at, text);
    case P::TooMany: return QStringLiteral("%1 : plus de 10000 jauges").arg(at);
    // Here the text carries the number of gauges, not a quoted field.
    case P::TooManyReadings:
        return QStringLiteral("%1 : %2 jauges relevées si souvent dépassent 20 millions de "
                              "relevés (--gauge-every plus grand)").arg(at, text);
    default: break;
    }
    // Reached by any problem without a case above.
    return QStringLiteral("%1 : le géoréférencement du terrain n'est pas inversible").arg(at);
}

std::string gaugeFileOfProbes(const std::vector<SimulationDriver::Probe>& probes,
                              const TerrainGrid& grid)
{
    std::string text = "name,where\n";
    // Names come from the cell, so a cell pinned twice would give a duplicate name, which is an
    // error in a gauge file; the first pin is kept.
    std::set<std::size_t> written;
    const std::size_t w = std::size_t(grid.width);
    for (const SimulationDriver::Probe& p : probes) {
        if (!written.insert(p.cell).second)
            continue;
        // Cells are numbered row by row: with a width of 151, cell 310 is x = 8, y = 2.
        const int x = int(p.cell % w), y = int(p.cell / w);
        double mx = 0.0, my = 0.0;
        grid.geo.cellCentre(x, y, grid.height, &mx, &my);
        // The space between the two coordinates makes them one where field, and two numbers mean a
        // point.
        text += "c" + std::to_string(x) + "_r" + std::to_string(GeoReference::fileRow(y, grid.height))
            + "," + exactNumber(mx) + " " + exactNumber(my) + "\n";
    }
    return text;
}
