#include "simulation/serialwaterpropagator.h"

#include "terrain/terraingrid.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

// The neighbours of cell c at c + offset[k], clockwise from the upper left
// (the upper row is y - 1).
struct Neighbours {
    std::ptrdiff_t offset[8];

    explicit Neighbours(std::ptrdiff_t width)
        : offset{-width - 1, -width, -width + 1, 1, width + 1, width, width - 1, -1}
    {
    }
};

void sweepCell(const double* altitude, const double* water, double* delta,
               const Neighbours& around, std::ptrdiff_t c, double rate)
{
    const double w = water[c];
    if (w <= 0.0)
        return;
    const double surface = altitude[c] + w;
    double lowest = surface;
    double sum = 0.0;
    // Held so that the neighbours are read once.
    double drop[8];
    for (int k = 0; k < 8; ++k) {
        const std::ptrdiff_t n = c + around.offset[k];
        const double neighbour = altitude[n] + water[n];
        if (neighbour < lowest)
            lowest = neighbour;
        const double d = surface - neighbour;
        if (d < 0.0) {
            drop[k] = 0.0;
        } else {
            drop[k] = d;
            sum = sum + d;
        }
    }
    if (sum <= 0.0)
        return;
    // A subnormal sum (a thin film on ground at altitude 0.0) makes 1 / sum
    // overflow, and infinity x 0.0 would hand NaN to the neighbours.
    const double f = 1.0 / sum;
    if (f > std::numeric_limits<double>::max())
        return;
    double m = w < sum ? w : sum;
    if (m > surface - lowest)
        m = surface - lowest;
    const double amount = m * rate;
    delta[c] = delta[c] - amount;
    for (int k = 0; k < 8; ++k) {
        const std::ptrdiff_t n = c + around.offset[k];
        delta[n] = f * drop[k] * amount + delta[n];
    }
}

} // namespace

SerialWaterPropagator::SerialWaterPropagator(double rate)
    : rate(rate),
      width(0),
      height(0)
{
}

void SerialWaterPropagator::setRate(double rate)
{
    this->rate = rate;
}

void SerialWaterPropagator::step(TerrainGrid* grid)
{
    prepareScratch(*grid);
    std::fill(delta.begin(), delta.end(), 0.0);
    // Plain pointers: the stores into delta cannot then be taken for
    // changes to the grid's layers, which would be read again after each.
    const double* altitude = grid->altitude.data();
    double* water = grid->water.data();
    double* change = delta.data();
    const std::ptrdiff_t w = grid->width;
    const Neighbours around(w);
    for (std::ptrdiff_t y = 1; y < grid->height - 1; ++y)
        for (std::ptrdiff_t x = 1; x < w - 1; ++x)
            sweepCell(altitude, water, change, around, x + y * w, rate);
    for (std::size_t i = 0; i < delta.size(); ++i)
        water[i] = change[i] + water[i];
}

// The layer survives between steps; a grid of another size (a new terrain)
// is the only reason to replace it.
void SerialWaterPropagator::prepareScratch(const TerrainGrid& grid)
{
    if (!delta.empty() && width == grid.width && height == grid.height)
        return;
    width = grid.width;
    height = grid.height;
    std::vector<double>(std::size_t(width) * std::size_t(height)).swap(delta);
}
