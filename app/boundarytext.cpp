/*
 * Turns a BoundaryConditions::ReadError into a French sentence for display. boundaryReason first
 * offers the problem to wholeFile, and an empty answer there means that the fault belongs to one
 * line, so the text is then built by lineProblem behind a line number. The two switches therefore
 * divide the Problem values between them, and a new value needs a case in one of them. Nothing is
 * stored between calls. The CSV's own keywords (where, kind, closed, level) stay in English inside
 * the French text, since they are what the user has to type.
 */
#include "app/boundarytext.h"

namespace {

using Problem = BoundaryConditions::ReadError::Problem;

// The problems of the file as a whole, which name no line.
QString wholeFile(Problem problem)
{
    switch (problem) {
    case Problem::TooLarge:
        // The shift divides by 1048576 to give whole mebibytes, rounding down: a limit of 16777216
        // bytes would print as 16.
        return QStringLiteral("le fichier dépasse %1 Mio").arg(BoundaryConditions::maxTextSize >> 20);
    case Problem::NotInvertible:
        return QStringLiteral("le géoréférencement du terrain ne peut pas être inversé");
    case Problem::NoHeader:
        return QStringLiteral("pas de ligne d'en-tête (where,kind,time_s,value)");
    case Problem::EmptyGrid: return QStringLiteral("le terrain est vide");
    case Problem::OutOfMemory: return QStringLiteral("mémoire insuffisante pour lire le fichier");
    case Problem::CannotRead: return QStringLiteral("le fichier n'a pas pu être lu");
    // The empty string is a signal, not a message: it sends boundaryReason on to lineProblem. A
    // whole-file problem without a case above would thus be reported with a line number.
    default: return {};
    }
}

// A kind of condition as the file names it, in French.
QString kindWord(const std::string& kind)
{
    if (kind == "closed")
        return QStringLiteral("fermé (closed)");
    if (kind == "free")
        return QStringLiteral("libre (free)");
    if (kind == "level")
        return QStringLiteral("niveau (level)");
    if (kind == "discharge")
        return QStringLiteral("débit (discharge)");
    // An unlisted word is shown as it came, so the message still names something.
    return QString::fromStdString(kind);
}

// Expects error.text to hold the offending piece of the line; error.other is a second piece whose
// meaning depends on the problem.
QString lineProblem(const BoundaryConditions::ReadError& e)
{
    const QString q = QStringLiteral("« %1 »").arg(QString::fromStdString(e.text));
    const QString other = QString::fromStdString(e.other);
    switch (e.problem) {
    case Problem::LineTooLong:
        return QStringLiteral("plus de %1 caractères").arg(BoundaryConditions::maxLineLength);
    case Problem::FieldCount: return QStringLiteral("4 champs attendus (where,kind,time_s,value)");
    case Problem::BadHeader: return QStringLiteral("l'en-tête attendu est where,kind,time_s,value");
    case Problem::BadRange:
        return QStringLiteral("un tronçon de bord s'écrit avec le nom du bord et deux coordonnées le "
                              "long de celui-ci (« west 0 500 »), pas %1").arg(q);
    case Problem::BadWhere:
        return QStringLiteral("where doit être north, south, east, west, « x y » ou « x1 y1 x2 y2 », "
                              "pas %1").arg(q);
    case Problem::BadKind:
        return QStringLiteral("kind doit être closed, free, level ou discharge, pas %1").arg(q);
    // Here text holds the kind, not the place, so it goes through kindWord instead of being quoted
    // as q.
    case Problem::SiteKind:
        return QStringLiteral("un point ou une ligne ne prend qu'un débit ou un niveau, pas %1")
            .arg(kindWord(e.text));
    case Problem::AlreadyLevel: return QStringLiteral("%1 a déjà un niveau").arg(q);
    case Problem::TooManySources:
        return QStringLiteral("plus de %1 points et lignes").arg(BoundaryConditions::maxSources);
    case Problem::EdgeAlready:
        // The two-argument arg() fills both places in one pass, so a "%2" typed in the user's file
        // and carried in q is not taken for a placeholder. Chained calls would replace it.
        return QStringLiteral("%1 est déjà %2").arg(q, kindWord(e.other));
    case Problem::ClosedTakesNothing:
        return QStringLiteral("un bord fermé ne prend ni temps ni valeur");
    case Problem::TimeNeedsValue: return QStringLiteral("un temps demande une valeur (la pente)");
    case Problem::NamedTwice: return QStringLiteral("%1 est nommé deux fois").arg(q);
    case Problem::FreeSeries:
        return QStringLiteral("un bord libre prend une série de pentes ou aucune");
    // Stretches, sources and levels on sites are each reported against the same maxSources limit.
    case Problem::TooManyStretches:
        return QStringLiteral("plus de %1 tronçons de bord").arg(BoundaryConditions::maxSources);
    case Problem::CoversNoCell: return QStringLiteral("%1 ne couvre aucune cellule du bord").arg(q);
    case Problem::Overlaps:
        // Only text is quoted in advance, in q; other is bare, so the template supplies its
        // guillemets.
        return QStringLiteral("%1 chevauche « %2 »").arg(q, other);
    case Problem::AlreadyDischarge: return QStringLiteral("%1 a déjà un débit").arg(q);
    case Problem::TooManyLevels:
        return QStringLiteral("plus de %1 niveaux sur des points et des lignes")
            .arg(BoundaryConditions::maxSources);
    case Problem::BadTime: return QStringLiteral("time_s doit être un nombre fini, pas %1").arg(q);
    case Problem::BadValue: return QStringLiteral("value doit être un nombre fini, pas %1").arg(q);
    case Problem::ValueRange:
        return QStringLiteral("value doit être entre -1e6 et 1e6, pas %1").arg(q);
    case Problem::SlopeNotPositive:
        return QStringLiteral("la pente d'un bord libre doit être positive, pas %1").arg(q);
    case Problem::TimeNotAfter:
        return QStringLiteral("le temps %1 ne suit pas le temps précédent de « %2 »").arg(q, other);
    case Problem::TooManyPoints:
        return QStringLiteral("plus de %1 points dans le temps").arg(BoundaryConditions::maxPoints);
    case Problem::PointOutside: return QStringLiteral("le point %1 est hors du terrain").arg(q);
    case Problem::PointNoData:
        return QStringLiteral("le point %1 est sur une cellule sans données").arg(q);
    case Problem::LineOutside: return QStringLiteral("la ligne %1 sort du terrain").arg(q);
    case Problem::LineNoData:
        return QStringLiteral("la ligne %1 ne traverse que des cellules sans données").arg(q);
    // Naming these values instead of writing a default lets a compiler that checks enum switches
    // point out a Problem left without a case.
    case Problem::TooLarge:
    case Problem::NotInvertible:
    case Problem::NoHeader:
    case Problem::EmptyGrid:
    case Problem::OutOfMemory:
    case Problem::CannotRead:
        break; // the file as a whole: wholeFile's
    }
    return {};
}

} // namespace

QString boundaryReason(const BoundaryConditions::ReadError& error)
{
    const QString whole = wholeFile(error.problem);
    if (!whole.isEmpty())
        return whole;
    return QStringLiteral("ligne %1 : %2").arg(error.line).arg(lineProblem(error));
}
