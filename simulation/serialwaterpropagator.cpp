#include "simulation/serialwaterpropagator.h"

#include "terrain/terraingrid.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

// Clockwise from the upper left; the upper row is y - 1.
const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
const int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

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
    for (int y = 1; y < grid->height - 1; ++y)
        for (int x = 1; x < grid->width - 1; ++x)
            sweepCell(*grid, x, y);
    for (std::size_t i = 0; i < delta.size(); ++i)
        grid->water[i] = delta[i] + grid->water[i];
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

void SerialWaterPropagator::sweepCell(const TerrainGrid& grid, int x, int y)
{
    const int c = x + y * grid.width;
    const double w = grid.water[c];
    if (w <= 0.0)
        return;
    const double surface = grid.altitude[c] + w;
    double lowest = surface;
    double sum = 0.0;
    // Held so that the neighbours are read once.
    double drop[8];
    for (int k = 0; k < 8; ++k) {
        const int n = x + dx[k] + (y + dy[k]) * grid.width;
        const double neighbour = grid.altitude[n] + grid.water[n];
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
        const int n = x + dx[k] + (y + dy[k]) * grid.width;
        delta[n] = f * drop[k] * amount + delta[n];
    }
}
