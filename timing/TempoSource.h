#pragma once
// TempoSource: where the rows take their tempo from, and its stored name ("MIDI/Clock/Source").
// Output is the internal clock (tapped, optionally sent as MIDI clock), Input the MIDI clock of
// an input port, Transport the JACK server's transport with its bar and beat, Link an Ableton Link
// session on the network (its tempo, beat and bar).
//
// Threads: any (plain values and constant tables).

#include <optional>
#include <string_view>

namespace rondel {

enum class TempoSource { Output, Input, Transport, Link };

namespace TempoSourceName {

// of: the stored name of a source.
std::string_view of(TempoSource source);
// parse: the source a stored name means; nothing for any other text.
std::optional<TempoSource> parse(std::string_view name);

} // namespace TempoSourceName

} // namespace rondel
