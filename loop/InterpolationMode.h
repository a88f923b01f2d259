#pragma once
// InterpolationMode: how a take is read between its samples. Stored as an integer (the row's
// setting); values outside 0..2 name no mode. The modes and their row-menu labels live in one
// table, in menu order.
//
// Threads: constant data, any thread.

#include <array>
#include <optional>

namespace rondel {

enum class InterpolationMode : int {
    None = 0,        // step: the value of the sample at or before the position
    Linear = 1,      // straight line between neighbouring samples
    LinearLower = 2, // falling segments ramped, rising segments held: the lower of step and linear
};

struct InterpolationModeEntry {
    InterpolationMode mode;
    const char* label; // untranslated; the panel passes it through the translation lookup
};

inline constexpr std::array<InterpolationModeEntry, 3> interpolationModes{{
    {InterpolationMode::None, "None"},
    {InterpolationMode::Linear, "Linear"},
    {InterpolationMode::LinearLower, "Linear (Lower)"},
}};

// toInterpolationMode: the mode stored as value, or nothing when value names no mode.
constexpr std::optional<InterpolationMode> toInterpolationMode(int value)
{
    switch (value) {
    case static_cast<int>(InterpolationMode::None):
        return InterpolationMode::None;
    case static_cast<int>(InterpolationMode::Linear):
        return InterpolationMode::Linear;
    case static_cast<int>(InterpolationMode::LinearLower):
        return InterpolationMode::LinearLower;
    default:
        return std::nullopt;
    }
}

} // namespace rondel
