/*
 * Finds the command line tool in a list of folders, has it list its instances, and builds from
 * that listing and the mount path a command line as text. fetchLucidCacheCommand leads through the
 * steps: findLucidCLI gives the path, the runner passed in gives the listing, and cacheCommand
 * picks the instance. A missing tool ends in no command, while a missing listing still gives the
 * plain one. Nothing is kept between calls.
 */
#include "testrun/LucidLinkCommand.h"

#include <QFileInfo>

#include <charconv>

namespace LucidLink {

namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Splits at U+0020 only; runs of blanks count as one, tabs are part of a piece.
QStringList blankSeparated(const QString& line) {
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::optional<std::int64_t> decimalInteger(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (text.size() != bytes.size() || bytes.isEmpty()) return std::nullopt;
    std::int64_t value = 0;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // std::from_chars takes a minus sign but no plus, so a plus is stepped over first; a lone "+"
    // then has no digits and fails.
    if (*begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole piece must be the number: "12" gives 12, while "12a" stops early and a value
    // beyond 64 bits reports an error, so both give none.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

QStringList searchFolders() {
    return {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"), QStringLiteral("/opt/homebrew/bin"),
            QStringLiteral("/opt/local/bin")};
}

std::optional<QString> findLucidCLI(const QString& name, const QStringList& folders,
                                    const ExecutableCheck& isExecutable) {
    for (const QString& folder : folders) {
        const QString path = folder + QLatin1Char('/') + name;
        if (isExecutable ? isExecutable(path) : isExecutableFile(path)) return path;
    }
    return std::nullopt;
}

std::vector<LucidInstance> parseLucidInstances(const QString& output) {
    std::vector<LucidInstance> instances;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList pieces = blankSeparated(line);
        // "3 media.team 80" gives {3, "media.team"}; a heading such as "ID FILESPACE" has enough
        // pieces but fails as a number.
        if (pieces.size() < 2) continue;
        if (const auto id = decimalInteger(pieces[0])) instances.push_back({*id, pieces[1]});
    }
    return instances;
}

QString cacheCommand(const QString& toolName, const QString& mountPath, const std::optional<QString>& listing) {
    const QString plain = toolName + QStringLiteral(" cache --off");
    if (!listing || listing->isEmpty()) return plain;
    const std::vector<LucidInstance> instances = parseLucidInstances(*listing);
    // With fewer than two instances there is nothing to choose between, so the command names none.
    if (instances.size() < 2) return plain;

    QStringList volumeWords = mountPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // On macOS this folder leads nearly every mount path and tells nothing about the volume.
    volumeWords.removeAll(QStringLiteral("Volumes"));
    for (const LucidInstance& instance : instances) {
        const QStringList words = instance.filespace.split(QLatin1Char('.'), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            // One shared word is enough: "/Volumes/media" leaves "media", which matches
            // "media.team" of instance 3 and gives "--instance 3".
            if (volumeWords.contains(word, Qt::CaseSensitive))
                return toolName + QStringLiteral(" --instance ") + QString::number(instance.id) +
                       QStringLiteral(" cache --off");
        }
    }
    // No instance matched, so the user has to fill in the id; the choices follow a "#", which a
    // shell reads as a comment.
    QStringList listed;
    for (const LucidInstance& instance : instances)
        listed << QString::number(instance.id) + QStringLiteral(" (") + instance.filespace + QLatin1Char(')');
    return toolName + QStringLiteral(" --instance <id> cache --off  # instances: ") + listed.join(QStringLiteral(", "));
}

std::optional<QString> fetchLucidCacheCommand(const QString& mountPath, const CommandRunner& runner,
                                              const QStringList& folders, const ExecutableCheck& isExecutable) {
    std::optional<QString> tool = findLucidCLI(QStringLiteral("lucid2"), folders, isExecutable);
    // The second name is tried only after the first was missing from every folder, so folder order
    // never outweighs the name.
    if (!tool) tool = findLucidCLI(QStringLiteral("lucid"), folders, isExecutable);
    if (!tool) return std::nullopt;
    const QString name = QFileInfo(*tool).fileName();
    // Run by the absolute path that was found, so no search path decides which program runs.
    std::optional<QString> listing;
    if (runner) {
        const auto [ok, output] = runner(*tool, {QStringLiteral("list")}, 5.0,
                                         QStringLiteral("fetchLucidCacheCommand: ") + name + QStringLiteral(" list failed"));
        // On failure the output is error text, which must not be parsed as instances.
        if (ok) listing = output;
    }
    return cacheCommand(name, mountPath, listing);
}

}  // namespace LucidLink
