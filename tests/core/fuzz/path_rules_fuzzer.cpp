// The folder-path rules of the client's write check (granted folders) against a plain component-wise
// reading of the same paths. Input: the candidate path, a line feed, the granted folder.
#include "fuzz/Fuzzing.h"
#include "core/GrantedFolders.h"

#include <QStringList>

namespace {

QStringList components(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = Fuzzing::text(data, size);
    const qsizetype newline = input.indexOf(QLatin1Char('\n'));
    const QString candidate = newline < 0 ? input : input.left(newline);
    const QString folder = newline < 0 ? QString() : input.mid(newline + 1);

    if (GrantedFolders::isPlainAbsolutePath(candidate)) {
        FUZZ_CHECK(candidate.startsWith(QLatin1Char('/')));
        FUZZ_CHECK(!components(candidate).contains(QStringLiteral("..")));
    }
    if (GrantedFolders::isInsideFolder(candidate, folder)) {
        // Canonical paths (no "//", no trailing "/" but the root's): every component of
        // the folder is the same component of the candidate, never a mere text prefix.
        const QStringList inner = components(candidate), outer = components(folder);
        const bool canonical = !candidate.contains(QStringLiteral("//")) && !folder.contains(QStringLiteral("//")) &&
                               candidate.startsWith(QLatin1Char('/')) && folder.startsWith(QLatin1Char('/'));
        if (canonical) {
            FUZZ_CHECK(inner.size() >= outer.size());
            for (qsizetype i = 0; i < outer.size(); ++i) FUZZ_CHECK(inner[i] == outer[i]);
        }
    }
    return 0;
}
