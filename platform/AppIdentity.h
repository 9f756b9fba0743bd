// The application's identifier: it names our folders under the XDG base folders, and the
// alias helper must compute the same ones, so it is spelled out here and nowhere else.
#pragma once

#include <QString>

namespace AppIdentity {

inline constexpr char kAppId[] = "org.morlu.MorluFTP";

inline QString AppId() {
    return QString::fromLatin1(kAppId);
}

// The build number ("CFBundleVersion"): stored settings carry it as "Version", and start-up
// compares it with the numbers of older builds to decide which settings to bring up to date.
inline constexpr char kBuildVersion[] = "60200";

} // namespace AppIdentity
