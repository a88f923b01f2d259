#include "platform/SteadyMilliseconds.h"

#include <chrono>

namespace rondel::platform {

std::uint32_t steadyMilliseconds()
{
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    // Conversion to an unsigned type keeps the count modulo 2^32.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

} // namespace rondel::platform
