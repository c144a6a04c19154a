/*
 * Reads an interface's byte counters and tells whether they still come from the device read
 * before. Each reading first checks that the open files are still those the name leads to,
 * reopening them if not, and then compares the device with what earlier calls left behind: the rx
 * file's identity at the last good reading, and the highest interface index when the name went
 * missing. A result thus depends on the calls before it. An absent interface gives counters marked
 * missing, while a failed reading gives no value.
 */
#include "interface_monitor/SysfsCounterSource.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <charconv>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvidlink {

namespace {

// Reading at offset 0 each time fetches the current value without a seek, so one descriptor serves
// every reading. A 64-bit number has at most 20 digits, so it fits the buffer with its newline. An
// empty read counts as a failure.
std::optional<std::uint64_t> readCounterFile(int fd) {
    char buffer[32];
    ssize_t length;
    do {
        length = ::pread(fd, buffer, sizeof buffer, 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) return std::nullopt;
    return parseCounterText(std::string_view(buffer, static_cast<std::size_t>(length)));
}

// Errors that mean the interface is gone. Any other, such as running out of descriptors, says
// nothing about it and must not be reported as missing.
bool meansNoSuchInterface(int error) {
    return error == ENOENT || error == ENODEV || error == ENOTDIR || error == ENXIO;
}

}  // namespace

bool isValidInterfaceName(QStringView name) {
    if (name.isEmpty() || name == u"." || name == u"..") return false;
    // The limit is in bytes, not characters: eight two-byte letters make 16 and are refused.
    if (name.toUtf8().size() > 15) return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u':' || c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    }
    return true;
}

std::optional<std::uint64_t> parseCounterText(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts no leading space or sign here, and a number beyond 64 bits is an error,
    // not a wrapped value.
    if (error != std::errc() || end == text.data()) return std::nullopt;
    for (const char* p = end; p != text.data() + text.size(); ++p) {
        if (*p != '\n' && *p != ' ' && *p != '\t') return std::nullopt;
    }
    return value;
}

SysfsCounterSource::SysfsCounterSource(QString root) : m_root(std::move(root)) {}

SysfsCounterSource::~SysfsCounterSource() { closeCounters(); }

std::optional<InterfaceCounters> SysfsCounterSource::readInterfaceCounters(const QString& interfaceID) {
    auto counters = readCounters(interfaceID);
    if (counters && counters->missing) {
        m_lastRead.reset();
        // The index is taken once per absence. Taken again at each missing reading, it would rise
        // with devices created meanwhile, and a new one later renamed to this name would pass for
        // an old one.
        if (!m_missingName || m_missingName->interfaceID != interfaceID)
            m_missingName = MissingName{interfaceID, highestInterfaceIndex()};
    } else if (counters) {
        // After a successful reading m_rxDevice and m_rxInode describe the file just read. A
        // change of interfaceID is not flagged, as there is no earlier reading of that name to
        // compare.
        counters->anotherDevice = m_lastRead && m_lastRead->interfaceID == interfaceID &&
                                  (m_lastRead->device != m_rxDevice || m_lastRead->inode != m_rxInode);
        // With 7 the highest index at the loss, a device returning with index 4 existed already
        // and is flagged; one with index 8 is not flagged by this test. The same device coming
        // back under its old name is flagged too.
        if (m_missingName && m_missingName->interfaceID == interfaceID && m_missingName->highestIndex) {
            const auto index = interfaceIndex(interfaceID);
            counters->anotherDevice = counters->anotherDevice || (index && *index <= *m_missingName->highestIndex);
        }
        m_missingName.reset();
        m_lastRead = DeviceRead{interfaceID, m_rxDevice, m_rxInode};
    }
    return counters;
}

