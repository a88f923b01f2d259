#pragma once
// steadyMilliseconds: a 32-bit millisecond counter on the steady clock, wrapping modulo 2^32
// (about every 49.7 days). Never goes backwards except by that wrap.
//
// Threads: any; lock-free, allocates nothing.

#include <cstdint>

namespace rondel::platform {

std::uint32_t steadyMilliseconds();

} // namespace rondel::platform
