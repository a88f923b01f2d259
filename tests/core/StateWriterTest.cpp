// The background writer: requests for one file coalesce into few writes ending with the latest
// contents, made on the writer's thread; a flush waits for them; a failing folder is told once,
// and its recovery once.

#include "state/StateWriter.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using namespace std::chrono_literals;

std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StateWriterTest, RequestsForOneFileCoalesceAndTheLatestIsWritten)
{
    test::TemporaryFolder folder("rondel-writer");
    const std::filesystem::path rows = folder.path() / "rows";
    const std::thread::id asker = std::this_thread::get_id();
    std::atomic<int> madeElsewhere{0};
    StateWriter writer;
    constexpr int requests = 200;
    for (int n = 1; n <= requests; ++n)
        writer.submit(rows, [n, asker, &madeElsewhere] {
            if (std::this_thread::get_id() != asker)
                ++madeElsewhere;
            return std::to_string(n) + "\n";
        });
    ASSERT_TRUE(writer.flush(10s));
    EXPECT_TRUE(writer.lastFlushOk());
    EXPECT_EQ(contentsOf(rows), std::to_string(requests) + "\n");
    EXPECT_LT(writer.writes(), static_cast<std::size_t>(requests)) << "requests made faster than writes coalesce";
    EXPECT_GE(writer.writes(), 1u);
    EXPECT_EQ(madeElsewhere.load(), static_cast<int>(writer.writes())) << "contents are made on the writer's thread";
}

TEST(StateWriterTest, AFailingFolderIsToldOnceAndItsRecoveryOnce)
{
    test::TemporaryFolder folder("rondel-writer");
    const std::filesystem::path missing = folder.path() / "later";
    std::mutex lock;
    std::vector<std::string> told;
    StateWriter writer([&](const std::filesystem::path&, bool ok, const std::string& why) {
        std::lock_guard guard(lock);
        told.push_back(ok ? "ok" : "failed: " + why);
    });
    for (int n = 0; n < 5; ++n) {
        writer.submit(missing / "rows", [] { return std::string("x"); });
        ASSERT_TRUE(writer.flush(10s));
        EXPECT_FALSE(writer.lastFlushOk());
    }
    std::filesystem::create_directories(missing);
    for (int n = 0; n < 3; ++n) {
        writer.submit(missing / "rows", [] { return std::string("x"); });
        ASSERT_TRUE(writer.flush(10s));
        EXPECT_TRUE(writer.lastFlushOk());
    }
    std::lock_guard guard(lock);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("failed: "), std::string::npos);
    EXPECT_NE(told[0].find("later"), std::string::npos) << told[0];
    EXPECT_EQ(told[1], "ok");
}

TEST(StateWriterTest, WhatIsAskedForIsWrittenBeforeTheWriterGoes)
{
    test::TemporaryFolder folder("rondel-writer");
    {
        StateWriter writer;
        writer.submit(folder.path() / "a", [] { return std::string("a"); });
        writer.submit(folder.path() / "b", [] { return std::string("b"); });
    }
    EXPECT_EQ(contentsOf(folder.path() / "a"), "a");
    EXPECT_EQ(contentsOf(folder.path() / "b"), "b");
}

} // namespace
} // namespace rondel
