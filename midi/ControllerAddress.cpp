/*
 * Builds a controller address's text in two ways: pathOf returns a new string, while formatPath
 * fills the caller's buffer. formatPath chains appends that share one write position and stop at
 * the first piece that does not fit. Both test the controller number and the device, but not
 * hasController or the channel range.
 */
#include "midi/ControllerAddress.h"

#include "midi/MidiDevice.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace rondel {

namespace {

// The device part of a path without allocating: "MIDI/IN/" or "MIDI/OUT/" and the name.
std::string_view directionPrefix(const MidiDevice& device)
{
    // Must match the prefixes in the devices' path() overrides, or formatPath and pathOf would
    // disagree.
    return device.isInput() ? std::string_view("MIDI/IN/") : std::string_view("MIDI/OUT/");
}

// Appends text at buffer[at]; false when it does not fit (leaving room for the terminator).
bool append(char* buffer, std::size_t size, std::size_t& at, std::string_view text)
{
    // Needs at < size, or the subtraction wraps. With size 12 and at 8, three characters fit and
    // four are refused.
    if (text.size() >= size - at)
        return false;
    std::memcpy(buffer + at, text.data(), text.size());
    at += text.size();
    return true;
}

bool appendNumber(char* buffer, std::size_t size, std::size_t& at, int number)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    return append(buffer, size, at, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

} // namespace

std::string pathOf(const ControllerAddress& address)
{
    if (address.controller < 0 || !address.device)
        return {};
    std::string path = address.device->path();
    path += "/CH";
    path += std::to_string(address.channel);
    path += "/CC";
    path += std::to_string(address.controller);
    return path;
}

std::size_t formatPath(const ControllerAddress& address, char* buffer, std::size_t size)
{
    if (address.controller < 0 || !address.device || buffer == nullptr || size == 0)
        return 0;
    std::size_t at = 0;
    const bool fits = append(buffer, size, at, directionPrefix(*address.device)) &&
                      append(buffer, size, at, address.device->nameRef()) && append(buffer, size, at, "/CH") &&
                      appendNumber(buffer, size, at, address.channel) && append(buffer, size, at, "/CC") &&
                      appendNumber(buffer, size, at, address.controller);
    if (!fits) {
        // Pieces copied before the failure have no terminator, so the buffer is cut to an empty
        // string.
        buffer[0] = '\0';
        return 0;
    }
    buffer[at] = '\0';
    return at;
}

} // namespace rondel
