#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

// The update feed and version arithmetic. Pure functions: the feed's text comes from
// the network, so everything here treats it as untrusted input.
//
// A feed is one JSON object listing the published releases, newest anywhere:
//
//     {"releases": [{"version": "1.4.0", "url": "https://host/page", "notes": "..."}]}
//
// "version" and "url" are required; "notes" is optional. A release whose version does
// not parse or whose page is not an HTTPS address is skipped, so one bad entry never
// hides the others; a feed with entries but none of them readable is malformed.
namespace UpdateFeed {

// A version as dotted numbers with an optional pre-release label: "1.4", "1.4.2",
// "2.0-beta2". Missing trailing numbers count as 0 ("1.4" equals "1.4.0"); a
// pre-release comes before its release ("2.0-beta2" < "2.0").
struct Version {
    std::vector<unsigned> numbers;
    QString preRelease;
};

// None for anything but one to four dot-separated decimal numbers (each at most nine
// digits), optionally followed by "-" and a label of letters, digits and dots.
std::optional<Version> parseVersion(QStringView text);
// Negative, zero or positive as a is older than, equal to or newer than b.
int compare(const Version& a, const Version& b);

struct Release {
    QString version;
    QUrl pageUrl;  // where the user gets it; always https
    QString notes; // plain text, control characters removed, capped in length and lines
};

// The outcome of reading a feed against the running version.
struct UpToDate {};
struct NewerRelease {
    Release release;
};
struct Malformed {
    QString reason;
};
using Verdict = std::variant<UpToDate, NewerRelease, Malformed>;

// The newest valid release in the feed, or why the feed could not be read.
// Pre-releases count only when `includePreReleases` is set.
std::variant<std::optional<Release>, Malformed> newestRelease(const QByteArray& feed, bool includePreReleases);
// Reads the feed and compares its newest release with `runningVersion`. Pre-releases
// are offered only to a running pre-release.
Verdict evaluate(const QByteArray& feed, const QString& runningVersion);

}  // namespace UpdateFeed
