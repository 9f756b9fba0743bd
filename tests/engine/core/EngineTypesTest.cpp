#include "engine/core/EngineTypes.h"

#include <gtest/gtest.h>

// The queue keeps the folder-transfer commands as characters; their codes must stay these.
TEST(EngineTypes, FolderTransferCodesAreCharacters) {
    EXPECT_EQ(YNMR_CMD_QGETDIR, '.');
    EXPECT_EQ(YNMR_CMD_QPUTDIR, '/');
    EXPECT_EQ(YNMR_CMD_QDELDIR, '0');
}
