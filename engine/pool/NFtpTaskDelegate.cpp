/*
 * Forwards a site edit to the pool CM() returns; a null pool ignores it.
 */
#include "engine/pool/NFtpTaskDelegate.h"

#include "engine/pool/NClientManager.h"

void NFtpTaskDelegate::UpdateServers(const CServerInfo& site, const QVariant& value, const QString& key) {
    if (NClientManager* pool = CM()) pool->UpdateServers(site, value, key);
}
