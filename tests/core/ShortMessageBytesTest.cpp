// The conversion between wire bytes and message words that every MIDI service uses: what is a
// short message, and what is refused (SysEx, stray data bytes, wrong lengths).

#include "platform/ShortMessageBytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace rondel::platform {
namespace {

// The status sits in the word's low byte with the data bytes above it, so B3 07 64 becomes
// 0x6407B3. The status also fixes the length: C0 takes one data byte, so C0 05 passes and C0 05 00
// does not.
TEST(ShortMessageBytesTest, ReceivedBytesBecomeAWordOnlyWhenTheyAreExactlyOneShortMessage)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
        std::uint32_t word;
    };
    const std::vector<Case> cases = {
        {"control change", {0xB3, 0x07, 0x64}, true, 0x6407B3},
        {"program change", {0xC0, 0x05}, true, 0x05C0},
        {"timing clock", {0xF8}, true, 0xF8},
        {"song position", {0xF2, 0x01, 0x02}, true, 0x0201F2},
        {"empty", {}, false, 0},
        {"sysex", {0xF0, 0x7E, 0x7F, 0xF7}, false, 0},
        {"running status data", {0x07, 0x64}, false, 0},
        {"missing byte", {0xB0, 0x07}, false, 0},
        {"surplus byte", {0xC0, 0x05, 0x00}, false, 0},
        {"data byte with top bit", {0xB0, 0x87, 0x10}, false, 0},
        {"undefined system common", {0xF4}, false, 0},
    };
    for (const Case& c : cases) {
        // Starts at zero and must still be zero in the refused rows, so a refusal may leave no
        // partial word behind.
        std::uint32_t word = 0;
        EXPECT_EQ(wordFromBytes(c.bytes, word), c.accepted) << c.what;
        EXPECT_EQ(word, c.word) << c.what;
    }
}

TEST(ShortMessageBytesTest, WordsToSendUnpackToTheirLengthOrAreRefused)
{
    struct Case {
        const char* what;
        std::uint32_t word;
        unsigned length;
        std::array<std::uint8_t, 3> bytes;
    };
    // Only the data bytes the status uses are checked. In 0xFFFFFA both upper bytes have the top
    // bit set, yet FA goes out alone, while 0x8007B0 is refused because B0 does use the 0x80.
    // Slots past the length must read zero, and length 0 means refused.
    const std::vector<Case> cases = {
        {"control change", 0x6407B3, 3, {0xB3, 0x07, 0x64}},
        {"channel pressure ignores data2", 0x7F10D0, 2, {0xD0, 0x10, 0x00}},
        {"start ignores data bytes", 0xFFFFFA, 1, {0xFA, 0x00, 0x00}},
        {"no status", 0x6407, 0, {}},
        {"sysex start", 0xF0, 0, {}},
        {"data byte with top bit", 0x8007B0, 0, {}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 3> bytes{};
        EXPECT_EQ(bytesFromWord(c.word, bytes), c.length) << c.what;
        EXPECT_EQ(bytes, c.bytes) << c.what;
    }
}

} // namespace
} // namespace rondel::platform
