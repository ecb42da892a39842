#ifndef SYNTHETICTERRAIN_H
#define SYNTHETICTERRAIN_H

#include "terrain/terraingrid.h"

#include <functional>
#include <memory>

// A source of pseudo-random draws, each an integer from 0 to 32767.
using DrawSource = std::function<int()>;

// One draw from the C library's shared generator, reduced to 0 ... 32767.
int cLibraryDraw();

// Egg-box test surface: sin(u) + sin(v) + 3 with u, v stepping 0.25 rad per
// cell from the centre, plus a noise of up to 0.25 m (one draw per cell,
// taken column by column). Altitudes lie between 1.0 and 5.25.
std::unique_ptr<TerrainGrid> makeSineTerrain(int width, int height);
std::unique_ptr<TerrainGrid> makeSineTerrain(int width, int height, const DrawSource& draw);

// A plain at 3 m with borders raised to 4.5 m, then `mountains` flat-topped
// rectangular mountains and `lakes` lakes placed at random (five draws each).
// Sizes below 20 are raised to 20. The version without a draw source reseeds
// the C library's generator from the clock once the borders are up.
std::unique_ptr<TerrainGrid> makeRandomTerrain(int width, int height, int mountains, int lakes);
std::unique_ptr<TerrainGrid> makeRandomTerrain(int width, int height, int mountains, int lakes,
                                               const DrawSource& draw);

#endif
