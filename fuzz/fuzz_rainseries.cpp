// Fuzz target: a rain series (hyetograph) read from any text, then the
// forcing it makes read at every time it names and between them. Any crash,
// sanitizer report or broken invariant is a fault.

#include "fuzzsupport.h"

#include "simulation/forcing.h"
#include "simulation/rainseries.h"

#include <cmath>
#include <string>

using fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TimeSeries series;
    series.times = {-1.0};
    series.values = {-1.0};
    std::string error;
    if (!readRainSeries(text, series, &error)) {
        // Refused: one line of reason, and the series as it was.
        require(!error.empty() && error.find('\n') == std::string::npos);
        require(series.times.size() == 1 && series.times[0] == -1.0);
        return 0;
    }
    require(!series.times.empty() && series.times.size() == series.values.size());
    for (std::size_t i = 0; i < series.times.size(); ++i) {
        require(std::isfinite(series.times[i]) && std::isfinite(series.values[i]));
        require(i == 0 || series.times[i] > series.times[i - 1]);
    }
    const Forcing forcing = Forcing::series(series);
    require(forcing.rateAt(std::nextafter(series.times[0], -INFINITY)) == 0.0);
    for (std::size_t i = 0; i < series.times.size(); ++i) {
        const double t = series.times[i];
        require(forcing.rateAt(t) == series.values[i]);
        const double next = forcing.nextChange(t);
        require(next > t);
        require(i + 1 == series.times.size() ? std::isinf(next) : next == series.times[i + 1]);
    }
    return 0;
}
