#pragma once
// PortHandle: how the platform services make a MidiHandle. A handle packs the index of the port
// with the serial number of the open that produced it, so a handle kept after its port was closed
// (and perhaps opened again) never reaches the port's new open. Pure functions, any thread.

#include "platform/MidiService.h"

#include <cstdint>

namespace rondel::platform {

// kMaxPortsPerDirection: ports beyond this many inputs (or outputs) are not listed.
constexpr unsigned kMaxPortsPerDirection = 0xFFF;

// makePortHandle: never 0, since the index is stored plus one.
constexpr MidiHandle makePortHandle(unsigned index, std::uint32_t serial)
{
    return (serial << 12) | ((index + 1) & 0xFFF);
}

// portHandleIndex: the port index of a handle; kMaxPortsPerDirection for a handle that cannot
// come from makePortHandle (0 included).
constexpr unsigned portHandleIndex(MidiHandle handle)
{
    const unsigned low = handle & 0xFFF;
    return low == 0 ? kMaxPortsPerDirection : low - 1;
}

} // namespace rondel::platform
