// One object's access-control list as libs3 reads and writes it, and the client's three access
// levels ("private", "authenticated", "public") applied to it.
#pragma once

#include <libs3.h>
#include <string>

struct AccessListRecord {
    std::string key;
    char ownerId[S3_MAX_GRANTEE_USER_ID_SIZE] = {};
    char ownerDisplayName[S3_MAX_GRANTEE_DISPLAY_NAME_SIZE] = {};
    int grantCount = 0;
    S3AclGrant grants[S3_MAX_ACL_GRANT_COUNT] = {};
    // The outcome of the request that filled the record, and whether its 2xx answer was read.
    S3Status status = S3StatusOK;
    bool answered = false;
};

namespace S3Access {

// "private", "authenticated" or "public" by command 40's selector 1, 2, 3; null otherwise.
const char* LevelOfSelector(int selector);

// Changes the grants for the level; false (nothing changed) for a text that names no level.
bool ApplyLevel(AccessListRecord& record, const char* level);

// The level the grants give: "public" when all users may read, "authenticated" when all
// authenticated users may, else "private".
const char* LevelOf(const AccessListRecord& record);

// A read grant for the grantee type, unless one that reads already stands or the list is full.
void AddReadGrant(S3GranteeType type, AccessListRecord& record);

} // namespace S3Access
