#pragma once
// PortLosses: watches what the MIDI service's ports sent late or lost (PortCounts) and what the
// says what moved since the last look, in one short line for
// the status bar: "MIDI: 3 late, 0 lost on synth:in".
//
// Threads: GUI thread (the counts it reads are atomics of the other threads).

#include "platform/PortCounts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rondel {

class MidiSystem;

class PortLosses {
  public:
    explicit PortLosses(MidiSystem& system);

    // poll: the notice of what moved since the last poll; empty when nothing did. The first poll
    // reports what was counted since the ports were listed.
    std::string poll();
    // summary: every port with anything counted, as "name: N late, N dropped, N refused, N full"
    // lines joined by "; "; empty when nothing was ever counted.
    std::string summary() const;

  private:
    struct Seen {
        std::string name;
        bool input = false;
        platform::PortCounts counts;
    };
    Seen& seen(bool input, const std::string& name);

    MidiSystem& m_system;
    std::vector<Seen> m_seen;
};

} // namespace rondel
