#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The shell's bundled symbols ("eye", "eye.slash", "info.circle",
// "exclamationmark.triangle", "arrow.down.circle") drawn in one colour, and the
// application's own icon (the desktop's theme first, the bundled artwork else).
namespace ShellIcons {

QIcon symbol(const QString& name, const QColor& color, int size = 16);
QIcon applicationIcon();

}  // namespace ShellIcons
