// Cuts an owned copy of a text into tokens, in the manner of strtok but without shared state:
// each token is terminated in place inside the copy and stays valid while the tokenizer lives.
#pragma once

#include <cstddef>
#include <memory>

class TextTokenizer {
public:
    // Copies the text (nothing for a null or empty text); the cursor stands at its start.
    explicit TextTokenizer(const char* text);
    TextTokenizer(const TextTokenizer&) = delete;
    TextTokenizer& operator=(const TextTokenizer&) = delete;
    ~TextTokenizer() = default;

    // The next token after skipping delimiters, or nullptr at the end. `length`, when given,
    // is set to 0 and receives the token's length only for a token that reaches the end of the
    // text.
    char* NextToken(const char* delimiters, size_t* length = nullptr);

private:
    std::unique_ptr<char[]> iText;
    size_t iCursor = 0;
    size_t iLength = 0;
};
