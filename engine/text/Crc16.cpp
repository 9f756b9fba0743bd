/*
 * Folds bytes one at a time into a 16-bit CRC, using a 256-entry table worked out at compile time.
 */
#include "engine/text/Crc16.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        uint16_t crc = uint16_t(v << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[v] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

} // namespace

Crc16::Crc16(uint16_t initial) : iValue(initial) {}

void Crc16::Update(uint8_t byte) {
    // The value's high byte XORed with the input picks the entry: from 0, the byte 0x01 gives
    // 0x1021.
    iValue = uint16_t((iValue << 8) ^ kTable[((iValue >> 8) ^ byte) & 0xFF]);
}
