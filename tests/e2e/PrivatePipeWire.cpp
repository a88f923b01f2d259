#include "tests/e2e/PrivatePipeWire.h"

#include "platform/JackMidiService.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace rondel::e2e {

bool onPipeWireJack()
{
    return platform::JackMidiService::libraryVersion().find("PipeWire") != std::string::npos;
}

PrivatePipeWire::PrivatePipeWire()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "rondel-e2e-pipewire-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        m_folder = pattern;
        start();
    }
}

PrivatePipeWire::~PrivatePipeWire()
{
    stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

std::vector<std::string> PrivatePipeWire::environment() const
{
    return {"XDG_RUNTIME_DIR=" + m_folder.string(), "PIPEWIRE_RUNTIME_DIR=" + m_folder.string()};
}

bool PrivatePipeWire::start()
{
    if (m_pid > 0 || m_folder.empty())
        return m_pid > 0;
    std::vector<std::string> entries = environment();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*entry, "PIPEWIRE_RUNTIME_DIR=", 21) != 0)
            entries.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "pipewire";
    std::string option = "-c";
    std::string config = std::string(RONDEL_SOURCE_DIR) + "/scripts/pipewire-private.conf";
    std::vector<char*> argv{program.data(), option.data(), config.data(), nullptr};
    const std::string log = (m_folder / "pipewire.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    const std::filesystem::path socket = m_folder / "pipewire-0";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        if (std::filesystem::is_socket(socket, ignored))
            return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void PrivatePipeWire::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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
