/*
 * Feeds text byte by byte into a Crc16 and compares the results with known check values for the
 * start values 0 and 0xFFFF.
 */
#include "engine/text/Crc16.h"

#include <gtest/gtest.h>
#include <string_view>

namespace {

uint16_t CrcOf(std::string_view text, uint16_t initial = 0) {
    Crc16 crc(initial);
    for (char c : text) crc.Update(static_cast<uint8_t>(c));
    return crc.GetValue();
}

} // namespace

TEST(Crc16, KnownValues) {
    EXPECT_EQ(CrcOf("123456789"), 0x31C3); // CRC-16/XMODEM check value
    // An empty text makes no Update call, so the start value 0 comes back.
    EXPECT_EQ(CrcOf(""), 0x0000);
    EXPECT_EQ(CrcOf("A"), 0x58E5);
    EXPECT_EQ(CrcOf("123456789", 0xFFFF), 0x29B1); // CRC-16/CCITT-FALSE check value
}

TEST(Crc16, HighBytesAreNotSignExtended) {
    EXPECT_EQ(CrcOf("\xff"), 0x1EF0);
    EXPECT_NE(CrcOf("\x80"), CrcOf("\x00"));
}
