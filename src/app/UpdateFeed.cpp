#include "app/UpdateFeed.h"

#include "core/Format.h"
#include "core/JsonCodec.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace UpdateFeed {

namespace {

constexpr qsizetype maxNotesLength = 2000;
// The alert grows with its text; more lines than this push its buttons off a laptop's
// screen. The release page holds the rest.
constexpr qsizetype maxNotesLines = 15;
constexpr qsizetype maxVersionLength = 64;

// A page address the user may be sent to: https with a host, nothing else.
std::optional<QUrl> pageUrl(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    if (!url.userInfo().isEmpty()) return std::nullopt;  // no "https://trusted@elsewhere" tricks
    return url;
}

// Plain, short text for a message box: line breaks kept, other control characters dropped.
QString cleanNotes(const std::string& text) {
    QString notes = QString::fromStdString(text);
    // A label breaks lines at these too; counted as the line breaks they are.
    notes.replace(QChar(QChar::LineSeparator), u'\n').replace(QChar(QChar::ParagraphSeparator), u'\n');
    notes.removeIf([](QChar c) { return c.category() == QChar::Other_Control && c != u'\n'; });
    if (notes.size() > maxNotesLength) notes = notes.left(maxNotesLength) + QChar(0x2026);
    notes = notes.trimmed();
    if (const QStringList lines = notes.split(u'\n'); lines.size() > maxNotesLines)
        notes = lines.first(maxNotesLines).join(u'\n') + QChar(0x2026);
    return notes;
}

// Dot-separated labels, field by field: numbers by value and before words, words by
// text; a label that runs out first is older ("rc.1" < "rc.1.1", "beta.2" < "beta.10").
int comparePreRelease(const QString& a, const QString& b) {
    const QStringList x = a.split(u'.');
    const QStringList y = b.split(u'.');
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
        bool xNumeric = false;
        bool yNumeric = false;
        const qulonglong xValue = x[i].toULongLong(&xNumeric);
        const qulonglong yValue = y[i].toULongLong(&yNumeric);
        if (xNumeric && yNumeric) {
            if (xValue != yValue) return xValue < yValue ? -1 : 1;
        } else if (xNumeric != yNumeric) {
            return xNumeric ? -1 : 1;
        } else if (const int order = x[i].compare(y[i], Qt::CaseInsensitive); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> parseVersion(QStringView text) {
    if (text.size() > maxVersionLength) return std::nullopt;
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{1,9})(?:\\.([0-9]{1,9}))?(?:\\.([0-9]{1,9}))?(?:\\.([0-9]{1,9}))?"
                       "(?:-([0-9A-Za-z]+(?:\\.[0-9A-Za-z]+)*))?")));
    const QRegularExpressionMatch match = pattern.match(text.toString());
    if (!match.hasMatch()) return std::nullopt;
    Version version;
    for (int group = 1; group <= 4; ++group) {
        const QStringView part = match.capturedView(group);
        if (part.isEmpty()) break;
        version.numbers.push_back(part.toUInt());
    }
    version.preRelease = match.captured(5);
    return version;
}

int compare(const Version& a, const Version& b) {
    const std::size_t length = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned x = i < a.numbers.size() ? a.numbers[i] : 0;
        const unsigned y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // The release itself is newer than any of its pre-releases.
    if (a.preRelease.isEmpty() != b.preRelease.isEmpty()) return a.preRelease.isEmpty() ? 1 : -1;
    return comparePreRelease(a.preRelease, b.preRelease);
}

std::variant<std::optional<Release>, Malformed> newestRelease(const QByteArray& feed, bool includePreReleases) {
    try {
        const Json document = parseJson(std::string_view(feed.constData(), static_cast<std::size_t>(feed.size())));
        const JsonReader root(document);
        root.requireObject();
        const JsonReader releases = root.field("releases");
        releases.requireArray();

        std::optional<Release> newest;
        std::optional<Version> newestVersion;
        bool anyReadable = false;
        for (const Json& entry : releases.json()) {
            if (!entry.is_object()) continue;
            const auto version = entry.find("version");
            const auto url = entry.find("url");
            if (version == entry.end() || !version->is_string() || url == entry.end() || !url->is_string()) continue;
            const QString versionText = QString::fromStdString(version->get<std::string>());
            const std::optional<Version> parsed = parseVersion(versionText);
            const std::optional<QUrl> page = pageUrl(url->get<std::string>());
            if (!parsed || !page) continue;
            anyReadable = true;
            if (!parsed->preRelease.isEmpty() && !includePreReleases) continue;
            if (newestVersion && compare(*parsed, *newestVersion) <= 0) continue;
            const auto notes = entry.find("notes");
            newestVersion = parsed;
            newest = Release{versionText, *page,
                             notes != entry.end() && notes->is_string() ? cleanNotes(notes->get<std::string>()) : QString()};
        }
        // Skipping a bad entry keeps the good ones; with none good, the feed itself is
        // wrong, and "up to date" would be said to everyone for as long as it stays so.
        if (!anyReadable && !releases.json().empty())
            return Malformed{QStringLiteral("none of its releases has a usable version and HTTPS page")};
        return newest;
    } catch (const JsonDecodeError& error) {
        return Malformed{Format::forLog(QString::fromStdString(error.what()), 200)};
    }
}

Verdict evaluate(const QByteArray& feed, const QString& runningVersion) {
    const std::optional<Version> running = parseVersion(runningVersion);
    if (!running) return Malformed{QStringLiteral("the running version cannot be compared")};
    auto newest = newestRelease(feed, !running->preRelease.isEmpty());
    if (auto* malformed = std::get_if<Malformed>(&newest)) return *malformed;
    const std::optional<Release>& release = std::get<std::optional<Release>>(newest);
    if (!release) return UpToDate{};
    if (compare(*parseVersion(release->version), *running) > 0) return NewerRelease{*release};
    return UpToDate{};
}

}  // namespace UpdateFeed
