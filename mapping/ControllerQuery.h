#pragma once
// ControllerQuery: what the performer types to find a controller in a MIDI map tree. The output
// pane's Controller field takes a controller number ("74", "cc 74", "CC 074"), optionally with
// its channel ("ch 2 cc 74", "2/74", "2 74", "cc74 ch2"); a number typed into a tree, digit by
// digit, is a controller number too (TypedNumber).
//
// Threads: plain values and pure functions; any thread.

#include <optional>
#include <string_view>

namespace rondel {

struct ControllerQuery {
    // AnyChannel: no channel given; the tree's current channel is meant.
    static constexpr int AnyChannel = 0;
    static constexpr int MaxController = 127;
    static constexpr int MaxChannel = 16;

    int channel = AnyChannel; // 1..16, or AnyChannel
    int controller = 0;       // 0..127
    bool operator==(const ControllerQuery&) const = default;

    // Fault: why a text names no controller.
    enum class Fault { None, Empty, NotUnderstood, ControllerOutOfRange, ChannelOutOfRange };

    // parse: the query in text (ASCII letters in any case, blanks, "/", ":" or "," between the
    // parts); nothing when text names no controller, with the reason in fault.
    static std::optional<ControllerQuery> parse(std::string_view text, Fault& fault);
};

// TypedNumber: the controller number digits typed into a tree make: a digit typed within
// ContinueMs of the one before extends the number, unless that would pass 127; otherwise it starts
// a new one. "7" then "4" is 74; "7", a pause, "4" is 4; "1", "2", "8" is 1, 12, then 8.
class TypedNumber {
  public:
    static constexpr long ContinueMs = 1000;

    // type: the number after the digit (0..9) typed at timeMs (any clock in milliseconds that
    // does not go back).
    int type(int digit, long timeMs);

  private:
    int m_value = -1;
    long m_lastMs = 0;
};

} // namespace rondel
