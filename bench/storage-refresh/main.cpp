// A full share and drive refresh as the location chooser runs it (caches cleared,
// mounted shares, shared storage, local drives with capacities), timed over a machine
// with 20 mounts: SMB, NFS, WebDAV, SFTP, LucidLink and local disks, with real
// statvfs calls and real netlink route look-ups. Then the same on this machine.
//
//   storage-refresh-bench [rounds]      (default 200; goal: median under 50 ms)

#include "core/VolumeCapacity.h"
#include "storage/LinuxSystemProbe.h"
#include "storage/ShareManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Creates the missing parent folders first, so a deep path needs no preparation. A file that
// cannot be opened is skipped silently and is then absent from the fixture.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// 20 mounts whose mount points are real folders under `root`.
void makeMachine(const QString& root) {
    // The root file system is mount 1. With the 15 network mounts and 4 disks below that makes the
    // 20.
    QByteArray table = "1 0 254:0 / / rw - ext4 /dev/vda rw\n";
    // Each entry is the part of a mountinfo line after the dash: type, source and options. The
    // loop takes them in turn with i % 5 and puts i + 1 in for %1, so i = 6 gives an nfs4 mount
    // from render7.
    const char* network[] = {
        "cifs //nas%1.studio/Media rw,addr=198.18.%1.2,username=edit",
        "nfs4 render%1:/export/frames rw,addr=198.18.%1.3",
        "fuse http://198.18.%1.4:8080/dav rw,user_id=0",
        "fuse.sshfs root@198.18.%1.5:/srv/data rw,user_id=0",
        "fuse.lucid lucid@space%1 rw",
    };
    int id = 2;
    for (int i = 0; i < 15; ++i) {
        const QString point = root + QStringLiteral("/mnt/share %1").arg(i, 2, 10, QLatin1Char('0'));
        QDir().mkpath(point);
        QString escaped = point;
        // Fields in mountinfo are separated by spaces, so a space within a mount point is written
        // as octal \040. The folder itself keeps its real space.
        escaped.replace(QLatin1Char(' '), QLatin1String("\\040"));
        table += QStringLiteral("%1 1 0:%1 / %2 rw - ").arg(id++).arg(escaped).toUtf8() +
                 QString::fromLatin1(network[i % 5]).arg(i + 1).toUtf8() + "\n";
    }
    for (int i = 0; i < 4; ++i) {
        const QString point = root + QStringLiteral("/media/disk%1").arg(i);
        QDir().mkpath(point);
        // The mounted device has minor 16 * i + 1 and its whole disk 16 * i: for i = 2 the table
        // says 8:33 on /dev/sdc, while the sysfs and udev entries below describe 8:32.
        table += QStringLiteral("%1 1 8:%2 / %3 rw - ext4 /dev/sd%4 rw\n")
                     .arg(id++)
                     .arg(16 * i + 1)
                     .arg(point)
                     .arg(QChar('a' + i))
                     .toUtf8();
        const QString disk = root + QStringLiteral("/sys/devices/pci0000:00/usb1/block/sd%1").arg(QChar('a' + i));
        write(disk + "/dev", QStringLiteral("8:%1\n").arg(16 * i).toUtf8());
        write(disk + "/removable", "0\n");
        QDir().mkpath(root + "/sys/class/block");
        // As in the real sysfs, the class folder holds links into the device tree, so the resolved
        // path shows the bus the disk hangs on.
        QFile::link(disk, root + QStringLiteral("/sys/class/block/sd%1").arg(QChar('a' + i)));
        write(root + QStringLiteral("/run/udev/data/b8:%1").arg(16 * i), "E:ID_BUS=usb\n");
    }
    write(root + "/proc/self/mountinfo", table);
    const QString eth = root + "/sys/devices/pci0000:00/0000:00:03.0/net/eth0";
    write(eth + "/mtu", "1500\n");
    write(eth + "/speed", "10000\n");
    write(eth + "/carrier", "1\n");
    write(eth + "/type", "1\n");
    QDir().mkpath(eth + "/device");
    QDir().mkpath(root + "/sys/class/net");
    QFile::link(eth, root + "/sys/class/net/eth0");
}

struct Figures {
    double min, median, max;
};

// Needs at least one round, since front() and back() of an empty vector are undefined. For an even
// count the median is the upper of the two middle values: with 200 rounds, ms[100].
template <typename F>
Figures time(int rounds, F&& refresh) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        refresh();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so such an argument means one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // Declared before the managers, so the folder is removed only after they are gone.
    QTemporaryDir root;
    makeMachine(root.path());

    // Overwritten in each round and shared by both runs; each printf shows the count of the last
    // round before it.
    std::size_t found = 0;
    const auto fullRefresh = [&](ShareManager& manager) {
        manager.clearNetworkCaches();
        auto shares = manager.detectMountedShares();
        const auto shared = manager.detectSharedStorageVolumes();
        const auto drives = manager.detectLocalDrives();
        // The chooser then asks every share for its capacity, all at the same time.
        std::vector<QString> paths;
        for (const NetworkShare& share : shares) paths.push_back(share.mountPath);
        // Answers are matched to shares by index, so paths must keep the order of shares. A share
        // without an answer keeps the total it had.
        const auto capacities = CapacityProber::shared().queryAll(paths);
        for (std::size_t i = 0; i < shares.size(); ++i)
            if (capacities[i].capacity) shares[i].totalStorageBytes = capacities[i].capacity->total;
        found = shares.size() + shared.size() + drives.size();
    };

    ShareManager fixture(std::make_shared<LinuxSystemProbe>(root.path()));
    const Figures f = time(rounds, [&] { fullRefresh(fixture); });
    std::printf("fixture, 20 mounts (%zu places found): min %.2f ms, median %.2f ms, max %.2f ms over %d rounds\n", found,
                f.min, f.median, f.max, rounds);

    ShareManager system;
    const Figures s = time(rounds, [&] { fullRefresh(system); });
    std::printf("this machine (%zu places found): min %.2f ms, median %.2f ms, max %.2f ms over %d rounds\n", found,
                s.min, s.median, s.max, rounds);
    // Only the fixture decides the exit code; the figures of this machine are for information. A
    // median of exactly 50 ms fails.
    return f.median < 50.0 ? 0 : 1;
}
