// The number texts: a settings value, a typed byte size, and the writers whose output
// must read back as the same number.
#include "core/Format.h"
#include "core/PreferencesManager.h"
#include "fuzz/Fuzzing.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = Fuzzing::text(data, size);

    if (const auto value = Format::parseDouble(text)) {
        // Whatever it accepted is written back by the shortest form as the same number.
        if (!std::isnan(*value)) FUZZ_CHECK(Format::parseDouble(Format::shortestDecimal(*value)) == *value);
    }
    if (const auto setting = parseGraphSetting(text)) FUZZ_CHECK(std::isfinite(*setting) && *setting > 0);
    if (const auto bytes = Format::parseByteSize(text)) FUZZ_CHECK(*bytes > 0);
    (void)Format::forLog(text, static_cast<qsizetype>(size % 600));

    // The input's first bytes as a number for the writers.
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (!std::isnan(value)) FUZZ_CHECK(Format::parseDouble(Format::shortestDecimal(value)) == value);
        (void)Format::fixed(value, static_cast<int>(data[size - 1] % 20));
        std::int64_t count;
        std::memcpy(&count, data, sizeof count);
        FUZZ_CHECK(!Format::byteCount(count).isEmpty());
    }
    return 0;
}
