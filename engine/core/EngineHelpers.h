// One-line helpers the protocol clients share: big-endian codes, localized byte strings, the
// current time, ASCII upper case, and the allocation helpers of the argument-vector builder.
#pragma once

#include "engine/text/XString.h"

#include <cstddef>
#include <cstdint>

// The four bytes, first byte highest.
uint32_t ReadUInt32BE(const unsigned char* bytes);

// The code's four bytes, highest first, as text ("PDF " for 0x50444620). The buffer belongs to
// the calling thread and is overwritten by its next call.
const char* FourCharCodeText(uint32_t code);

// The localized text of the key as UTF-8 (the key itself when the table has none).
XString LocalizedXString(const char* key);

// Seconds since 1970 with microseconds, from the engine's clock.
double CurrentTimeSeconds();

// ASCII letters to upper case, in place; null does nothing.
void UpperCaseInPlace(char* text);
