#ifndef BOUNDARYTEXT_H
#define BOUNDARYTEXT_H

#include "simulation/boundaryconditions.h"

#include <QString>

// Why a boundary file was refused, in the user's words: "ligne 7 : …" for a
// line's problem, the file as a whole otherwise.
QString boundaryReason(const BoundaryConditions::ReadError& error);

#endif
