// Server addresses as users type or paste them ("host:2121/dir", "sftp://user:pass@[::1]/x").
#include "engine/text/ServerUrl.h"
#include "fuzz/FuzzInput.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    bool sftp = in.Take() & 1;
    // The address arrives as a C string: it ends at the first NUL.
    const std::string text(reinterpret_cast<const char*>(in.data), in.size);
    XString host, user, password, path, port;
    DecomposeServerUrl(text.c_str(), &host, &sftp, &user, &password, &path, &port);
    DecomposeServerUrl(text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}
