/*
 * Looks up a port's connections afresh from the JACK server on each call; waiting repeats that
 * query, and without an open client the answer is an empty list.
 */
#include "tests/e2e/JackGraph.h"

#include "tests/e2e/JackPeer.h"

#include <jack/jack.h>

#include <thread>

namespace rondel::e2e {

JackGraph::JackGraph()
{
    // With JackNoStartServer, no running server means a null client here rather than a newly
    // started server.
    m_client = jack_client_open(uniqueJackName("rondel-graph").c_str(), JackNoStartServer, nullptr);
}

JackGraph::~JackGraph()
{
    if (m_client != nullptr)
        jack_client_close(m_client);
}

std::vector<std::string> JackGraph::connectionsOf(const std::string& port) const
{
    std::vector<std::string> names;
    if (m_client == nullptr)
        return names;
    jack_port_t* handle = jack_port_by_name(m_client, port.c_str());
    if (handle == nullptr)
        return names;
    // JACK returns null, not an empty array, for a port without connections.
    if (const char** connections = jack_port_get_all_connections(m_client, handle)) {
        for (std::size_t i = 0; connections[i] != nullptr; ++i)
            names.emplace_back(connections[i]);
        jack_free(static_cast<void*>(connections));
    }
    return names;
}

bool JackGraph::waitForConnection(const std::string& port, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The query runs before the deadline check, so a zero timeout still looks once; a missing port
    // uses up the whole timeout.
    while (connectionsOf(port).empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string describe(const std::vector<std::string>& ports)
{
    if (ports.empty())
        return "(none)";
    std::string text;
    for (const std::string& port : ports)
        text += (text.empty() ? "" : ", ") + port;
    return text;
}

} // namespace rondel::e2e
