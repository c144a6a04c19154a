#pragma once

#include <QString>

// Values fixed when the program is built (CMake cache variables of the same names).
namespace BuildSettings {

QString version();        // VELLUMTIDE_VERSION, the project's version
QString buildNumber();    // VELLUMTIDE_BUILD_NUMBER, empty when unknown
QString updateFeedUrl();  // VELLUMTIDE_UPDATE_FEED_URL, empty: no update checks
QString websiteUrl();     // VELLUMTIDE_WEBSITE_URL, empty: no link in About
QString copyright();      // VELLUMTIDE_COPYRIGHT

}  // namespace BuildSettings
