/*
 * Mounts a 64 KiB tmpfs over a fresh temporary folder, and unmounts only where that mount
 * succeeded.
 */
#include "support/FullFolder.h"

#include "support/TestEnvironment.h"

#include <QFile>

#include <sys/mount.h>

FullFolder::FullFolder() : m_path(TestEnvironment::makeTempFolder(QStringLiteral("full"))) {
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0, "size=64k") == 0;
}

FullFolder::~FullFolder() { unmount(); }

void FullFolder::unmount() {
    if (m_mounted) ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    m_mounted = false;
}

void FullFolder::fill() {
    QFile filler(m_path + QStringLiteral("/filler"));
    // Unbuffered, so each write's result comes from the filesystem itself.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
    const QByteArray page(4096, 'x');
    while (filler.write(page) == page.size()) {
    }
    // Whole pages stop fitting first; single bytes then take any remainder.
    while (filler.write(page.constData(), 1) == 1) {
    }
}
