// The application's identifier: it names our folders under the XDG base folders, and the
// alias helper must compute the same ones, so it is spelled out here and nowhere else.
#pragma once

#include <QString>

namespace AppIdentity {

inline constexpr char kAppId[] = "org.morlu.MorluFTP";

inline QString AppId() {
    return QString::fromLatin1(kAppId);
}

} // namespace AppIdentity
