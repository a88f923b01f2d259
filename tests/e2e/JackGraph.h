#pragma once
// JackGraph: a JACK client of the test's own that looks at the connections of other clients' ports
// on the server JACK_DEFAULT_SERVER names. The program opens a port by registering a port of its
// own and connecting it to the other client's port, so a connection tells that it opened it.
//
// Threads: the test thread.

#include <jack/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace rondel::e2e {

class JackGraph {
  public:
    JackGraph();
    ~JackGraph();
    JackGraph(const JackGraph&) = delete;
    JackGraph& operator=(const JackGraph&) = delete;

    bool connected() const { return m_client != nullptr; }
    // connectionsOf: the full names of the ports connected to port (none when it does not exist).
    std::vector<std::string> connectionsOf(const std::string& port) const;
    // waitForConnection: true once port has at least one connection, within timeout.
    bool waitForConnection(const std::string& port, std::chrono::milliseconds timeout) const;

  private:
    jack_client_t* m_client = nullptr;
};

// describe: a list of port names as text for failure messages.
std::string describe(const std::vector<std::string>& ports);

} // namespace rondel::e2e
