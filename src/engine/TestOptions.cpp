/*
 * Turns the test options into display labels and into JSON, and reads them back from JSON. Labels
 * are for display and have no parser here; JSON carries the raw value, which the readers look up
 * with fromRawValue, so what toJson wrote comes back as the same enumerator. A new enumerator
 * therefore needs both a label here and an entry in its EnumTable.
 */
#include "engine/TestOptions.h"

QString label(ThroughputTestOptions option) {
    switch (option) {
    case ThroughputTestOptions::size64KB: return QStringLiteral("64K");
    case ThroughputTestOptions::size128KB: return QStringLiteral("128K");
    case ThroughputTestOptions::size256KB: return QStringLiteral("256K");
    case ThroughputTestOptions::size512KB: return QStringLiteral("512K");
    case ThroughputTestOptions::size1MB: return QStringLiteral("1MB");
    case ThroughputTestOptions::size2MB: return QStringLiteral("2MB");
    case ThroughputTestOptions::size4MB: return QStringLiteral("4MB");
    case ThroughputTestOptions::size8MB: return QStringLiteral("8MB");
    case ThroughputTestOptions::size16MB: return QStringLiteral("16MB");
    case ThroughputTestOptions::size32MB: return QStringLiteral("32MB");
    case ThroughputTestOptions::size64MB: return QStringLiteral("64MB");
    }
    // Reached only by a value that is no enumerator, such as one made by a cast; the label is then
    // a null QString.
    return {};
}

QString label(BytesPerCycleOptions option) {
    switch (option) {
    case BytesPerCycleOptions::size512MB: return QStringLiteral("512MB");
    case BytesPerCycleOptions::size1GB: return QStringLiteral("1GB");
    case BytesPerCycleOptions::size2GB: return QStringLiteral("2GB");
    case BytesPerCycleOptions::size4GB: return QStringLiteral("4GB");
    case BytesPerCycleOptions::size8GB: return QStringLiteral("8GB");
    case BytesPerCycleOptions::size16GB: return QStringLiteral("16GB");
    case BytesPerCycleOptions::custom: return QStringLiteral("Custom");
    }
    return {};
}

QString label(PerformanceTestType type) { return rawText(type); }

Json toJson(ThroughputTestOptions option) { return rawValue(option); }
Json toJson(BytesPerCycleOptions option) { return rawValue(option); }
// rawValue gives a string_view here, so the text is copied into a std::string that the JSON value
// can own.
Json toJson(PerformanceTestType type) { return std::string(rawValue(type)); }

ThroughputTestOptions throughputTestOptionsFromJson(const JsonReader& in) {
    const auto raw = in.as<std::uint64_t>();
    // 65536 gives size64KB, while 65537 matches no case and falls through to the failure below.
    if (auto option = fromRawValue<ThroughputTestOptions>(raw)) return *option;
    // No return follows, so this function relies on fail() not coming back; the two readers below
    // do the same.
    in.fail(std::to_string(raw) + " is not a chunk size option");
}

BytesPerCycleOptions bytesPerCycleOptionsFromJson(const JsonReader& in) {
    const auto raw = in.as<std::uint64_t>();
    // 0 is a valid input here and gives custom, because custom is listed in the table.
    if (auto option = fromRawValue<BytesPerCycleOptions>(raw)) return *option;
    in.fail(std::to_string(raw) + " is not a bytes-per-cycle option");
}

PerformanceTestType performanceTestTypeFromJson(const JsonReader& in) {
    const auto raw = in.as<std::string>();
    if (auto type = fromRawValue<PerformanceTestType>(raw)) return *type;
    in.fail("unknown test type");
}
