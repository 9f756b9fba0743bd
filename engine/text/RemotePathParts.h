// The last component and the parent of a remote path in Unix or VMS form. The VMS flag says,
// on the way in, whether the path is in VMS form (absent or 0: Unix); in VMS form it comes back
// as 1 when the last component is a folder and 0 when it is a file.
#pragma once

#include "engine/text/XString.h"

XString VmsLastComponent(const XString& path, int* vmsFlag = nullptr);
XString RemoteSuperPath(const XString& path, int* vmsFlag = nullptr);
