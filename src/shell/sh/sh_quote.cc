// Quoting and trimming for sh.
#include "sh_quote.h"

#include <cstddef>
#include <cstring>

namespace pallix {

namespace {

// Plain in an argument wherever it stands. '~' is not listed: it expands at
// the start of a word, and bash expands it after '=' or ':' as well.
// As a table of every byte, looked up once per byte of every name.
struct PlainBytes {
    bool plain[256] = {};
    PlainBytes() {
        for (int c = 0; c < 256; ++c) {
            plain[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       (c != '\0' && std::strchr("_-./:@%+=,", c) != nullptr);
        }
    }
};

const PlainBytes plain_bytes;

bool is_plain_byte(char c) { return plain_bytes.plain[static_cast<unsigned char>(c)]; }

bool is_trailing_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void append_sh_quoted(const std::string& word, std::string& into) {
    bool plain = !word.empty();
    for (std::size_t i = 0; i < word.size() && plain; ++i) {
        const char c = word[i];
        plain = is_plain_byte(c) ||
                (c == '~' && i > 0 && word[i - 1] != '=' && word[i - 1] != ':');
    }
    if (plain) {
        into += word;
        return;
    }
    into += '\'';
    for (const char c : word) {
        if (c == '\'') {
            into += "'\\''";
        } else {
            into += c;
        }
    }
    into += '\'';
}

std::string sh_quote(const std::string& word) {
    std::string quoted;
    append_sh_quoted(word, quoted);
    return quoted;
}

std::string sh_trimmed(const std::string& command) {
    std::size_t end = command.size();
    while (end > 0 && is_trailing_blank(command[end - 1])) {
        std::size_t backslashes = 0;
        while (backslashes + 1 < end && command[end - 2 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 1) break;  // escaped: the command needs it
        --end;
    }
    return command.substr(0, end);
}

}  // namespace pallix
