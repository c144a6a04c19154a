#pragma once

#include "core/VolumeCapacity.h"
#include "storage/NetworkShare.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// When a share row reads its volume's capacity.
namespace CapacityLoadRules {

struct RowState {
    bool hasStorageInfo = false;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> free;
    // When the last load began; none before the first.
    std::optional<std::chrono::steady_clock::time_point> lastLoad;
};

enum class Action { none, copyFromRecord, queryVolume };

// Nothing within a second of the last attempt or once the sizes are loaded; the share
// record's own sizes when it has both; else a read of the volume.
Action nextAction(const RowState& row, std::optional<std::int64_t> recordTotal, std::optional<std::int64_t> recordFree,
                  std::chrono::steady_clock::time_point now);

inline constexpr std::chrono::milliseconds minimumInterval{1000};

}  // namespace CapacityLoadRules

// The sizes the location chooser's share rows show, kept by mount point so a share
// list refreshed while the chooser is open (new record identities, same shares) keeps
// them. Volume reads run off the main thread and are bounded in time; an answer for a
// row that was reset meanwhile is dropped. Main thread only.
class ShareCapacityLoader : public QObject {
    Q_OBJECT
public:
    // Reads a share's capacity; runs off the main thread.
    using Query = std::function<std::optional<VolumeCapacity>(const NetworkShare& share)>;
    // Runs a job off the main thread.
    using Runner = std::function<void(std::function<void()> job)>;

    // Empty arguments take the share's own bounded capacity read on a thread of its own.
    explicit ShareCapacityLoader(Query query = {}, Runner runner = {}, QObject* parent = nullptr);

    // The row of `share` came on screen.
    void load(const NetworkShare& share);
    // Forgets the sizes of one mount point (a later answer for it is dropped).
    void reset(const QString& mountPath);
    CapacityLoadRules::RowState state(const QString& mountPath) const;

    // Volume reads started so far.
    int queriesStarted() const { return m_queriesStarted; }

signals:
    void capacityChanged(const QString& mountPath);

private:
    void deliver(const QString& mountPath, std::uint64_t generation, std::optional<VolumeCapacity> capacity);

    struct Entry {
        CapacityLoadRules::RowState row;
        std::uint64_t generation = 0;
    };

    Query m_query;
    Runner m_runner;
    QHash<QString, Entry> m_entries;
    std::uint64_t m_nextGeneration = 1;
    int m_queriesStarted = 0;
};
