#pragma once
// MixMode: how a row mixes its record side (A) with its played loop (B) before scaling into the
// output range. The modes, their labels (the items of the row's mix choice, in this order) and
// their results live in one table.
//
// Threads: constant data, any thread.

#include <algorithm>
#include <array>
#include <cstddef>

namespace rondel {

enum class MixMode { Prv, InvPrv, Add, Sub, Mul, InvOut };

struct MixModeEntry {
    MixMode mode;
    const char* label;   // untranslated; the panel passes it through the translation lookup
    const char* meaning; // untranslated: what the mode's result is, in a line
    float (*result)(float a, float b);
};

inline constexpr std::array<MixModeEntry, 6> mixModes{{
    {MixMode::Prv, "Prv", "the recorded take (A), to preview it", [](float a, float) { return a; }},
    {MixMode::InvPrv, "InvPrv", "the recorded take upside down (1 - A)", [](float a, float) { return 1.0f - a; }},
    {MixMode::Add, "Add", "the take plus the played loop (A + B), held at the top",
     [](float a, float b) { return std::min(a + b, 1.0f); }},
    {MixMode::Sub, "Sub", "the played loop minus the take (B - A), held at the bottom",
     [](float a, float b) { return std::max(b - a, 0.0f); }},
    {MixMode::Mul, "Mul", "the take times the played loop (A x B)", [](float a, float b) { return a * b; }},
    {MixMode::InvOut, "InvOut", "the played loop upside down (1 - B)", [](float, float b) { return 1.0f - b; }},
}};

// mixResult: the result of mode index (the mix choice's selection) for A and B; an index outside
// the table gives A.
inline float mixResult(int index, float a, float b)
{
    if (index < 0 || static_cast<std::size_t>(index) >= mixModes.size())
        return a;
    return mixModes[static_cast<std::size_t>(index)].result(a, b);
}

} // namespace rondel
