#include "state/StateFolder.h"

#include "state/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace rondel {

namespace {

constexpr const char* runningName = "running";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::filesystem::path StateFolder::locate(const std::string& settingsFile, const std::string& xdgStateHome,
                                          const std::string& home)
{
    if (!settingsFile.empty())
        return std::filesystem::absolute(std::filesystem::path(settingsFile + ".state")).lexically_normal();
    // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
    if (!xdgStateHome.empty() && std::filesystem::path(xdgStateHome).is_absolute())
        return std::filesystem::path(xdgStateHome) / "rondel";
    return std::filesystem::path(home.empty() ? "." : home) / ".local" / "state" / "rondel";
}

std::filesystem::path StateFolder::locate(const std::string& settingsFile)
{
    return locate(settingsFile, environment("XDG_STATE_HOME"), environment("HOME"));
}

StateFolder::~StateFolder()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

StateFolder::Opened StateFolder::open()
{
    std::error_code error;
    std::filesystem::create_directories(m_path, error);
    if (error || !std::filesystem::is_directory(m_path, error)) {
        m_problem = "cannot create the folder " + m_path.string() + (error ? ": " + error.message() : "");
        return Opened::Failed;
    }
    const std::filesystem::path running = m_path / runningName;
    const bool wasRunning = std::filesystem::exists(running, error);
    const int fd = ::open(running.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_problem = "cannot write in the folder " + m_path.string() + ": " + std::strerror(errno);
        return Opened::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK)
            return Opened::Busy;
        m_problem = "cannot lock the folder " + m_path.string() + ": " + std::strerror(why);
        return Opened::Failed;
    }
    m_lock = fd;
    AtomicFile::removeLeftovers(rowsFile());
    AtomicFile::removeLeftovers(savedFile());
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.data(), pid.size()) >= 0)
        ::fsync(fd);
    return wasRunning ? Opened::Unclean : Opened::Ready;
}

void StateFolder::markClean()
{
    if (m_lock < 0)
        return;
    ::unlink((m_path / runningName).c_str());
    ::close(m_lock);
    m_lock = -1;
}

std::filesystem::path StateFolder::setAside(const std::filesystem::path& file, const std::string& why)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = file.string() + "." + why + "-" + stamp;
    std::error_code error;
    for (int n = 0; n < 1000; ++n) {
        const std::filesystem::path aside(n == 0 ? stem : stem + "-" + std::to_string(n));
        if (std::filesystem::exists(aside, error))
            continue;
        // link + unlink, so that an existing name is never replaced.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            return aside;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

} // namespace rondel
