#include "tests/e2e/JackPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace rondel::e2e {

namespace {

// environmentFor: this process's environment with JACK_DEFAULT_SERVER set to serverName (left as
// it is when serverName is empty).
std::vector<std::string> environmentFor(const std::string& serverName)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited entry is dropped when a new one will be appended, so the child never sees
        // the variable twice. 20 is the length of the name with its equals sign.
        if (serverName.empty() || std::strncmp(*entry, "JACK_DEFAULT_SERVER=", 20) != 0) {
            entries.emplace_back(*entry);
        }
    }
    if (!serverName.empty()) {
        entries.push_back("JACK_DEFAULT_SERVER=" + serverName);
    }
    return entries;
}

// Polls every 10 ms and reaps the child when it has ended. An error from waitpid, such as no such
// child, also counts as exited. The deadline is checked after the poll, so even a zero timeout
// looks once.
bool exited(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid || result < 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

std::string uniqueJackName(const std::string& stem)
{
    static std::atomic<unsigned> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

JackPeer::JackPeer(const std::string& clientName, const std::string& serverName)
{
    // A peer that has gone must not kill the test with SIGPIPE when it is written to.
    signal(SIGPIPE, SIG_IGN);
    int toPeer[2];
    int fromPeer[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 puts on stdin
    // and stdout do not carry the flag. A child holding its own write end of stdin would never see
    // it close.
    if (pipe2(toPeer, O_CLOEXEC) != 0) {
        m_state = State::Failed;
        return;
    }
    if (pipe2(fromPeer, O_CLOEXEC) != 0) {
        close(toPeer[0]);
        close(toPeer[1]);
        m_state = State::Failed;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);

    // posix_spawn takes arrays of non-const char pointers, hence the local copies. envp points
    // into the strings of environment, which must stay unchanged until the spawn returns.
    std::string peer = RONDEL_JACK_PEER;
    std::string name = clientName;
    std::vector<char*> argv{peer.data(), name.data(), nullptr};
    std::vector<std::string> environment = environmentFor(serverName);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const int spawned = posix_spawn(&m_pid, peer.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: with fromPeer[1] still open in this process, the
    // reader would never reach end of file and the join in the destructor would hang.
    close(toPeer[0]);
    close(fromPeer[1]);
    if (spawned != 0) {
        close(toPeer[1]);
        close(fromPeer[0]);
        m_pid = -1;
        m_state = State::Failed;
        return;
    }
    m_toPeer = toPeer[1];
    m_fromPeer = fromPeer[0];
    m_reader = std::thread([this] { readReports(); });
    // The result is ignored: after a timeout the state simply remains Starting, which the caller
    // sees through state().
    waitFor(std::chrono::seconds(10), [this] { return m_state != State::Starting; });
}

// The order matters: ask a ready peer to quit, close its stdin, reap it or kill it after 3 s, and
// only then join, since the reader runs until the peer's output ends.
JackPeer::~JackPeer()
{
    if (state() == State::Ready) {
        quit(std::chrono::seconds(3));
    }
    if (m_toPeer >= 0) {
        close(m_toPeer);
    }
    if (m_pid > 0 && !exited(m_pid, std::chrono::seconds(3))) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

JackPeer::State JackPeer::state() const
{
    const std::lock_guard lock(m_lock);
    return m_state;
}

std::vector<double> JackPeer::xrunFrames() const
{
    const std::lock_guard lock(m_lock);
    return m_xrunFrames;
}

unsigned JackPeer::xruns() const
{
    const std::lock_guard lock(m_lock);
    return m_xruns;
}

// ready runs with m_lock held, so it must not lock it again. The lock is released on return;
// callers that then pop a queue lock anew.
bool JackPeer::waitFor(std::chrono::milliseconds timeout, const auto& ready)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, ready);
}

bool JackPeer::master(const std::string& command)
{
    return this->command("master " + command);
}

std::vector<JackPeer::MasterEvent> JackPeer::masterEvents() const
{
    const std::lock_guard lock(m_lock);
    return m_masterEvents;
}

bool JackPeer::command(const std::string& line)
{
    if (m_toPeer < 0) {
        return false;
    }
    const std::string text = line + "\n";
    return write(m_toPeer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool JackPeer::send(const std::vector<std::uint8_t>& bytes, unsigned offset)
{
    std::string line = "send " + std::to_string(offset);
    // Room for a blank, two hex digits and the terminator. Bytes 176, 20, 127 at offset 97 give
    // "send 97 b0 14 7f".
    char hex[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", byte);
        line += hex;
    }
    return command(line);
}

bool JackPeer::sendAt(const std::vector<std::uint8_t>& bytes, double frameMs)
{
    char line[64];
    std::snprintf(line, sizeof line, "at %.6f", frameMs);
    std::string text = line;
    char hex[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", byte);
        text += hex;
    }
    return command(text);
}

bool JackPeer::sendSeries(const std::vector<std::vector<std::uint8_t>>& messages)
{
    std::string line = "series";
    char hex[3];
    for (const auto& message : messages) {
        line += ' ';
        for (const std::uint8_t byte : message) {
            std::snprintf(hex, sizeof hex, "%02x", byte);
            line += hex;
        }
    }
    return command(line);
}

bool JackPeer::sendClock(double beatsPerMinute)
{
    char line[64];
    // Sends the tick interval in milliseconds: 150 beats per minute gives 60000 / 150 / 24 =
    // 16.666666667. Zero or a negative tempo sends 0.
    std::snprintf(line, sizeof line, "clock %.9f", beatsPerMinute > 0.0 ? 60000.0 / beatsPerMinute / 24.0 : 0.0);
    return command(line);
}

std::optional<JackPeer::Sent> JackPeer::waitForSent(std::chrono::milliseconds timeout)
{
    if (!waitFor(timeout, [this] { return !m_sent.empty(); })) {
        return std::nullopt;
    }
    const std::lock_guard lock(m_lock);
    const Sent sent = m_sent.front();
    m_sent.pop_front();
    return sent;
}

std::optional<JackPeer::Received> JackPeer::waitForReceived(std::chrono::milliseconds timeout)
{
    if (!waitFor(timeout, [this] { return !m_received.empty(); })) {
        return std::nullopt;
    }
    const std::lock_guard lock(m_lock);
    Received received = m_received.front();
    m_received.pop_front();
    return received;
}

bool JackPeer::sync(std::chrono::milliseconds timeout)
{
    unsigned target = 0;
    {
        const std::lock_guard lock(m_lock);
        // The target is taken before the command goes out, so a quick answer cannot be missed.
        target = m_oks + 1;
    }
    return command("wait") && waitFor(timeout, [this, target] { return m_oks >= target; });
}

bool JackPeer::connect(const std::string& source, const std::string& destination, std::chrono::milliseconds timeout)
{
    unsigned target = 0;
    unsigned failsBefore = 0;
    {
        const std::lock_guard lock(m_lock);
        // Failures raise m_connects too, so a refused connection ends the wait early. From 2
        // reports and 0 failures, a refusal gives 3 and 1: the target is met, but the failure
        // count differs and the result is false.
        target = m_connects + 1;
        failsBefore = m_connectFails;
    }
    if (!command("connect " + source + " " + destination) ||
        !waitFor(timeout, [this, target] { return m_connects >= target; })) {
        return false;
    }
    const std::lock_guard lock(m_lock);
    return m_connectFails == failsBefore;
}

bool JackPeer::quit(std::chrono::milliseconds timeout)
{
    command("quit");
    // Gone is reached only from Ready, so in another state this waits out the whole timeout. The
    // process itself is reaped in the destructor.
    return waitFor(timeout, [this] { return m_state == State::Gone; });
}

void JackPeer::readReports()
{
    FILE* input = fdopen(m_fromPeer, "r");
    if (input == nullptr) {
        close(m_fromPeer);
        const std::lock_guard lock(m_lock);
        m_state = State::Failed;
        m_changed.notify_all();
        return;
    }
    char* buffer = nullptr;
    std::size_t capacity = 0;
    while (getline(&buffer, &capacity, input) > 0) {
        std::istringstream line(buffer);
        std::string kind;
        line >> kind;
        const std::lock_guard lock(m_lock);
        if (kind == "ready") {
            line >> m_outputPort >> m_inputPort;
            m_state = State::Ready;
        } else if (kind == "noserver") {
            m_state = State::NoServer;
        } else if (kind == "recv") {
            Received received{};
            line >> received.frameMs;
            unsigned byte = 0;
            while (line >> std::hex >> byte) {
                received.bytes.push_back(static_cast<std::uint8_t>(byte));
            }
            m_received.push_back(std::move(received));
        } else if (kind == "sent") {
            Sent sent{};
            line >> sent.frameMs >> sent.monotonicSeconds;
            m_sent.push_back(sent);
        } else if (kind == "connected" || kind == "connectfail") {
            ++m_connects;
            if (kind == "connectfail") {
                ++m_connectFails;
            }
        } else if (kind == "ok") {
            ++m_oks;
        } else if (kind.size() > 1 && kind[0] == 'm' &&
                   (kind == "mstart" || kind == "mtick" || kind == "mstop" || kind == "mpointer" ||
                    kind == "mcontinue")) {
            MasterEvent event{kind, 0.0, 0};
            line >> event.frameMs >> event.position;
            m_masterEvents.push_back(event);
        } else if (kind == "xrun" || kind == "jump") {
            if (kind == "xrun") {
                ++m_xruns;
            }
            double frameMs = 0.0;
            if (line >> frameMs) {
                m_xrunFrames.push_back(frameMs);
            }
        }
        m_changed.notify_all();
    }
    std::free(buffer);
    std::fclose(input);
    const std::lock_guard lock(m_lock);
    if (m_state == State::Starting) {
        m_state = State::Failed;
    } else if (m_state == State::Ready) {
        m_state = State::Gone;
    }
    m_changed.notify_all();
}

} // namespace rondel::e2e
