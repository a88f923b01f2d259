/*
 * Copies the prefix and cleaned device name, cuts the result if too long, then marks any
 * alteration with a hash suffix.
 */
#include "platform/PortNames.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace rondel::platform {

namespace {

// fnv1a: a 32-bit hash of text, the same in every run.
std::uint32_t fnv1a(const std::string& text)
{
    std::uint32_t hash = 2166136261U;
    for (const char c : text) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619U;
    }
    return hash;
}

} // namespace

std::string portNameFor(const std::string& prefix, const std::string& deviceName, std::size_t limit)
{
    std::string name = prefix;
    bool changed = false;
    for (const char c : deviceName) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
        // replaced as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            name += '_';
            changed = true;
        } else {
            name += c;
        }
    }
    constexpr std::size_t kHashLength = 9; // "~" and eight hex digits
    if (name.size() > limit) {
        // A limit of 32 keeps 23 bytes plus the nine-byte suffix; name[keep] is the first byte cut
        // off.
        std::size_t keep = limit > kHashLength ? limit - kHashLength : 0;
        // Never cut a UTF-8 sequence in two.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0U) == 0x80U) {
            --keep;
        }
        name.resize(keep);
        changed = true;
    }
    if (changed) {
        std::array<char, kHashLength + 1> hash{};
        // Hashes the original deviceName: names differing only in a control character look alike
        // once cleaned.
        std::snprintf(hash.data(), hash.size(), "~%08x", static_cast<unsigned>(fnv1a(deviceName)));
        name += hash.data();
    }
    return name;
}

} // namespace rondel::platform
