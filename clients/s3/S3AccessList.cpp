/*
 * Maps a selector to a level name, edits an object's grants in place to fit a level, and reads the
 * level back from them. Only grants to the two group types decide the level, so grants to single
 * users never show in it. ApplyLevel checks the grant count before the helpers loop over the
 * array.
 */
#include "clients/s3/S3AccessList.h"

#include <cstdio>
#include <cstring>

namespace S3Access {

namespace {

bool Reads(const S3AclGrant& grant) {
    return grant.permission == S3PermissionRead || grant.permission == S3PermissionFullControl;
}

bool HasReader(const AccessListRecord& record, S3GranteeType type) {
    for (int i = 0; i < record.grantCount; ++i)
        if (record.grants[i].granteeType == type && Reads(record.grants[i])) return true;
    return false;
}

// Drops every grant of the type, whatever its permission. The list is packed in place: kept never
// passes i, so no grant is overwritten before it is read.
void RemoveType(AccessListRecord& record, S3GranteeType type) {
    int kept = 0;
    for (int i = 0; i < record.grantCount; ++i)
        if (record.grants[i].granteeType != type) record.grants[kept++] = record.grants[i];
    record.grantCount = kept;
}

// The owner with full control: what an object must keep so that it stays reachable.
void OwnerOnly(AccessListRecord& record) {
    S3AclGrant& grant = record.grants[0];
    // RemoveType only lowers the count, so this slot may still hold an old grant.
    grant = S3AclGrant{};
    grant.granteeType = S3GranteeTypeCanonicalUser;
    std::snprintf(grant.grantee.canonicalUser.id, sizeof grant.grantee.canonicalUser.id, "%s",
                  record.ownerId);
    std::snprintf(grant.grantee.canonicalUser.displayName, sizeof grant.grantee.canonicalUser.displayName,
                  "%s", record.ownerDisplayName);
    grant.permission = S3PermissionFullControl;
    record.grantCount = 1;
}

} // namespace

const char* LevelOfSelector(int selector) {
    switch (selector) {
    case 1:
        return "private";
    case 2:
        return "authenticated";
    case 3:
        return "public";
    default:
        return nullptr;
    }
}

void AddReadGrant(S3GranteeType type, AccessListRecord& record) {
    if (record.grantCount < 0) record.grantCount = 0;
    // The limit leaves the last slot of the array unfilled.
    if (HasReader(record, type) || record.grantCount >= S3_MAX_ACL_GRANT_COUNT - 1) return;
    S3AclGrant& grant = record.grants[record.grantCount++];
    grant = S3AclGrant{};
    grant.granteeType = type;
    grant.permission = S3PermissionRead;
}

bool ApplyLevel(AccessListRecord& record, const char* level) {
    if (!level) return false;
    // A count outside the array would take the loops past its end.
    if (record.grantCount < 0 || record.grantCount > S3_MAX_ACL_GRANT_COUNT) record.grantCount = 0;
    if (std::strcmp(level, "public") == 0) {
        AddReadGrant(S3GranteeTypeAllUsers, record);
        return true;
    }
    const bool authenticated = std::strcmp(level, "authenticated") == 0;
    if (!authenticated && std::strcmp(level, "private") != 0) return false;
    RemoveType(record, S3GranteeTypeAllUsers);
    if (!authenticated) RemoveType(record, S3GranteeTypeAllAwsUsers);
    // This must come before the read grant is added, or the list would no longer be empty. With
    // only an all-users grant and "authenticated", the count goes 1, 0, then 1 for the owner and 2
    // with the new grant.
    if (record.grantCount == 0) OwnerOnly(record);
    if (authenticated) AddReadGrant(S3GranteeTypeAllAwsUsers, record);
    return true;
}

const char* LevelOf(const AccessListRecord& record) {
    // Widest level first: "public" leaves an authenticated grant in place, so both can stand
    // together.
    if (HasReader(record, S3GranteeTypeAllUsers)) return "public";
    if (HasReader(record, S3GranteeTypeAllAwsUsers)) return "authenticated";
    return "private";
}

} // namespace S3Access
