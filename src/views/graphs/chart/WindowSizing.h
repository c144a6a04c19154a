#pragma once

#include <QMargins>
#include <QSize>

class QScreen;

// A window's smallest size, made no larger than the free area of the screen it opens
// on less the window's frame: on a small screen all of the window stays within reach
// (its content scrolls or packs closer). Without a screen, the size as it is.
QSize minimumSizeOnScreen(const QSize& minimum, const QScreen* screen, const QMargins& frame = {});
