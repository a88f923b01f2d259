#include "mapping/ControllerQuery.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <string>

namespace rondel {

namespace {

// Part: a word ("cc", "ch", or none) and the number after it.
struct Part {
    std::string word;
    int number = 0;
};

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '/' || c == ':' || c == ',';
}

// split: the text as words with their numbers; false when something else stands there, a word
// has no number or a number has more than three digits.
bool split(std::string_view text, std::array<Part, 3>& parts, std::size_t& count)
{
    count = 0;
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
    };
    for (skip(); i < text.size(); skip()) {
        if (count == parts.size())
            return false;
        Part& part = parts[count++];
        part = {};
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
            part.word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (++digits > 3)
                return false;
            part.number = part.number * 10 + (text[i++] - '0');
        }
        if (digits == 0)
            return false;
    }
    return true;
}

bool isChannelWord(const std::string& word)
{
    return word == "ch" || word == "channel";
}

bool isControllerWord(const std::string& word)
{
    return word == "cc" || word == "controller";
}

} // namespace

std::optional<ControllerQuery> ControllerQuery::parse(std::string_view text, Fault& fault)
{
    std::array<Part, 3> parts;
    std::size_t count = 0;
    const bool words = split(text, parts, count);
    fault = Fault::None;
    if (words && count == 0) {
        fault = Fault::Empty;
        return std::nullopt;
    }

    // The parts named by their word first; bare numbers then fill what is left, the controller
    // before the channel when one stands alone, in their order (channel, controller) when two do.
    std::optional<int> channel;
    std::optional<int> controller;
    bool understood = words && count <= 2;
    std::size_t bare = 0;
    for (std::size_t p = 0; understood && p < count; ++p) {
        const Part& part = parts[p];
        std::optional<int>* named = isChannelWord(part.word)      ? &channel
                                    : isControllerWord(part.word) ? &controller
                                                                  : nullptr;
        if (part.word.empty())
            ++bare;
        else if (!named || named->has_value())
            understood = false;
        else
            *named = part.number;
    }
    for (std::size_t p = 0; understood && p < count; ++p) {
        if (!parts[p].word.empty())
            continue;
        std::optional<int>& open = bare == 2 && p == 0 ? channel : (controller ? channel : controller);
        if (open)
            understood = false;
        else
            open = parts[p].number;
    }
    if (!understood || !controller) {
        fault = Fault::NotUnderstood;
        return std::nullopt;
    }
    if (*controller > MaxController) {
        fault = Fault::ControllerOutOfRange;
        return std::nullopt;
    }
    if (channel && (*channel < 1 || *channel > MaxChannel)) {
        fault = Fault::ChannelOutOfRange;
        return std::nullopt;
    }
    return ControllerQuery{channel.value_or(AnyChannel), *controller};
}

int TypedNumber::type(int digit, long timeMs)
{
    const bool continues = m_value >= 0 && timeMs - m_lastMs <= ContinueMs && m_value * 10 + digit <= 127;
    m_value = continues ? m_value * 10 + digit : digit;
    m_lastMs = timeMs;
    return m_value;
}

} // namespace rondel
