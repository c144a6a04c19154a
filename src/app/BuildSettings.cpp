/*
 * Turns build-time macros into QString functions, with an empty literal standing in for a macro
 * the build does not define.
 */
#include "app/BuildSettings.h"

// Defined by src/app/CMakeLists.txt for this file alone, so changing one only
// recompiles this file.
#ifndef VELLUMTIDE_VERSION
#define VELLUMTIDE_VERSION ""
#endif
#ifndef VELLUMTIDE_BUILD_NUMBER
#define VELLUMTIDE_BUILD_NUMBER ""
#endif
#ifndef VELLUMTIDE_UPDATE_FEED_URL
#define VELLUMTIDE_UPDATE_FEED_URL ""
#endif
#ifndef VELLUMTIDE_WEBSITE_URL
#define VELLUMTIDE_WEBSITE_URL ""
#endif
#ifndef VELLUMTIDE_COPYRIGHT
#define VELLUMTIDE_COPYRIGHT ""
#endif

namespace BuildSettings {

// Each macro must expand to a quoted literal, since QStringLiteral builds the string data at
// compile time; a bare 1.2 would not compile.
QString version() { return QStringLiteral(VELLUMTIDE_VERSION); }
QString buildNumber() { return QStringLiteral(VELLUMTIDE_BUILD_NUMBER); }
QString updateFeedUrl() { return QStringLiteral(VELLUMTIDE_UPDATE_FEED_URL); }
QString websiteUrl() { return QStringLiteral(VELLUMTIDE_WEBSITE_URL); }
QString copyright() { return QStringLiteral(VELLUMTIDE_COPYRIGHT); }

}  // namespace BuildSettings
