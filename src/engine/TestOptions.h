#pragma once

#include "core/EnumCases.h"
#include "core/JsonCodec.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

// The user's choice of chunk size: the size of every single write or read call.
enum class ThroughputTestOptions : std::uint64_t {
    size64KB = 65536,
    size128KB = 131072,
    size256KB = 262144,
    size512KB = 524288,
    size1MB = 1048576,
    size2MB = 2097152,
    size4MB = 4194304,
    size8MB = 8388608,
    size16MB = 16777216,
    size32MB = 33554432,
    size64MB = 67108864,
};

// Bytes written per cycle; `custom` (0) is a marker meaning the count comes from the
// configuration's custom value, not a size.
enum class BytesPerCycleOptions : std::uint64_t {
    size512MB = 536870912,
    size1GB = 1073741824,
    size2GB = 2147483648,
    size4GB = 4294967296,
    size8GB = 8589934592,
    size16GB = 17179869184,
    custom = 0,
};

enum class PerformanceTestType {
    throughputTest,
};

// Raw values are what leaves the process (configurations, result files): the sizes'
// byte counts, the test type's text.
template <>
struct EnumTable<ThroughputTestOptions> {
    static constexpr auto cases = numericEnumCases(std::array{
        ThroughputTestOptions::size64KB, ThroughputTestOptions::size128KB, ThroughputTestOptions::size256KB,
        ThroughputTestOptions::size512KB, ThroughputTestOptions::size1MB, ThroughputTestOptions::size2MB,
        ThroughputTestOptions::size4MB, ThroughputTestOptions::size8MB, ThroughputTestOptions::size16MB,
        ThroughputTestOptions::size32MB, ThroughputTestOptions::size64MB});
};
template <>
struct EnumTable<BytesPerCycleOptions> {
    static constexpr auto cases = numericEnumCases(std::array{
        BytesPerCycleOptions::size512MB, BytesPerCycleOptions::size1GB, BytesPerCycleOptions::size2GB,
        BytesPerCycleOptions::size4GB, BytesPerCycleOptions::size8GB, BytesPerCycleOptions::size16GB,
        BytesPerCycleOptions::custom});
};
template <>
struct EnumTable<PerformanceTestType> {
    static constexpr std::array<EnumCase<PerformanceTestType>, 1> cases{
        {{PerformanceTestType::throughputTest, "Throughput Test"}}};
};

constexpr std::uint64_t rawValue(ThroughputTestOptions option) { return static_cast<std::uint64_t>(option); }
constexpr std::uint64_t rawValue(BytesPerCycleOptions option) { return static_cast<std::uint64_t>(option); }
constexpr std::string_view rawValue(PerformanceTestType type) { return rawValueOf(type); }

// "64K" ... "512K", "1MB" ... "64MB"; "512MB" ... "16GB", "Custom"; "Throughput Test".
QString label(ThroughputTestOptions option);
QString label(BytesPerCycleOptions option);
QString label(PerformanceTestType type);

// JSON: the raw value (a number, or the text for PerformanceTestType). A value that
// is no raw value of the type fails the decode.
Json toJson(ThroughputTestOptions option);
Json toJson(BytesPerCycleOptions option);
Json toJson(PerformanceTestType type);
ThroughputTestOptions throughputTestOptionsFromJson(const JsonReader& in);
BytesPerCycleOptions bytesPerCycleOptionsFromJson(const JsonReader& in);
PerformanceTestType performanceTestTypeFromJson(const JsonReader& in);
