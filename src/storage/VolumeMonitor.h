#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QDBusMessage;
class QSocketNotifier;

// Counts volume mounts and unmounts anywhere on the system. The kernel flags the
// mount table (POLLPRI on /proc/self/mountinfo) on every change; the monitor then
// compares the volume-like mounts with the last reading and raises
// `mountChangeCount` once per volume that appeared or went away. The shares GNOME's
// gvfs mounts never reach the mount table: its mount tracker's signals on the
// session bus count one each. Main thread only.
class VolumeMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 mountChangeCount READ mountChangeCount NOTIFY mountChangeCountChanged)

public:
    // The process-wide monitor, created on first use (on the main thread) and kept
    // until the process ends.
    static VolumeMonitor& shared();

    // `busName`: the D-Bus connection, by its QDBusConnection name, on which gvfs's
    // tracker is heard; empty for the session bus.
    explicit VolumeMonitor(QString mountTablePath = QStringLiteral("/proc/self/mountinfo"), QObject* parent = nullptr,
                           QString busName = {});
    ~VolumeMonitor() override;

    qint64 mountChangeCount() const { return m_mountChangeCount; }
    bool isMonitoring() const { return m_isMonitoring; }

    void startMonitoring();
    void stopMonitoring();
    // Schedules one increment of the count on the main thread.
    void notifyChange();

signals:
    void mountChangeCountChanged(qint64 mountChangeCount);

private slots:
    void gvfsMountsChanged(const QDBusMessage& message);

private:
    QHash<QString, int> readVolumes() const;
    void listenToGvfsTracker(bool listen);
    void mountTableChanged();

    QString m_mountTablePath;
    QString m_busName;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<QString, int> m_volumes;  // mount point -> how many volumes are stacked there
    qint64 m_mountChangeCount = 0;
    bool m_isMonitoring = false;
};
