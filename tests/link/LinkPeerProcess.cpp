#include "tests/link/LinkPeerProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace rondel::e2e {

namespace {

using Clock = std::chrono::steady_clock;

bool startsWith(const std::string& line, const std::string& word)
{
    return line == word || line.rfind(word + " ", 0) == 0;
}

} // namespace

LinkPeerProcess::LinkPeerProcess(const std::string& clientName, double bpm, unsigned latencyFrames,
                                 std::filesystem::path reports)
    : m_reports(std::move(reports))
{
    const std::string command = "exec '" RONDEL_LINK_PEER "' '" + clientName + "' " + std::to_string(bpm) + " " +
                                std::to_string(latencyFrames) + " > '" + m_reports.string() + "' 2>&1";
    m_pipe = popen(command.c_str(), "w");
}

LinkPeerProcess::~LinkPeerProcess()
{
    if (m_pipe != nullptr) {
        command("quit");
        pclose(m_pipe);
    }
}

bool LinkPeerProcess::command(const std::string& line)
{
    return m_pipe != nullptr && std::fputs((line + "\n").c_str(), m_pipe) >= 0 && std::fflush(m_pipe) == 0;
}

std::vector<std::string> LinkPeerProcess::lines() const
{
    std::vector<std::string> result;
    std::ifstream file(m_reports);
    for (std::string line; std::getline(file, line);)
        result.push_back(line);
    return result;
}

std::optional<std::string> LinkPeerProcess::waitFor(const std::string& word, std::chrono::milliseconds timeout,
                                                    std::size_t skip) const
{
    const auto deadline = Clock::now() + timeout;
    do {
        std::size_t seen = 0;
        for (const std::string& line : lines()) {
            if (startsWith(line, word) && seen++ == skip)
                return line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

std::size_t LinkPeerProcess::count(const std::string& word) const
{
    std::size_t n = 0;
    for (const std::string& line : lines())
        n += startsWith(line, word) ? 1 : 0;
    return n;
}

std::optional<LinkPeerProcess::Beat> LinkPeerProcess::beat()
{
    const std::size_t before = count("beat");
    if (!command("beat"))
        return std::nullopt;
    const std::optional<std::string> line = waitFor("beat", std::chrono::seconds(2), before);
    Beat beat{};
    if (!line || std::sscanf(line->c_str(), "beat %lf %lf %lf", &beat.seconds, &beat.beat, &beat.secondsPerBeat) != 3)
        return std::nullopt;
    return beat;
}

std::vector<LinkPeerProcess::Heard> LinkPeerProcess::heard() const
{
    std::vector<Heard> result;
    for (const std::string& line : lines()) {
        Heard event{};
        char hex[64] = {};
        if (std::sscanf(line.c_str(), "recv %lf %lf %63s", &event.seconds, &event.beat, hex) != 3)
            continue;
        for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
            event.bytes.push_back(
                static_cast<std::uint8_t>(std::strtoul(std::string(hex + i, 2).c_str(), nullptr, 16)));
        result.push_back(std::move(event));
    }
    return result;
}

std::vector<double> LinkPeerProcess::xruns() const
{
    std::vector<double> result;
    for (const std::string& line : lines()) {
        double at = 0.0;
        if (std::sscanf(line.c_str(), "xrun %lf", &at) == 1)
            result.push_back(at);
    }
    return result;
}

std::string LinkPeerProcess::reports() const
{
    std::ifstream file(m_reports);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace rondel::e2e
