#pragma once
// ControllerAddress: what a bindable control, a row input or a row output is attached to, and its
// text form, the controller path "MIDI/IN/<port>/CH<n>/CC<m>" (or MIDI/OUT/...).

#include <cstddef>
#include <memory>
#include <string>

namespace rondel {

class MidiDevice;

struct ControllerAddress {
    std::shared_ptr<MidiDevice> device; // empty when unbound
    int channel = 0;                    // 1..16; 0 = no channel
    int hasController = 0;              // 1 when a controller number is part of the address
    int controller = -1;                // 0..127; -1 = no controller

    void reset() { *this = ControllerAddress{}; }
};

// pathOf: "" when controller < 0 (or there is no device), else the device path + "/CH%d/CC%d".
std::string pathOf(const ControllerAddress& address);

// formatPath: pathOf into a caller's buffer without allocating (for the MIDI and timer threads),
// followed by a terminating '\0'. Returns the length written without the terminator (0 for an
// address without controller), or 0 with an empty buffer when path and terminator do not fit.
std::size_t formatPath(const ControllerAddress& address, char* buffer, std::size_t size);

} // namespace rondel
