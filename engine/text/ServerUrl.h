// Splits a server address as users type it ("host", "host:2121/dir", "ftp://user:pass@host/dir",
// "sftp://...") into its parts.
#pragma once

#include "engine/text/XString.h"

// False for a null text, and for a URL without a host (the host then keeps the whole text).
// Every out argument may be null. The SFTP flag is set by an "sftp://" prefix and cleared by
// an "ftp://" one; without a prefix, its value on the way in picks the scheme. The port text is
// "" when the address names no port.
bool DecomposeServerUrl(const char* address, XString* host, bool* sftp, XString* user, XString* password,
                        XString* path, XString* portText);

// The address without the password of its user part ("ftp://bob:secret@host/dir" gives
// "ftp://bob@host/dir"), for every scheme and for none; the password, percent escapes decoded,
// into `password` when given ("" when there is none). An address is stored, shown, logged and
// used as a key only in this form.
XString AddressWithoutPassword(const XString& address, XString* password = nullptr);
