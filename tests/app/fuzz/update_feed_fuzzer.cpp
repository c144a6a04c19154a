// The update feed as it comes from the network, and the version texts inside it.
// The input's first line is the running version; the rest is the feed.
// What must hold for every input:
//   - reading the feed ends in a verdict, never in an exception or a crash;
//   - a release offered is newer than the running version, has a version that reads
//     back, an https page with a host and no user part, and short notes without
//     control characters other than line breaks;
//   - comparing versions is an order: a version equals itself, and swapping the
//     two sides turns the sign.
#include "app/UpdateFeed.h"
#include "fuzz/Fuzzing.h"

#include <variant>

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

void checkRelease(const UpdateFeed::Release& release) {
    FUZZ_CHECK(UpdateFeed::parseVersion(release.version).has_value());
    FUZZ_CHECK(release.pageUrl.scheme() == QLatin1String("https"));
    FUZZ_CHECK(!release.pageUrl.host().isEmpty());
    FUZZ_CHECK(release.pageUrl.userInfo().isEmpty());
    FUZZ_CHECK(release.notes.size() <= 2001);
    for (const QChar c : release.notes) FUZZ_CHECK(c.category() != QChar::Other_Control || c == u'\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = Fuzzing::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QString running = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QByteArray feed = newline < 0 ? QByteArray() : input.mid(newline + 1);

    const std::optional<UpdateFeed::Version> runningVersion = UpdateFeed::parseVersion(running);
    if (runningVersion) FUZZ_CHECK(UpdateFeed::compare(*runningVersion, *runningVersion) == 0);

    for (const bool preReleases : {false, true}) {
        const auto newest = UpdateFeed::newestRelease(feed, preReleases);
        if (const auto* release = std::get_if<std::optional<UpdateFeed::Release>>(&newest); release && *release) {
            checkRelease(**release);
            const auto version = UpdateFeed::parseVersion((*release)->version);
            FUZZ_CHECK(preReleases || version->preRelease.isEmpty());
            if (runningVersion) {
                const int forward = UpdateFeed::compare(*version, *runningVersion);
                FUZZ_CHECK(sign(forward) == -sign(UpdateFeed::compare(*runningVersion, *version)));
            }
        }
    }

    const UpdateFeed::Verdict verdict = UpdateFeed::evaluate(feed, running);
    if (const auto* newer = std::get_if<UpdateFeed::NewerRelease>(&verdict)) {
        FUZZ_CHECK(runningVersion.has_value());
        checkRelease(newer->release);
        FUZZ_CHECK(UpdateFeed::compare(*UpdateFeed::parseVersion(newer->release.version), *runningVersion) > 0);
    }
    if (!runningVersion) FUZZ_CHECK(std::holds_alternative<UpdateFeed::Malformed>(verdict));
    return 0;
}
