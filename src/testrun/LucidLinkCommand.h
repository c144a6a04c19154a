#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Works out the command that switches off the local disk cache of the LucidLink
// instance serving a volume. The command is only shown to the user: the program
// itself runs nothing but the tool's read-only "list".
namespace LucidLink {

struct LucidInstance {
    std::int64_t id = 0;
    QString filespace;
    bool operator==(const LucidInstance&) const = default;
};

// Folders searched for the tool, in order.
QStringList searchFolders();

// Runs a tool by absolute path with a time-out: (success, output or error text).
// ShareManager::runCommand has this shape.
using CommandRunner = std::function<std::pair<bool, QString>(const QString& toolPath, const QStringList& arguments,
                                                             double timeoutSeconds, const QString& failureText)>;
using ExecutableCheck = std::function<bool(const QString& path)>;

// First folder of `folders` holding an executable file named `name`.
std::optional<QString> findLucidCLI(const QString& name, const QStringList& folders = searchFolders(),
                                    const ExecutableCheck& isExecutable = {});

// Instance lines of the tool's "list" output ("<id> <filespace> ..."); other lines skipped.
std::vector<LucidInstance> parseLucidInstances(const QString& output);

// The cache-off command for the volume mounted at `mountPath`, given the tool's name
// and its listing (none when the listing failed or was empty).
QString cacheCommand(const QString& toolName, const QString& mountPath, const std::optional<QString>& listing);

// Blocks for the tool run (up to 5 s plus the runner's margin): call it off the main thread.
// None when no tool is installed.
std::optional<QString> fetchLucidCacheCommand(const QString& mountPath, const CommandRunner& runner,
                                              const QStringList& folders = searchFolders(),
                                              const ExecutableCheck& isExecutable = {});

}  // namespace LucidLink
