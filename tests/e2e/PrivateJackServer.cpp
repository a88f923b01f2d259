#include "tests/e2e/PrivateJackServer.h"

#include "platform/JackMidiService.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rondel::e2e {

bool realtimeAllowed()
{
    bool allowed = false;
    // A thread keeps the scheduling it asks for, so the trial runs on one that ends at once and
    // the caller's policy stays as it was. The join also makes the read of allowed race-free.
    std::thread probe([&allowed] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

PrivateJackServer::PrivateJackServer(std::string name, unsigned periodFrames)
    : m_name(std::move(name))
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Realtime where this machine allows it, as a studio runs JACK: a busy machine then disturbs the
    // server's cycles far less.
    std::vector<std::string> args{"jackd", "-n", m_name};
    if (realtimeAllowed()) {
        args.insert(args.end(), {"-R", "-P", "70"});
    } else {
        args.emplace_back("--no-realtime");
    }
    args.insert(args.end(), {"-d", "dummy", "-r", "48000", "-p", std::to_string(periodFrames)});
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::JackMidiService::create("rondel-probe", m_name)) {
            return;
        }
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
}

PrivateJackServer::~PrivateJackServer()
{
    stop();
}

void PrivateJackServer::stall(std::chrono::milliseconds length)
{
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGSTOP);
    std::this_thread::sleep_for(length);
    kill(m_pid, SIGCONT);
}

void PrivateJackServer::stop()
{
    // Makes a second call harmless, such as the destructor's after a test has called stop().
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid gives 0 while the child still runs. SIGKILL cannot be caught, so the blocking wait
    // after it comes to an end.
    while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

} // namespace rondel::e2e