std::optional<long long> SysfsCounterSource::interfaceIndex(const QString& interfaceID) const {
    if (!isValidInterfaceName(interfaceID)) return std::nullopt;
    const QByteArray path = QFile::encodeName(m_root + u'/' + interfaceID + QStringLiteral("/ifindex"));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto index = readCounterFile(fd);
    ::close(fd);
    // The kernel's interface indexes are positive ints, so 0 or a larger number is no index.
    if (!index || *index == 0 || *index > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<long long>(*index);
}

std::optional<long long> SysfsCounterSource::highestInterfaceIndex() const {
    std::optional<long long> highest;
    const QStringList names = QDir(m_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        // An entry without a readable index is skipped; if none has one, the result is empty and
        // the index test is left out later.
        if (const auto index = interfaceIndex(name); index && (!highest || *index > *highest)) highest = index;
    }
    return highest;
}

std::optional<InterfaceCounters> SysfsCounterSource::readCounters(const QString& interfaceID) {
    if (!isValidInterfaceName(interfaceID)) return InterfaceCounters::ofMissingInterface();
    // The second pass opens the files afresh when the open ones stopped answering.
    for (int pass = 0; pass < 2; ++pass) {
        if (m_rxFd >= 0 && m_openInterfaceID == interfaceID) {
            // An open counter file goes on reading its device after a rename or a move
            // to another namespace, so the name is looked up again: gone, it reads as
            // missing; held by another device (new files), that one is read from now on.
            // The two files belong to one device, so the first stands for both.
            struct stat byName;
            if (::stat(m_rxPath.constData(), &byName) != 0) {
                // Saved first, because closing the files may overwrite errno.
                const int error = errno;
                closeCounters();
                if (meansNoSuchInterface(error)) return InterfaceCounters::ofMissingInterface();
            } else if (byName.st_dev != m_rxDevice || byName.st_ino != m_rxInode) {
                closeCounters();
            }
        }
        if (m_rxFd < 0 || m_openInterfaceID != interfaceID) {
            closeCounters();
            switch (openCounters(interfaceID)) {
            case OpenResult::opened: break;
            case OpenResult::missing: return InterfaceCounters::ofMissingInterface();
            case OpenResult::failed: return std::nullopt;
            }
        }
        const auto in = readCounterFile(m_rxFd);
        const auto out = readCounterFile(m_txFd);
        if (in && out) return InterfaceCounters{*in, *out};
        // Half a reading is dropped. Closing both files makes the next pass, or the next call,
        // open them afresh.
        closeCounters();
    }
    return std::nullopt;
}

SysfsCounterSource::OpenResult SysfsCounterSource::openCounters(const QString& interfaceID) {
    const QString statistics = m_root + u'/' + interfaceID + QStringLiteral("/statistics/");
    const QByteArray rxPath = QFile::encodeName(statistics + QStringLiteral("rx_bytes"));
    const QByteArray txPath = QFile::encodeName(statistics + QStringLiteral("tx_bytes"));
    const int rx = ::open(rxPath.constData(), O_RDONLY | O_CLOEXEC);
    if (rx < 0) return meansNoSuchInterface(errno) ? OpenResult::missing : OpenResult::failed;
    const int tx = ::open(txPath.constData(), O_RDONLY | O_CLOEXEC);
    if (tx < 0) {
        const int error = errno;
        ::close(rx);
        return meansNoSuchInterface(error) ? OpenResult::missing : OpenResult::failed;
    }
    struct stat opened;
    // The identity comes from the descriptor, not the path, so it belongs to the opened file even
    // if the name has moved on since.
    if (::fstat(rx, &opened) != 0) {
        ::close(rx);
        ::close(tx);
        return OpenResult::failed;
    }
    // Members are set only once every step has succeeded, so a failed open leaves the closed state
    // untouched.
    m_rxFd = rx;
    m_txFd = tx;
    m_rxPath = rxPath;
    m_rxDevice = opened.st_dev;
    m_rxInode = opened.st_ino;
    m_openInterfaceID = interfaceID;
    return OpenResult::opened;
}

// May be called repeatedly: the -1 marks prevent a second close of a descriptor number that may be
// in use elsewhere by then.
void SysfsCounterSource::closeCounters() {
    if (m_rxFd >= 0) ::close(m_rxFd);
    if (m_txFd >= 0) ::close(m_txFd);
    m_rxFd = m_txFd = -1;
    m_openInterfaceID.clear();
    m_rxPath.clear();
}

}  // namespace Corvidlink
