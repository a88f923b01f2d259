#pragma once
// PortNames: the name of a port we register to reach another program's port, the same in every
// run whatever the order of opening, on any MIDI system. Pure functions, any thread.

#include <cstddef>
#include <string>

namespace rondel::platform {

// portNameFor: the short name of the port we register to reach the port deviceName: prefix and
// the name, control characters replaced by "_"; a name longer than limit bytes is cut (on a whole
// UTF-8 character) and a name that was cut or changed ends in "~" and eight hex digits of a hash
// of deviceName, so that two devices never share a port.
std::string portNameFor(const std::string& prefix, const std::string& deviceName, std::size_t limit);

} // namespace rondel::platform
