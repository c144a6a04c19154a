#pragma once

#include <QString>

// A folder on a small filesystem of its own that the test fills to the last byte: what a
// save to a full disk meets. Unmounted when it goes; `usable()` is false where this
// process may not mount.
class FullFolder {
public:
    FullFolder();
    ~FullFolder();
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool usable() const { return m_mounted; }
    const QString& path() const { return m_path; }
    // Takes up what room is left, after the test has put its own files there.
    void fill();
    // Lazily, as a drive pulled while in use: the mount point stays, an empty folder below.
    void unmount();

private:
    QString m_path;
    bool m_mounted = false;
};
