/*
 * Pins down how UpdateFeed reads version numbers and judges a feed against the running version.
 * The version tests go through parseVersion() and compare() with tables of texts. The feed tests
 * hand raw JSON, from a fixture file or built in place, to evaluate() and look at which
 * alternative of the Verdict variant comes back: UpToDate, NewerRelease or Malformed. Two of them
 * go on to check the release's notes, which come back cleaned and shortened.
 */
#include "app/UpdateFeed.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// VT_APP_FIXTURES has to be a string literal from the build, as it is joined to "/" at compile
// time. A file that cannot be opened gives empty bytes.
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(VT_APP_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both texts must be valid versions: the optionals are dereferenced without a check.
int compareTexts(const char* a, const char* b) {
    return UpdateFeed::compare(*UpdateFeed::parseVersion(QString::fromLatin1(a)), *UpdateFeed::parseVersion(QString::fromLatin1(b)));
}

}  // namespace

// One to four numbers, then an optional label after a hyphen; spaces, a leading v and a trailing
// line break are refused rather than trimmed. The texts are decoded as UTF-8 so that the accented
// letter and the Arabic-Indic digit reach the parser as themselves.
TEST(UpdateVersion, ParsesOnlyDottedNumbersWithAnOptionalLabel) {
    const struct { const char* text; bool valid; } table[] = {
        {"1", true},          {"1.4", true},       {"1.4.2", true},        {"1.4.2.7", true},
        {"2.0-beta2", true},  {"2.0-rc.1", true},  {"0.1", true},
        {"", false},          {"1.", false},       {".1", false},          {"1..2", false},
        {"1.2.3.4.5", false}, {"v1.2", false},     {"1.2 ", false},        {" 1.2", false},
        {"1.2\n", false},     {"1.2-", false},     {"1.2-beta..1", false}, {"1.2-béta", false},
        {"1234567890", false},  // more than nine digits would overflow
        {"\u0661.2", false},    // Arabic-Indic digit one
    };
    for (const auto& row : table)
        EXPECT_EQ(UpdateFeed::parseVersion(QString::fromUtf8(row.text)).has_value(), row.valid) << row.text;
}

TEST(UpdateVersion, ComparesNumbersByValueAndPreReleasesBeforeTheirRelease) {
    // Missing numbers count as 0, so 1.0 equals 1.0.0, and 1.2 comes before 1.10 because 2 is less
    // than 10. The numbers decide first: 1.9-rc is older than 1.10. Label parts compare by value
    // when both are numbers (beta.2 before beta.10), a number comes before a word, a shorter label
    // before its extension, and case is ignored.
    const struct { const char* a; const char* b; int order; } table[] = {
        {"1.0", "1.0.0", 0},          {"1.2", "1.10", -1},           {"2", "1.99.99", 1},
        {"1.0.1", "1.0", 1},          {"2.0-beta", "2.0", -1},       {"2.0", "2.0-rc.1", 1},
        {"2.0-beta.2", "2.0-beta.10", -1}, {"2.0-alpha", "2.0-beta", -1}, {"2.0-rc.1", "2.0-rc.1.1", -1},
        {"2.0-1", "2.0-alpha", -1},   {"2.0-RC.1", "2.0-rc.1", 0},   {"1.9-rc", "1.10", -1},
    };
    for (const auto& row : table) {
        EXPECT_EQ(compareTexts(row.a, row.b), row.order) << row.a << " vs " << row.b;
        EXPECT_EQ(compareTexts(row.b, row.a), -row.order) << row.b << " vs " << row.a;
    }
}

