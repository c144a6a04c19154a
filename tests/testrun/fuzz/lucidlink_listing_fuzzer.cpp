// The LucidLink tool's "list" output (first line: the volume's mount path).
#include "fuzz/Fuzzing.h"
#include "testrun/LucidLinkCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = Fuzzing::text(data, size);
    const qsizetype newline = input.indexOf(QLatin1Char('\n'));
    const QString mountPath = newline < 0 ? input : input.left(newline);
    const QString listing = newline < 0 ? QString() : input.mid(newline + 1);

    for (const LucidLink::LucidInstance& instance : LucidLink::parseLucidInstances(listing))
        FUZZ_CHECK(!instance.filespace.isEmpty() && !instance.filespace.contains(QLatin1Char('\n')));
    const QString command = LucidLink::cacheCommand(QStringLiteral("lucid2"), mountPath, listing);
    // Only the tool's own words lead the text a user may copy.
    FUZZ_CHECK(command.startsWith(QStringLiteral("lucid2 ")));
    FUZZ_CHECK(!command.contains(QLatin1Char('\n')));
    return 0;
}
