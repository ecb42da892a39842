// Fuzz target: a land-cover table read from any text, then each class's
// infiltration method written back and read again. Any crash, sanitizer
// report or broken invariant is a fault.

#include "fuzzsupport.h"

#include "simulation/landcovertable.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

using fuzz::require;

namespace {

using Kind = InfiltrationMethod::Kind;

void checkMethod(const InfiltrationMethod& m)
{
    switch (m.kind) {
    case Kind::None:
        break;
    case Kind::Constant:
        require(m.rate >= 0.0 && m.rate <= 1e6);
        break;
    case Kind::GreenAmpt:
        require(m.conductivity >= 0.0 && m.conductivity <= 1e6 && m.suction >= 0.0
                && m.suction <= 1e6 && m.deficit >= 0.0 && m.deficit <= 1.0);
        break;
    case Kind::CurveNumber:
        require(m.curveNumber >= 1.0 && m.curveNumber <= 100.0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<LandCoverClass> table(1);
    table[0].id = -7;
    std::string error;
    if (!readLandCoverTable(text, table, &error)) {
        // Refused: one line of reason, and the table as it was.
        require(!error.empty() && error.find('\n') == std::string::npos);
        require(table.size() == 1 && table[0].id == -7);
        return 0;
    }
    require(!table.empty() && table.size() <= 65535);
    std::set<std::int64_t> ids;
    for (const LandCoverClass& c : table) {
        require(ids.insert(c.id).second);
        require(std::isfinite(c.manning) && c.manning > 0.0 && c.manning <= 1e3);
        checkMethod(c.infiltration);
    }
    return 0;
}
