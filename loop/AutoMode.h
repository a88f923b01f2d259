#pragma once
// AutoMode: what a row does with a new recording when it finishes: nothing, request a Drop, or
// request a Swap. The modes and their row-menu labels live in one table, in menu order.
//
// Threads: constant data, any thread.

#include <array>

namespace rondel {

enum class AutoMode { None, AutoDrop, AutoSwap };

struct AutoModeEntry {
    AutoMode mode;
    const char* label; // untranslated; the panel passes it through the translation lookup
};

inline constexpr std::array<AutoModeEntry, 3> autoModes{{
    {AutoMode::None, "None"},
    {AutoMode::AutoDrop, "Auto Drop"},
    {AutoMode::AutoSwap, "Auto Swap"},
}};

} // namespace rondel
