/*
 * Turns two sources of mount events into one running count. For the kernel's mount table it keeps
 * a baseline of volumes per mount point, rereads the table when the notifier fires, and raises one
 * change per difference. For gvfs it subscribes to the tracker's D-Bus signals and raises one
 * change per signal, without touching the baseline. Both paths end in notifyChange(), which posts
 * the increment. Stopping drops the baseline but keeps the count.
 */
#include "storage/VolumeMonitor.h"

#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "storage/MountInfo.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr auto gvfsTrackerPath = "/org/gtk/vfs/mounttracker";
constexpr auto gvfsTrackerInterface = "org.gtk.vfs.MountTracker";
constexpr const char* gvfsTrackerSignals[] = {"Mounted", "Unmounted"};

QString lastComponent(const QString& path) {
    // fileName() is empty for "/" and for a path that ends in a slash; the whole path is logged
    // then.
    const QString name = QFileInfo(path).fileName();
    return Format::forLog(name.isEmpty() ? path : name);
}

}  // namespace

VolumeMonitor& VolumeMonitor::shared() {
    static VolumeMonitor* monitor = [] {
        auto* created = new VolumeMonitor();
        // The first caller may be on another thread, while the notifier and the posted increments
        // need the application's event loop. The object is still owned by the calling thread here,
        // which moveToThread requires.
        if (QCoreApplication* app = QCoreApplication::instance()) created->moveToThread(app->thread());
        return created;
    }();
    return *monitor;
}

VolumeMonitor::VolumeMonitor(QString mountTablePath, QObject* parent, QString busName)
    : QObject(parent), m_mountTablePath(std::move(mountTablePath)), m_busName(std::move(busName)) {}

VolumeMonitor::~VolumeMonitor() {
    logDebug(QStringLiteral("VolumeMonitor deinit called"));
    stopMonitoring();
}

void VolumeMonitor::startMonitoring() {
    logDebug(QStringLiteral("VolumeMonitor: startMonitoring started"));
    if (m_isMonitoring) {
        logDebug(QStringLiteral("VolumeMonitor: already monitoring, skipping"));
        return;
    }
    m_fd = ::open(QFile::encodeName(m_mountTablePath).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        // Nothing has been set up yet and m_isMonitoring is still false, so a later start can try
        // again. The gvfs signals are not heard in this case either.
        logWarning(QStringLiteral("VolumeMonitor: cannot watch the mount table ") + Format::forLog(m_mountTablePath));
        return;
    }
    // The baseline must exist before the first notification, or every volume already mounted would
    // count as new.
    m_volumes = readVolumes();
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &VolumeMonitor::mountTableChanged);
    listenToGvfsTracker(true);
    m_isMonitoring = true;
    logDebug(QStringLiteral("VolumeMonitor: Started monitoring volume events"));
}

void VolumeMonitor::stopMonitoring() {
    if (!m_isMonitoring) return;
    // The notifier goes before the descriptor is closed, so that it never watches a closed or
    // reused number.
    delete m_notifier;
    m_notifier = nullptr;
    listenToGvfsTracker(false);
    ::close(m_fd);
    m_fd = -1;
    m_volumes.clear();
    m_isMonitoring = false;
    logDebug(QStringLiteral("VolumeMonitor: Stopped monitoring volume events"));
}

void VolumeMonitor::notifyChange() {
    postTo(this, [this] {
        // The count moves inside the posted function, so callers should follow the signal rather
        // than read the count right after notifyChange().
        ++m_mountChangeCount;
        emit mountChangeCountChanged(m_mountChangeCount);
        logDebug(QStringLiteral("VolumeMonitor: Notified change #") + QString::number(m_mountChangeCount));
    });
}

QHash<QString, int> VolumeMonitor::readVolumes() const {
    QHash<QString, int> volumes;
    if (m_fd < 0) return volumes;
    QByteArray text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // Reading by explicit offset starts each pass at the top of the table while the same
        // descriptor stays open for the notifier. An interrupted read is retried; any other error
        // ends the loop with the text gathered so far.
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, n);
        offset += n;
    }
    for (const MountInfo::Entry& entry : MountInfo::parse(text))
        if (MountInfo::isVolumeLike(entry)) ++volumes[entry.mountPoint];
    return volumes;
}

void VolumeMonitor::listenToGvfsTracker(bool listen) {
    QDBusConnection bus = m_busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_busName);
    const QString path = QLatin1String(gvfsTrackerPath);
    const QString interface = QLatin1String(gvfsTrackerInterface);
    // The string-based slot must match the declared slot's signature, and disconnect must repeat
    // the arguments of connect to find the subscription. The empty service name accepts the signal
    // from any sender.
    const char* slot = SLOT(gvfsMountsChanged(QDBusMessage));
    for (const char* member : gvfsTrackerSignals) {
        if (listen)
            bus.connect(QString(), path, interface, QLatin1String(member), this, slot);
        else
            bus.disconnect(QString(), path, interface, QLatin1String(member), this, slot);
    }
}

void VolumeMonitor::gvfsMountsChanged(const QDBusMessage& message) {
    logDebug(message.member() == QLatin1String("Mounted") ? QStringLiteral("VolumeMonitor: Desktop share mounted")
                                                           : QStringLiteral("VolumeMonitor: Desktop share did unmount"));
    notifyChange();
}

void VolumeMonitor::mountTableChanged() {
    const QHash<QString, int> now = readVolumes();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A mount point missing from the old table counts as 0. If "/mnt/a" goes from 1 stacked
        // volume to 3, i runs over 1 and 2 and two changes are raised; the second loop handles the
        // opposite direction in the same way.
        for (int i = m_volumes.value(it.key()); i < it.value(); ++i) {
            logDebug(QStringLiteral("VolumeMonitor: Volume mounted: ") + lastComponent(it.key()));
            notifyChange();
        }
    }
    for (auto it = m_volumes.cbegin(); it != m_volumes.cend(); ++it) {
        for (int i = now.value(it.key()); i < it.value(); ++i) {
            logDebug(QStringLiteral("VolumeMonitor: Volume did unmount: ") + lastComponent(it.key()));
            notifyChange();
        }
    }
    m_volumes = now;
}
