/*
 * Checks how the tool's listing becomes a cache command. parseLucidInstances turns the text into
 * pairs of id and filespace, cacheCommand uses them to choose an instance for a mount path, and
 * fetchLucidCacheCommand puts a tool search and a run in front of that. The executable check and
 * the runner are passed in as functions, so most cases need no installed tool; the last test works
 * on real files.
 */
#include "testrun/LucidLinkCommand.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace LucidLink;

namespace {

// The heading row has no number in the id column, so it yields no instance.
const QString kListing = QStringLiteral(
    "ID   FILESPACE      STATE\n"
    "3    alpha.corp     linked\n"
    "7    media.studio   linked\n");

ExecutableCheck only(QStringList paths) {
    return [paths](const QString& p) { return paths.contains(p); };
}

}  // namespace

TEST(LucidLink, ParsesInstanceLines) {
    EXPECT_EQ(parseLucidInstances(kListing), (std::vector<LucidInstance>{{3, "alpha.corp"}, {7, "media.studio"}}));
    EXPECT_TRUE(parseLucidInstances(QString()).empty());
    // No line here has both a numeric id and a name: "x y" lacks the number, "12" the name.
    EXPECT_TRUE(parseLucidInstances(QStringLiteral("\x01\x02 garbage\n\n  \nx y\n12\n")).empty());
    // Tabs are not separators; runs of blanks are one.
    EXPECT_EQ(parseLucidInstances(QStringLiteral("  5\tfs\n9    fs.one  extra\n")),
              (std::vector<LucidInstance>{{9, "fs.one"}}));
    // Twenty digits don't fit 64 bits; the line is dropped, not kept under a wrapped id.
    EXPECT_TRUE(parseLucidInstances(QStringLiteral("99999999999999999999 big\n")).empty());
}

TEST(LucidLink, ParsesHugeOutputQuickly) {
    QString huge;
    for (int i = 0; i < 50000; ++i) huge += QString::number(i) + QStringLiteral(" fs") + QString::number(i) + '\n';
    EXPECT_EQ(parseLucidInstances(huge).size(), 50000u);
}

TEST(LucidLink, CommandTable) {
    struct Case {
        QString mount;
        std::optional<QString> listing;
        QString command;
    };
    // With several instances the mount's last folder selects one, with case respected: "media"
    // finds media.studio, id 7, but not Media.studio. The parent folder doesn't count, so
    // "Volumes.corp" is no match for /Volumes/x. Without a match the id stays a placeholder and
    // the candidates follow as a shell comment. A single instance, or none, gives the plain
    // command.
    const std::vector<Case> cases = {
        {"/Volumes/media", kListing, "lucid2 --instance 7 cache --off"},
        {"/Volumes/archive", kListing,
         "lucid2 --instance <id> cache --off  # instances: 3 (alpha.corp), 7 (media.studio)"},
        {"/Volumes/Media", QStringLiteral("3 alpha.corp\n7 Media.studio\n"), "lucid2 --instance 7 cache --off"},
        {"/Volumes/media", QStringLiteral("3 alpha.corp\n7 Media.studio\n"),
         "lucid2 --instance <id> cache --off  # instances: 3 (alpha.corp), 7 (Media.studio)"},
        {"/Volumes/x", QStringLiteral("3 Volumes.corp\n7 y.studio\n"),
         "lucid2 --instance <id> cache --off  # instances: 3 (Volumes.corp), 7 (y.studio)"},
        {"/Volumes/media", QStringLiteral("3 media.corp\n"), "lucid2 cache --off"},
        {"/Volumes/media", QString(), "lucid2 cache --off"},
        {"/Volumes/media", std::nullopt, "lucid2 cache --off"},
        {"/Volumes/media", QStringLiteral("garbage\n"), "lucid2 cache --off"},
    };
    for (const Case& c : cases) EXPECT_EQ(cacheCommand(QStringLiteral("lucid2"), c.mount, c.listing), c.command) << c.mount.toStdString();
}

TEST(LucidLink, FindsToolAndRunsItByAbsolutePathOnly) {
    const QStringList folders = searchFolders();
    EXPECT_EQ(findLucidCLI("lucid", folders, only({"/opt/homebrew/bin/lucid"})), QString("/opt/homebrew/bin/lucid"));
    // The order of the search folders decides, not that of the check's list, which names
    // /opt/local/bin first.
    EXPECT_EQ(findLucidCLI("lucid2", folders, only({"/opt/local/bin/lucid2", "/usr/bin/lucid2"})),
              QString("/usr/bin/lucid2"));

    QStringList calls;
    auto runner = [&](const QString& tool, const QStringList& args, double timeout, const QString& failure) {
        calls << tool + "|" + args.join(",") + "|" + QString::number(timeout) + "|" + failure;
        return std::pair<bool, QString>{true, QStringLiteral("1 media.corp\n")};
    };
    EXPECT_EQ(fetchLucidCacheCommand("/Volumes/media", runner, folders, only({"/opt/homebrew/bin/lucid"})),
              QString("lucid cache --off"));
    // Comparing the whole list also proves there was just one run. The tool ran by its full path,
    // while the command shown has the bare name.
    EXPECT_EQ(calls, QStringList{"/opt/homebrew/bin/lucid|list|5|fetchLucidCacheCommand: lucid list failed"});

    // Both installed: lucid2 wins.
    calls.clear();
    fetchLucidCacheCommand("/Volumes/media", runner, folders, only({"/usr/local/bin/lucid", "/opt/local/bin/lucid2"}));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].startsWith("/opt/local/bin/lucid2|"));

    EXPECT_FALSE(fetchLucidCacheCommand("/Volumes/media", runner, folders, only({})).has_value());

    // The output would parse as two instances and so call for --instance; the plain command shows
    // that a failed run's output is ignored.
    auto failing = [](const QString&, const QStringList&, double, const QString&) {
        return std::pair<bool, QString>{false, QStringLiteral("3 a\n7 b\n")};
    };
    EXPECT_EQ(fetchLucidCacheCommand("/Volumes/b", failing, folders, only({"/usr/bin/lucid2"})),
              QString("lucid2 cache --off"));
}

TEST(LucidLink, RealExecutableCheck) {
    const QString dir = TestEnvironment::makeTempFolder("lucid");
    QFile plain(dir + "/lucid");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(findLucidCLI("lucid", {dir}).has_value());  // not executable
    plain.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(findLucidCLI("lucid", {dir}), dir + "/lucid");
    // Folders usually carry the execute bit as well, so testing permissions alone would accept
    // this one.
    QDir(dir).mkdir("lucid2");  // a folder is not a tool
    EXPECT_FALSE(findLucidCLI("lucid2", {dir}).has_value());
}
