// CRC-16 with the polynomial 0x1021, most significant bit first, no reflection and no final
// XOR (CRC-16/XMODEM from an initial value of 0). Short index names are built from it.
#pragma once

#include <cstdint>

class Crc16 {
public:
    explicit Crc16(uint16_t initial = 0);
    void Update(uint8_t byte);
    uint16_t GetValue() const { return iValue; }

private:
    uint16_t iValue;
};
