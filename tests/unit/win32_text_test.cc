// Tables of cases for the Windows text pieces: UTF-16 <-> WTF-8, lengths in
// UTF-16 units, text for showing, line ends.
#include <gtest/gtest.h>

#include <string>

#include "win32_text.h"

namespace {

struct RoundTrip {
    std::u16string utf16;
    std::string wtf8;
};

const RoundTrip round_trips[] = {
    {u"", ""},
    {u"img001", "img001"},
    {u"\u00e9", "\xc3\xa9"},                                    // accented: 2 bytes
    {u"\u0416\u0438\u0437\u043d\u044c", "\xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c"},  // Cyrillic
    {u"\u03b1\u03b2", "\xce\xb1\xce\xb2"},                      // Greek
    {u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},              // CJK: 3 bytes
    {u"\U0001F600", "\xf0\x9f\x98\x80"},                        // outside the BMP: 4 bytes
    {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
    {u"\uFFFD\uFEFF", "\xef\xbf\xbd\xef\xbb\xbf"},
    {std::u16string(1, u'\0'), std::string(1, '\0')},
    // A surrogate without its partner keeps its own three bytes.
    {std::u16string(1, char16_t(0xD800)), "\xed\xa0\x80"},
    {std::u16string(1, char16_t(0xDFFF)), "\xed\xbf\xbf"},
    {u"a" + std::u16string(1, char16_t(0xDC00)) + u"001", "a\xed\xb0\x80" "001"},
    // A low surrogate before a high one is two lone surrogates, not a pair.
    {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},
};

TEST(Wtf8, CarriesEveryUtf16NameBothWays) {
    for (const RoundTrip& c : round_trips) {
        EXPECT_EQ(pallix::wtf8_from_utf16(c.utf16), c.wtf8) << testing::PrintToString(c.wtf8);
        std::u16string back;
        EXPECT_TRUE(pallix::utf16_from_wtf8(c.wtf8, back)) << testing::PrintToString(c.wtf8);
        EXPECT_TRUE(back == c.utf16) << testing::PrintToString(c.wtf8);
        EXPECT_EQ(pallix::utf16_length(c.wtf8), c.utf16.size()) << testing::PrintToString(c.wtf8);
    }
}

TEST(Wtf8, RefusesBytesThatAreNoCharacter) {
    const std::string bad[] = {
        "\xff", "a\x80", "\xc3", "\xe4\xb8", "\xf0\x9f\x98",  // stray or cut off
        "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf",        // overlong
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",                 // past U+10FFFF
        "\xc3\x28",                                             // no continuation byte
    };
    for (const std::string& text : bad) {
        std::u16string out;
        EXPECT_FALSE(pallix::utf16_from_wtf8(text, out)) << testing::PrintToString(text);
        EXPECT_FALSE(pallix::utf16_from_wtf8("ok" + text + "ok", out))
            << testing::PrintToString(text);
    }
    // Each byte that is no character counts as one unit.
    EXPECT_EQ(pallix::utf16_length("a\xff\xfe" "b"), 4U);
    EXPECT_EQ(pallix::utf16_length("\xe4\xb8"), 2U);
}

TEST(Display, ShowsWhatCannotBeShownAsReplacementCharacters) {
    const struct {
        std::string text;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"img001", "img001", u"img001"},
        {"\xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80", "\xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80",
         u"\u0416\u4e2d\U0001F600"},
        {"a\xed\xa0\x80" "b", "a\xef\xbf\xbd" "b", u"a\uFFFDb"},  // a lone surrogate
        {"a\xff" "b", "a\xef\xbf\xbd" "b", u"a\uFFFDb"},
        {"\xe4\xb8", "\xef\xbf\xbd\xef\xbf\xbd", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::utf8_for_display(c.text), c.utf8) << testing::PrintToString(c.text);
        EXPECT_TRUE(pallix::utf16_for_display(c.text) == c.utf16)
            << testing::PrintToString(c.text);
    }
}

TEST(Display, EndsLinesTheWindowsWay) {
    EXPECT_EQ(pallix::crlf_lines(""), "");
    EXPECT_EQ(pallix::crlf_lines("no end"), "no end");
    EXPECT_EQ(pallix::crlf_lines("\n  Input file  = a001\n\n"),
              "\r\n  Input file  = a001\r\n\r\n");
    EXPECT_EQ(pallix::crlf_lines("50%\r"), "50%\r");  // a progress line redrawn in place
}

}  // namespace
