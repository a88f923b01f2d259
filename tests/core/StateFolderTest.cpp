// Where the rows are kept, who holds the folder, how an unclean end shows, and files set aside.

#include "state/StateFolder.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace rondel {
namespace {

struct LocateCase {
    const char* name;
    std::string settingsFile;
    std::string xdgStateHome;
    std::string home;
    std::string expected;
};

class StateFolderLocateTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(StateFolderLocateTest, FindsTheFolder)
{
    const LocateCase& c = GetParam();
    EXPECT_EQ(StateFolder::locate(c.settingsFile, c.xdgStateHome, c.home).string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, StateFolderLocateTest,
    ::testing::Values(LocateCase{"XdgStateHome", "", "/home/p/.state", "/home/p", "/home/p/.state/rondel"},
                      LocateCase{"HomeWithoutXdg", "", "", "/home/p", "/home/p/.local/state/rondel"},
                      // A relative XDG_STATE_HOME is not to be used.
                      LocateCase{"RelativeXdgIgnored", "", "state", "/home/p", "/home/p/.local/state/rondel"},
                      LocateCase{"BesideTheSettingsFile", "/rigs/club.conf", "/home/p/.state", "/home/p",
                                 "/rigs/club.conf.state"}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

class StateFolderTest : public ::testing::Test {
  protected:
    test::TemporaryFolder m_root{"rondel-state"};
    std::filesystem::path folder() const { return m_root.path() / "deep" / "rondel"; }
};

TEST_F(StateFolderTest, AnEndThatWasNotCleanIsSeenAtTheNextStart)
{
    {
        StateFolder first(folder());
        EXPECT_EQ(first.open(), StateFolder::Opened::Ready) << first.problem();
        EXPECT_TRUE(std::filesystem::is_directory(folder()));
        // Gone without markClean: a crash, a kill, a power cut.
    }
    {
        StateFolder second(folder());
        EXPECT_EQ(second.open(), StateFolder::Opened::Unclean);
        second.markClean();
    }
    StateFolder third(folder());
    EXPECT_EQ(third.open(), StateFolder::Opened::Ready);
}

TEST_F(StateFolderTest, ASecondProgramFindsTheFolderBusy)
{
    StateFolder first(folder());
    ASSERT_EQ(first.open(), StateFolder::Opened::Ready);
    StateFolder second(folder());
    EXPECT_EQ(second.open(), StateFolder::Opened::Busy);
    EXPECT_FALSE(second.owned());
    first.markClean();
    EXPECT_EQ(second.open(), StateFolder::Opened::Ready);
}

TEST_F(StateFolderTest, AFolderThatCannotBeMadeFailsWithAReason)
{
    std::ofstream(m_root.path() / "file") << "not a folder";
    StateFolder blocked(m_root.path() / "file" / "rondel");
    EXPECT_EQ(blocked.open(), StateFolder::Opened::Failed);
    EXPECT_NE(blocked.problem().find("file"), std::string::npos) << blocked.problem();
}

TEST_F(StateFolderTest, OpeningClearsWhatKilledWritesLeftBehind)
{
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "rows") << "kept";
    std::ofstream(folder() / "rows.a1B2c3") << "a write killed midway";
    std::ofstream(folder() / "rows.damaged-20240101-000000") << "set aside earlier";
    StateFolder state(folder());
    ASSERT_EQ(state.open(), StateFolder::Opened::Ready);
    EXPECT_FALSE(std::filesystem::exists(folder() / "rows.a1B2c3"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "rows"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "rows.damaged-20240101-000000"));
}

TEST_F(StateFolderTest, SetAsideKeepsTheFileUnderANewNameAndNeverReplacesOne)
{
    std::filesystem::create_directories(folder());
    const std::filesystem::path rows = folder() / "rows";
    std::ofstream(rows) << "first";
    const std::filesystem::path firstAside = StateFolder::setAside(rows, "damaged");
    std::ofstream(rows) << "second";
    const std::filesystem::path secondAside = StateFolder::setAside(rows, "damaged");
    ASSERT_FALSE(firstAside.empty());
    ASSERT_FALSE(secondAside.empty());
    EXPECT_NE(firstAside, secondAside);
    EXPECT_FALSE(std::filesystem::exists(rows));
    EXPECT_NE(firstAside.filename().string().find("rows.damaged-"), std::string::npos) << firstAside;
    std::string text;
    std::ifstream(firstAside) >> text;
    EXPECT_EQ(text, "first");
    std::ifstream(secondAside) >> text;
    EXPECT_EQ(text, "second");
}

} // namespace
} // namespace rondel
