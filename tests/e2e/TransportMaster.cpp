#include "tests/e2e/TransportMaster.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace rondel::e2e {

TransportMaster::TransportMaster(const std::string& name, double bpm, std::filesystem::path reports)
    : m_reports(std::move(reports))
{
    const std::string command = "exec /usr/bin/python3 '" RONDEL_E2E_DIR "/transport_master.py' '" + name + "' " +
                                std::to_string(bpm) + " > '" + m_reports.string() + "' 2>&1";
    m_pipe = popen(command.c_str(), "w");
}

TransportMaster::~TransportMaster()
{
    if (m_pipe != nullptr) {
        command("quit");
        pclose(m_pipe);
    }
}

bool TransportMaster::command(const std::string& line)
{
    return m_pipe != nullptr && std::fputs((line + "\n").c_str(), m_pipe) >= 0 && std::fflush(m_pipe) == 0;
}

std::optional<std::string> TransportMaster::waitFor(const std::string& word, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::ifstream file(m_reports);
        for (std::string line; std::getline(file, line);) {
            if (line.rfind(word + " ", 0) == 0 || line == word)
                return line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string TransportMaster::reports() const
{
    std::ifstream file(m_reports);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace rondel::e2e
