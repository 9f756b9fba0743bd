#include "common/base/NAppHelp.h"

#include <gtest/gtest.h>

TEST(NAppHelpPerm, CodeFromText) {
    struct Case {
        const char* text;
        uint16_t mode;
    } cases[] = {
        {"drwxr-xr-x", 0755}, {"-rwsr-xr-x", 0655}, // 's' sets no bit
        {"-RW-r--r--", 0644},                       // either case
        {"rwxrwxrwx", 0776}, // nine characters: read from the second on, the last bit stays clear
        {"-rwxrwx", 0},      // too short
        {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NAppHelp::GetPermCode(c.text), c.mode) << (c.text ? c.text : "(null)");
}

TEST(NAppHelpPerm, TextFromMode) {
    EXPECT_EQ(NAppHelp::GetPermString(0100644), "-rw-r--r--");
    EXPECT_EQ(NAppHelp::GetPermString(040755), "drwxr-xr-x");
    EXPECT_EQ(NAppHelp::GetPermString(0120777), "lrwxrwxrwx");
    EXPECT_EQ(NAppHelp::GetPermString(04755), "-rwxr-xr-x"); // set-user-id is not shown
}
