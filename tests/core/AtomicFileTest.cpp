// Files replaced whole or not at all: a write killed at any moment leaves the old contents or the
// new, never a mixture or a cut; a write that fails (no folder, a file too large for the disk)
// leaves the old file as it was and no temporary file behind.

#include "state/AtomicFile.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace rondel {
namespace {

std::string contentsOf(const std::filesystem::path& path)
{
    std::string bytes;
    std::string error;
    return AtomicFile::read(path, 1u << 30, bytes, error) ? bytes : "(unreadable: " + error + ")";
}

std::size_t entriesIn(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

class AtomicFileTest : public ::testing::Test {
  protected:
    test::TemporaryFolder m_folder{"rondel-atomic"};
    std::filesystem::path file() const { return m_folder.path() / "rows"; }
};

TEST_F(AtomicFileTest, ReplacesTheFileAndKeepsItsMode)
{
    std::string error;
    ASSERT_TRUE(AtomicFile::write(file(), "first\n", error)) << error;
    EXPECT_EQ(contentsOf(file()), "first\n");
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(AtomicFile::write(file(), "second\n", error)) << error;
    EXPECT_EQ(contentsOf(file()), "second\n");
    EXPECT_EQ(std::filesystem::status(file()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(entriesIn(m_folder.path()), 1u) << "only the file itself is left in the folder";
}

TEST_F(AtomicFileTest, AWriteThatCannotBeMadeLeavesTheOldFile)
{
    std::string error;
    ASSERT_TRUE(AtomicFile::write(file(), "kept\n", error)) << error;

    // A folder that is not there (or is a file) takes nothing.
    EXPECT_FALSE(AtomicFile::write(m_folder.path() / "missing" / "rows", "x", error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(AtomicFile::write(file() / "rows", "x", error));

    // A disk too full for the new contents: here a limit on the size of files this process writes,
    // which fails the write midway as a full disk does.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = AtomicFile::write(file(), std::string(100000, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &before, nullptr);
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());

    EXPECT_EQ(contentsOf(file()), "kept\n");
    EXPECT_EQ(entriesIn(m_folder.path()), 1u) << "no temporary file is left behind";
}

// A child process writes two large contents in turn, as fast as it can; it is killed at a random
// moment, many times. The file then always holds one of the two whole.
TEST_F(AtomicFileTest, AWriteKilledAtAnyMomentLeavesTheOldContentsOrTheNew)
{
    const std::string a = std::string(1 << 20, 'a') + "\nend of a\n";
    const std::string b = std::string(3 << 19, 'b') + "\nend of b\n";
    std::string error;
    ASSERT_TRUE(AtomicFile::write(file(), a, error)) << error;

    std::mt19937 random(20240229);
    std::uniform_int_distribution<int> delayUs(0, 40000);
    constexpr int kills = 40;
    for (int kill = 0; kill < kills; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string ignored;
            for (unsigned n = 0;; ++n)
                AtomicFile::write(file(), n % 2 == 0 ? b : a, ignored);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string now = contentsOf(file());
        ASSERT_TRUE(now == a || now == b)
            << "after kill " << kill + 1 << " the file holds " << now.size() << " bytes ending in \""
            << now.substr(now.size() > 12 ? now.size() - 12 : 0) << "\", neither of the two contents whole";
    }
    // What a killed write left behind is only ever its temporary file, beside the file.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.path()))
        EXPECT_TRUE(entry.path() == file() || entry.path().filename().string().starts_with("rows.")) << entry.path();
}

} // namespace
} // namespace rondel
