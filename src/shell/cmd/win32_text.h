// Text work for the Windows side, kept free of the Windows API so that it
// builds and is tested on every platform: Windows speaks UTF-16, pallix's
// core UTF-8.
//
// A Windows name is any sequence of 16-bit units, and may hold a surrogate
// that has no partner, which UTF-8 cannot carry. Names therefore travel as
// WTF-8: UTF-8 in which such a lone surrogate keeps its three-byte form, so
// that every UTF-16 name comes back unit for unit where a command is started
// or a file is opened. Valid Unicode is plain UTF-8 either way.
#ifndef PALLIX_WIN32_TEXT_H
#define PALLIX_WIN32_TEXT_H

#include <cstddef>
#include <string>

namespace pallix {

// UTF-16 as WTF-8; never fails.
std::string wtf8_from_utf16(const std::u16string& text);

// WTF-8 back to UTF-16. False, with `out` unspecified, when `text` is not
// WTF-8 (a byte that starts no character, a cut-off or overlong sequence, a
// value past U+10FFFF).
bool utf16_from_wtf8(const std::string& text, std::u16string& out);

// How many UTF-16 units `text` takes (a byte that is not WTF-8 counts as one).
std::size_t utf16_length(const std::string& text);

// For showing, where exactness cannot matter any more: UTF-16 (for the
// console) and valid UTF-8 (for a file or pipe), with U+FFFD for a lone
// surrogate and for each byte that is not WTF-8.
std::u16string utf16_for_display(const std::string& text);
std::string utf8_for_display(const std::string& text);

// Windows line ends: every "\n" as "\r\n".
std::string crlf_lines(const std::string& text);

}  // namespace pallix

#endif
