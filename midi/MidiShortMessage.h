#pragma once
// MidiShortMessage: a short MIDI message in one word: status in bits 0-7, data1 in 8-15, data2 in
// 16-23, bits 24-31 zero. Channels are 1..16 everywhere except inside the status byte.

#include <cstdint>

namespace rondel {

using MidiShortMessage = std::uint32_t;

namespace midi {
constexpr std::uint8_t ControlChange = 0xB0;
constexpr std::uint8_t SongPosition = 0xF2;
constexpr std::uint8_t TimingClock = 0xF8;
constexpr std::uint8_t Start = 0xFA;
constexpr std::uint8_t Continue = 0xFB;
constexpr std::uint8_t Stop = 0xFC;
constexpr std::uint8_t ActiveSensing = 0xFE;

constexpr std::uint8_t status(MidiShortMessage m)
{
    return static_cast<std::uint8_t>(m & 0xFF);
}
constexpr std::uint8_t data1(MidiShortMessage m)
{
    return static_cast<std::uint8_t>((m >> 8) & 0xFF);
}
constexpr std::uint8_t data2(MidiShortMessage m)
{
    return static_cast<std::uint8_t>((m >> 16) & 0xFF);
}
constexpr MidiShortMessage make(std::uint8_t status, std::uint8_t d1 = 0, std::uint8_t d2 = 0)
{
    return MidiShortMessage(status) | (MidiShortMessage(d1) << 8) | (MidiShortMessage(d2) << 16);
}
// controlChange: channel 1..16, controller and value taken as their low 8 bits.
constexpr MidiShortMessage controlChange(int channel, int controller, int value)
{
    return make(static_cast<std::uint8_t>(ControlChange + (channel - 1)), static_cast<std::uint8_t>(controller),
                static_cast<std::uint8_t>(value));
}
} // namespace midi

} // namespace rondel
