// The mount table as the kernel writes it (/proc/self/mountinfo), through everything
// that reads an entry.
#include "fuzz/Fuzzing.h"
#include "storage/MountInfo.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray table = Fuzzing::bytes(data, size);
    FUZZ_CHECK(MountInfo::unescape(table).size() <= table.size());
    for (const MountInfo::Entry& entry : MountInfo::parse(table)) {
        FUZZ_CHECK(entry.mountPoint.startsWith(QLatin1Char('/')));
        const MountedVolume volume = MountInfo::classify(entry);
        FUZZ_CHECK(volume.mountPoint == entry.mountPoint);
        // Credentials in a mount source never reach a record.
        if (volume.remountURL) FUZZ_CHECK(volume.remountURL->password().isEmpty());
        FUZZ_CHECK(volume.isLocal || !volume.isBrowsable);
        (void)MountInfo::isVolumeLike(entry);
        (void)MountInfo::option(entry.superOptions, u"addr");
        (void)MountInfo::formatDescription(entry.filesystemType);
    }
    return 0;
}
