// The reversible scrambler that keeps secrets out of plain sight in stored settings, and the
// line-form Base64 it ends with. Neither is encryption: the scrambler only hides a secret from a
// casual reader of a settings file.
//
// Scrambled text is one marker byte followed by the Base64 text. The three marker bytes (the
// current form and two older ones) lie in 0x80-0xBF, where no UTF-8 text begins, so a clear text
// is never taken for a scrambled one.
#pragma once

#include "engine/text/XString.h"

#include <cstddef>

// Replaces a clear text (at most 512 bytes are kept; a null text counts as "") by its scrambled form.
void ScrambleSecret(XString& text);

// Replaces a scrambled text of any of the three forms by its clear text (at most 512 bytes). Any
// other text, and a scrambled one that is damaged, is left as it is.
void UnscrambleSecret(XString& text);

// True for the marker of the current form.
bool IsScrambledMarker(char c);

// Encodes with OpenSSL's line form: a line break after every 64 characters and after the last
// line. *length gives the capacity of out and receives the characters written (a NUL follows
// them when there is room). -1, writing nothing, without a length, when the capacity is too
// small, or when OpenSSL has no coder; otherwise 0. No input gives 0 characters.
int Base64Encode(const unsigned char* bytes, size_t count, char* out, size_t* length);

// Decodes Base64 text (line breaks allowed) into out, which must hold count bytes (the decoded
// bytes are never more); *length receives the number of bytes. -1 without a length, for text that
// is no Base64, or when OpenSSL has no coder; otherwise 0. No input gives 0 bytes. The input may
// overlap the output.
int Base64Decode(const char* text, size_t count, unsigned char* out, size_t* length);
