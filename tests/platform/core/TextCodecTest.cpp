/*
 * Runs one table of byte strings through both the UTF-8 decoder and the validity check, then
 * splits a mixed text into code points. The decoder looks at the first sequence only and the check
 * at the whole text, so the two may differ: "caf\xE9" decodes to 'c' and is still invalid.
 */
#include "platform/core/TextCodec.h"

#include <gtest/gtest.h>

TEST(TextCodecTest, Utf8IsCheckedAndDecodedBySequence)
{
    const struct {
        const char* what;
        std::string bytes;
        std::uint32_t first;  // code point of the first sequence; 0 when it is not well-formed
        bool valid;           // the whole text
    } cases[] = {
        {"ASCII", "abc", 'a', true},
        {"empty", "", 0, true},
        {"two bytes", "\xC3\xA9", 0xE9, true},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, true},
        {"four bytes", "\xF0\x9F\x8E\xB5", 0x1F3B5, true},
        {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, true},
        {"overlong two", "\xC0\xAF", 0, false},
        {"overlong three", "\xE0\x80\xAF", 0, false},
        {"overlong four", "\xF0\x8F\xBF\xBF", 0, false},
        {"surrogate", "\xED\xA0\x80", 0, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, false},
        {"lead beyond F4", "\xF5\x80\x80\x80", 0, false},
        {"truncated", "\xE2\x82", 0, false},
        {"truncated at the end", "a\xF0\x9F\x8E", 'a', false},
        {"stray continuation", "\x80", 0, false},
        {"missing continuation", "\xC3" "a", 0, false},
        {"Latin-1", "caf\xE9", 'c', false},
    };
    for (const auto& c : cases) {
        std::uint32_t cp = 0;
        const std::size_t n = DecodeUtf8(c.bytes, cp);
        // A length of 0 means that no sequence was decoded, for empty text as well as for bad
        // bytes. The code point is then ignored, so nothing is required of cp after a failure.
        EXPECT_EQ(n ? cp : 0, c.first) << c.what;
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.what;
    }
    // Bytes of no sequence stand for themselves; the rest decode.
    EXPECT_EQ(CodePoints("a\xE9\xE2\x82\xAC\xED\xA0\x80"),
              (std::vector<std::uint32_t>{'a', 0xE9, 0x20AC, 0xED, 0xA0, 0x80}));
}
