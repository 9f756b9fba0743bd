#include "engine/text/RemotePathParts.h"

#include <string>

XString VmsLastComponent(const XString& path, int* vmsFlag) {
    if (!vmsFlag || *vmsFlag == 0) {
        XString copy = path;
        copy.RemoveTrailingSeparator(kPathUnix);
        const long slash = copy.FindLastChar('/');
        return slash < 0 ? copy : copy.MidToEnd(slash + 1);
    }
    const std::string_view text = path.View();
    const size_t bracket = text.rfind(']');
    if (bracket != std::string_view::npos && bracket + 1 < text.size()) {
        *vmsFlag = 0;
        return path.MidToEnd(static_cast<long>(bracket + 1));
    }
    if (!text.empty() && text.back() == ']') {
        const size_t dot = text.rfind('.', text.size() - 1);
        if (dot != std::string_view::npos) {
            *vmsFlag = 1;
            return path.Mid(static_cast<long>(dot + 1), static_cast<long>(text.size() - 1 - (dot + 1)));
        }
    }
    *vmsFlag = 1;
    return path;
}

XString RemoteSuperPath(const XString& path, int* vmsFlag) {
    if (!vmsFlag || *vmsFlag == 0) {
        XString copy = path;
        copy.RemoveTrailingSeparator(kPathUnix);
        const long slash = copy.FindLastChar('/');
        return slash < 0 ? XString("") : copy.Left(slash + 1);
    }
    if (path.Length() <= 1) return path;
    const XString last = VmsLastComponent(path, vmsFlag);
    const std::string_view text = path.View();
    const size_t at = text.rfind(last.View());
    if (at == std::string_view::npos || at == 0) return path;
    XString parent = path.Left(static_cast<long>(at));
    if (parent.View().back() == '.') parent.SetCharAt(static_cast<long>(parent.Length() - 1), ']');
    return parent;
}
