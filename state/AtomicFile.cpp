#include "state/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace rondel::AtomicFile {

namespace {

std::string reason(const std::string& what, const std::filesystem::path& path, int error)
{
    return what + " " + path.string() + ": " + std::strerror(error);
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// syncFolder: flushes the folder's entries, so a rename in it is on the disk.
bool syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

bool write(const std::filesystem::path& path, std::string_view bytes, std::string& error)
{
    const std::filesystem::path folder = path.parent_path();
    std::string name = path.string() + ".XXXXXX";
    std::vector<char> temporary(name.begin(), name.end());
    temporary.push_back('\0');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot write in", folder.empty() ? std::filesystem::path(".") : folder, errno);
        return false;
    }
    const std::filesystem::path temporaryPath(temporary.data());
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    int failure = 0;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporaryPath.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporaryPath.c_str());
        error = reason("cannot write", path, failure);
        return false;
    }
    if (!syncFolder(folder)) {
        error = reason("cannot flush the folder of", path, errno);
        return false;
    }
    return true;
}

void removeLeftovers(const std::filesystem::path& path)
{
    const std::string prefix = path.filename().string() + ".";
    std::error_code error;
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The temporary names are the file's name, a dot and six letters or digits (mkostemp).
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
            continue;
        if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            std::filesystem::remove(entry.path(), error);
    }
}

bool read(const std::filesystem::path& path, std::size_t maxSize, std::string& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot read", path, errno);
        return false;
    }
    bytes.clear();
    std::vector<char> block(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = reason("cannot read", path, errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(got) > maxSize) {
            error = "the file " + path.string() + " is too large";
            ::close(fd);
            return false;
        }
        bytes.append(block.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

} // namespace rondel::AtomicFile
