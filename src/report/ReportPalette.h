#pragma once

#include <QColor>

// The fourteen fixed, opaque sRGB colours every part of the report draws with. The
// report is a document on white: it never follows the window's light or dark look.
namespace ReportPalette {

inline const QColor reportBannerStart = QColor::fromRgbF(0.1f, 0.12f, 0.18f);
inline const QColor reportBannerEnd = QColor::fromRgbF(0.15f, 0.22f, 0.32f);
inline const QColor reportCardBackground = QColor::fromRgbF(0.965f, 0.969f, 0.976f);
inline const QColor reportBorder = QColor::fromRgbF(0.88f, 0.89f, 0.92f);
inline const QColor reportTitleText = QColor::fromRgbF(0.2f, 0.22f, 0.28f);
inline const QColor reportLabelText = QColor::fromRgbF(0.45f, 0.47f, 0.52f);
inline const QColor reportValueText = QColor::fromRgbF(0.15f, 0.17f, 0.22f);
inline const QColor reportMutedText = QColor::fromRgbF(0.55f, 0.57f, 0.62f);
inline const QColor reportWriteColor = QColor::fromRgbF(0.95f, 0.55f, 0.2f);
inline const QColor reportReadColor = QColor::fromRgbF(0.2f, 0.7f, 0.72f);
inline const QColor reportWriteTint = QColor::fromRgbF(1.0f, 0.92f, 0.82f);
inline const QColor reportReadTint = QColor::fromRgbF(0.82f, 0.95f, 0.95f);
inline const QColor reportBarTrack = QColor::fromRgbF(0.9f, 0.91f, 0.93f);
inline const QColor reportFailureRed = QColor::fromRgbF(0.9f, 0.25f, 0.2f);

// `color` at the given opacity (0-1).
inline QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace ReportPalette
