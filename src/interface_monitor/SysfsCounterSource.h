#pragma once

#include "interface_monitor/InterfaceCounterSource.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

#include <sys/types.h>

namespace Corvidlink {

// Linux: the 64-bit counters in <root>/<interface>/statistics/{rx,tx}_bytes. The
// two files stay open between readings, so one reading is a stat and two preads;
// they are opened again when the interface changes, the name now leads to other
// files (the device was renamed, moved away or re-created) or they stop answering.
class SysfsCounterSource final : public InterfaceCounterSource {
public:
    explicit SysfsCounterSource(QString root = QStringLiteral("/sys/class/net"));
    ~SysfsCounterSource() override;
    SysfsCounterSource(const SysfsCounterSource&) = delete;
    SysfsCounterSource& operator=(const SysfsCounterSource&) = delete;

    CounterWidth counterWidth() const override { return CounterWidth::bits64; }
    // A Linux bridge's tx_bytes counts each frame it sends once, whatever its name.
    bool countsBridgeSendsTwice() const override { return false; }
    std::optional<InterfaceCounters> readInterfaceCounters(const QString& interfaceID) override;

private:
    std::optional<InterfaceCounters> readCounters(const QString& interfaceID);
    enum class OpenResult { opened, missing, failed };
    OpenResult openCounters(const QString& interfaceID);
    void closeCounters();

    QString m_root;
    QString m_openInterfaceID;
    QByteArray m_rxPath;  // of the open rx file, and the file it was then
    dev_t m_rxDevice = 0;
    ino_t m_rxInode = 0;
    int m_rxFd = -1;
    int m_txFd = -1;
    // The device of the last reading that found the interface, by the identity of its rx file.
    struct DeviceRead {
        QString interfaceID;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::optional<DeviceRead> m_lastRead;
    // While the name reads missing: the highest interface index in use when it went
    // missing. The kernel numbers new devices upwards, so a device that turns up under
    // the name with an index no higher was there already (renamed to it) and brings the
    // counters of its whole life. A device moved in from another namespace keeps the
    // index it had there, so one above this is taken as new and counted from zero.
    struct MissingName {
        QString interfaceID;
        std::optional<long long> highestIndex;
    };
    std::optional<MissingName> m_missingName;
    std::optional<long long> highestInterfaceIndex() const;
    std::optional<long long> interfaceIndex(const QString& interfaceID) const;
};

// A name the kernel could have given an interface: 1 to 15 bytes, not "." or
// "..", no '/', ':' or white space. Anything else never reaches a path.
bool isValidInterfaceName(QStringView name);

// The decimal number of a counter file ("12345\n"); nothing for anything else.
std::optional<std::uint64_t> parseCounterText(std::string_view text);

}  // namespace Corvidlink
