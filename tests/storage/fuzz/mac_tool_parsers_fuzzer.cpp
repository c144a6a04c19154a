// The output of the macOS system tools (mount, networksetup, ifconfig, route, diskutil),
// each parser fed the same text.
#include "fuzz/Fuzzing.h"
#include "storage/MacToolParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace MacToolParsers;
    const QString output = Fuzzing::text(data, size);

    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (const auto mount = splitMountLine(line)) FUZZ_CHECK(line.startsWith(mount->device));
        if (const auto speed = matchSpeedPatterns(line)) FUZZ_CHECK(speed->second >= 0 && !speed->first.isEmpty());
    }
    (void)mountPointsOfTypes(output, {QStringLiteral("smbfs"), QStringLiteral("nfs"), QStringLiteral("webdav")});
    for (const HardwarePort& port : parseHardwarePorts(output)) (void)hardwarePortInListing(output, port.device);
    const ParsedInterfaceInfo details = parseInterfaceDetails(output, QStringLiteral("en0"));
    if (details.mtu) FUZZ_CHECK(*details.mtu >= 0);
    for (const QString& port : {QStringLiteral("Ethernet"), QStringLiteral("Wi-Fi")}) {
        const InterfaceSpeedInfo media = parseMediaOutput(output, port);
        if (media.speedMbps) FUZZ_CHECK(*media.speedMbps >= 0);
    }
    (void)parseRouteInterface(output);
    (void)parseDiskProtocol(output);
    return 0;
}