TEST(UpdateFeed, FixturesAgainstTheRunningVersion) {
    enum Expect { upToDate, newer, malformed };
    // feed-newer.json holds both 1.3.1 and 1.10.0-beta.2. The beta is the higher version, since 10
    // is more than 3, yet a running 1.0 is offered 1.3.1.
    const struct { const char* file; const char* running; Expect expect; const char* version; } table[] = {
        // The newest stable release wins; the broken entries around it are skipped.
        {"feed-newer.json", "1.0", newer, "1.3.1"},
        {"feed-newer.json", "1.3.1", upToDate, ""},
        {"feed-newer.json", "1.4", upToDate, ""},
        // A pre-release is offered only to someone already running one.
        {"feed-newer.json", "1.0-beta.1", newer, "1.10.0-beta.2"},
        {"feed-current.json", "1.0", upToDate, ""},
        {"feed-current.json", "1.0-rc.1", newer, "1.0.0"},
        {"feed-empty.json", "1.0", upToDate, ""},
        {"feed-truncated.json", "1.0", malformed, ""},
        {"feed-wrong-shape.json", "1.0", malformed, ""},
        {"feed-html.json", "1.0", malformed, ""},
    };
    for (const auto& row : table) {
        const QByteArray feed = fixture(row.file);
        // A missing fixture must fail here; otherwise its empty bytes would be judged as if they
        // were the feed.
        ASSERT_FALSE(feed.isEmpty()) << row.file;
        const UpdateFeed::Verdict verdict = UpdateFeed::evaluate(feed, QLatin1String(row.running));
        SCOPED_TRACE(std::string(row.file) + " running " + row.running);
        switch (row.expect) {
        case upToDate: EXPECT_TRUE(std::holds_alternative<UpdateFeed::UpToDate>(verdict)); break;
        case malformed: EXPECT_TRUE(std::holds_alternative<UpdateFeed::Malformed>(verdict)); break;
        case newer:
            ASSERT_TRUE(std::holds_alternative<UpdateFeed::NewerRelease>(verdict));
            EXPECT_EQ(std::get<UpdateFeed::NewerRelease>(verdict).release.version, QLatin1String(row.version));
            break;
        }
    }
}

TEST(UpdateFeed, ReleaseTextIsMadeSafeToShow) {
    const auto verdict = UpdateFeed::evaluate(fixture("feed-newer.json"), QStringLiteral("1.0"));
    ASSERT_TRUE(std::holds_alternative<UpdateFeed::NewerRelease>(verdict));
    const UpdateFeed::Release& release = std::get<UpdateFeed::NewerRelease>(verdict).release;
    EXPECT_EQ(release.pageUrl, QUrl(QStringLiteral("https://downloads.vellumtide.test/1.3.1")));
    // The bell is gone, the line break stays.
    EXPECT_EQ(release.notes, QStringLiteral("Fixes. Ring no bell.\nSecond line."));

    const QByteArray longNotes = "{\"releases\":[{\"version\":\"5.0\",\"url\":\"https://x.test/\",\"notes\":\"" +
                                 QByteArray(100000, 'n') + "\"}]}";
    const auto capped = UpdateFeed::evaluate(longNotes, QStringLiteral("1.0"));
    ASSERT_TRUE(std::holds_alternative<UpdateFeed::NewerRelease>(capped));
    EXPECT_LE(std::get<UpdateFeed::NewerRelease>(capped).release.notes.size(), 2001);
}

