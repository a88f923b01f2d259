#include "timing/TempoSource.h"

#include <algorithm>
#include <array>

namespace rondel::TempoSourceName {

namespace {

struct Entry {
    TempoSource source;
    std::string_view name;
};
constexpr std::array entries{
    Entry{TempoSource::Output, "output"},
    Entry{TempoSource::Input, "input"},
    Entry{TempoSource::Transport, "jack-transport"},
    Entry{TempoSource::Link, "link"},
};

} // namespace

std::string_view of(TempoSource source)
{
    const auto found =
        std::find_if(entries.begin(), entries.end(), [source](const Entry& entry) { return entry.source == source; });
    // A value missing from the table gets the first entry's name, so the order of the entries
    // matters.
    return found != entries.end() ? found->name : entries.front().name;
}

std::optional<TempoSource> parse(std::string_view name)
{
    // The match is exact and case-sensitive: "Input" finds nothing.
    const auto found =
        std::find_if(entries.begin(), entries.end(), [name](const Entry& entry) { return entry.name == name; });
    if (found == entries.end())
        return std::nullopt;
    return found->source;
}

} // namespace rondel::TempoSourceName
