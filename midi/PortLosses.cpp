/*
 * Turns the running per-port counters of the MIDI service into messages about what changed.
 * Polling compares each port's counters with the copy kept from the previous look, reports the
 * differences and replaces the copy; the summary prints the copies without asking the service, so
 * it is as fresh as the last poll.
 */
#include "midi/PortLosses.h"

#include "midi/MidiSystem.h"

#include <algorithm>

namespace rondel {

namespace {

void append(std::string& text, const std::string& part)
{
    if (!text.empty()) {
        text += "; ";
    }
    text += part;
}

} // namespace

PortLosses::PortLosses(MidiSystem& system)
    : m_system(system)
{
}

// Entries are found by direction and name, not by port index. The reference returned points into
// m_seen and is good only until the next entry is added.
PortLosses::Seen& PortLosses::seen(bool input, const std::string& name)
{
    const auto found = std::find_if(m_seen.begin(), m_seen.end(),
                                    [&](const Seen& entry) { return entry.input == input && entry.name == name; });
    if (found != m_seen.end()) {
        return *found;
    }
    m_seen.push_back(Seen{name, input, {}});
    return m_seen.back();
}

std::string PortLosses::poll()
{
    platform::MidiService& service = m_system.service();
    std::string notice;
    for (const bool input : {false, true}) {
        const unsigned count = input ? service.inputCount() : service.outputCount();
        for (unsigned index = 0; index < count; ++index) {
            const platform::PortCounts now = input ? service.inputCounts(index) : service.outputCounts(index);
            // A port that never counted anything gets no entry, which keeps it out of summary.
            if (now == platform::PortCounts{}) {
                continue;
            }
            std::string name;
            if (!(input ? service.inputName(index, name) : service.outputName(index, name))) {
                continue;
            }
            Seen& entry = seen(input, name);
            if (now.late == entry.counts.late && now.lost() == entry.counts.lost()) {
                // Late and lost stand still, but the copy is refreshed since summary also prints
                // the separate fields.
                entry.counts = now;
                continue;
            }
            append(notice, std::to_string(now.late - entry.counts.late) + " late, " +
                               std::to_string(now.lost() - entry.counts.lost()) + " lost on " + name);
            entry.counts = now;
        }
    }
    return notice.empty() ? notice : "MIDI: " + notice;
}

std::string PortLosses::summary() const
{
    std::string text;
    for (const Seen& entry : m_seen) {
        const platform::PortCounts& c = entry.counts;
        append(text, entry.name + ": " + std::to_string(c.late) + " late, " + std::to_string(c.dropped) + " dropped, " +
                         std::to_string(c.refused) + " refused, " + std::to_string(c.full) + " full");
    }
    return text;
}

} // namespace rondel