// A feed whose every entry is skipped said "You're up to date": a feed written with
// "v1.2" versions or http pages would have told every user that, for ever.
TEST(UpdateFeed, AFeedWithNothingUsableIsNotReadAsUpToDate) {
    // An empty list and a list in which every entry is unusable are different answers: the first
    // is up to date, the second malformed. One readable entry is enough for up to date, even if it
    // is a pre-release that a running 1.0 is not offered.
    const struct { const char* name; const char* feed; bool malformed; } table[] = {
        {"prefixed versions", R"({"releases":[{"version":"v9.0","url":"https://x.test/9"},{"version":"v0.1","url":"https://x.test/1"}]})", true},
        {"plain http pages", R"({"releases":[{"version":"9.0","url":"http://x.test/9"}]})", true},
        {"a file page", R"({"releases":[{"version":"9.0","url":"file:///etc/passwd"}]})", true},
        {"another key for the page", R"({"releases":[{"version":"9.0","download":"https://x.test/9"}]})", true},
        {"entries that are not releases", R"({"releases":["9.0", 9, null]})", true},
        // Readable entries that are simply not offered still mean up to date.
        {"only a pre-release", R"({"releases":[{"version":"9.0-beta.1","url":"https://x.test/9"}]})", false},
        {"only older releases", R"({"releases":[{"version":"0.9","url":"https://x.test/0.9"}]})", false},
        {"no releases yet", R"({"releases":[]})", false},
    };
    for (const auto& row : table) {
        const UpdateFeed::Verdict verdict = UpdateFeed::evaluate(QByteArray(row.feed), QStringLiteral("1.0"));
        if (row.malformed) EXPECT_TRUE(std::holds_alternative<UpdateFeed::Malformed>(verdict)) << row.name;
        else EXPECT_TRUE(std::holds_alternative<UpdateFeed::UpToDate>(verdict)) << row.name;
    }
}

// The notes go into a message box that grows with them: a long changelog pushed its
// buttons below the screen. Notes beyond a screenful are left to the release page.
TEST(UpdateFeed, LongNotesAreCutToAFewLines) {
    // Builds the feed through QJsonDocument, which escapes line breaks and quotes as JSON needs. A
    // verdict other than NewerRelease is recorded as a failure and gives empty notes instead of a
    // throw from std::get.
    const auto notesOf = [](const QString& notes) {
        QJsonObject release{{"version", "5.0"}, {"url", "https://x.test/"}, {"notes", notes}};
        const QByteArray feed = QJsonDocument(QJsonObject{{"releases", QJsonArray{release}}}).toJson();
        const auto verdict = UpdateFeed::evaluate(feed, QStringLiteral("1.0"));
        EXPECT_TRUE(std::holds_alternative<UpdateFeed::NewerRelease>(verdict));
        return std::holds_alternative<UpdateFeed::NewerRelease>(verdict)
                   ? std::get<UpdateFeed::NewerRelease>(verdict).release.notes
                   : QString();
    };
    // The numbered lines are joined, not terminated: 15 lines hold 14 separators.
    const auto lines = [](int count, const QString& separator) {
        QStringList out;
        for (int i = 1; i <= count; ++i) out << QStringLiteral("- Fixed thing %1").arg(i);
        return out.join(separator);
    };
    // A short list is shown whole.
    EXPECT_EQ(notesOf(lines(15, QStringLiteral("\n"))), lines(15, QStringLiteral("\n")));
    const struct { const char* name; QString notes; } table[] = {
        {"a long list", lines(60, QStringLiteral("\n"))},
        {"blank lines", QStringLiteral("One.") + QString(500, u'\n') + QStringLiteral("Two.")},
        {"Unicode line separators", lines(60, QString(QChar(0x2028)))},
        {"paragraph separators", lines(60, QString(QChar(0x2029)))},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const QString notes = notesOf(row.notes);
        // 14 breaks make 15 lines. All three characters count, because each of them can start a
        // new line when the text is shown; counting only \n would let 60 lines joined by U+2028
        // through.
        EXPECT_LE(notes.count(u'\n') + notes.count(QChar(0x2028)) + notes.count(QChar(0x2029)), 14)
            << notes.toStdString();
        EXPECT_TRUE(notes.endsWith(QChar(0x2026))) << notes.toStdString();
    }
    // The first 14 lines come through whole, which uses up the 14 breaks; the rest has to fit on
    // the 15th line.
    EXPECT_TRUE(notesOf(lines(60, QStringLiteral("\n"))).startsWith(lines(14, QStringLiteral("\n")) + u'\n'));
}

TEST(UpdateFeed, AnUnparsableRunningVersionIsReportedNotHidden) {
    // The same fixture yields a release for 1.0, so Malformed here comes from the running version
    // alone.
    EXPECT_TRUE(std::holds_alternative<UpdateFeed::Malformed>(
        UpdateFeed::evaluate(fixture("feed-newer.json"), QStringLiteral("development"))));
}
