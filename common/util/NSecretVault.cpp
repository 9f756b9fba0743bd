#include "common/util/NSecretVault.h"

#include "common/util/NKeychainVault.h"

namespace {
NSecretVault* gShared = nullptr;
}

NSecretVault* NSecretVault::Shared() {
    if (gShared) return gShared;
    static NKeychainVault keychain;
    return &keychain;
}

void NSecretVault::SetShared(NSecretVault* vault) {
    gShared = vault;
}
