// The rows' state file: a snapshot reads back exactly as it was written (values bit for bit), and
// every way a file can be cut short, changed or come from elsewhere reads as Damaged or Newer,
// never as rows.

#include "state/StateFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rondel {
namespace {

// A snapshot of two rows: one with a dropped loop of two takes (values that a short decimal form
// would not bring back exactly: 64/127 is read back as 63.99.. and sent as 63), one with a take
// ready to drop and a swapped loop, odd settings, and an open take.
LooperSnapshot twoRows()
{
    LooperSnapshot snapshot;
    snapshot.secondsPerBeat = 0.4999999999;
    RowSnapshot& first = snapshot.rows.emplace_back();
    first.takes[0] = {{{0.0, 64.0f / 127.0f}, {0.25, 1.0f / 127.0f}, {0.7500000001, 127.0f / 127.0f}}, true};
    first.takes[1] = {{{0.1, 3.0f / 127.0f}}, true};
    first.record = {{{0.0, 0.5f, 0.25f}, {0.1, 0.0078740157f, 0.0078740157f}, {0.9, 1.0f, 0.0f}}, 2, 3};
    first.output = first.record;
    first.passes = 2;
    first.nextBeatCount = 3;
    first.interpolation = 1;
    first.autoMode = AutoMode::AutoDrop;
    first.mixMode = 4;
    first.mix = 333;
    first.outputMin = 10;
    first.outputMax = 990;
    first.mute = true;
    RowSnapshot& second = snapshot.rows.emplace_back();
    second.takes[2] = {{{0.5, 1e-7f}}, false};
    second.record = {{{0.0, 0.25f, 0.75f}}, 1, 64};
    second.output = {{{0.0, 0.125f, 0.125f}, {0.5, 1.0f, 0.0f}}, 1, 1};
    second.takeReady = true;
    second.autoMode = AutoMode::AutoSwap;
    snapshot.rows.emplace_back(); // an empty row
    return snapshot;
}

TEST(StateFileTest, ASnapshotReadsBackExactlyAsItWas)
{
    const LooperSnapshot written = twoRows();
    const std::string text = StateFile::format(written);
    const StateFile::Read read = StateFile::parse(text);
    ASSERT_EQ(read.status, StateFile::Status::Ok) << read.problem << "\n" << text;
    EXPECT_TRUE(read.snapshot == written) << text;
    EXPECT_EQ(read.snapshot.rows[0].takes[0].samples[0].v * 127.0f, 64.0f);
    EXPECT_EQ(read.snapshot.loopCount(), 3u) << "row 1 plays one loop; row 2 plays one and holds another";
    EXPECT_EQ(StateFile::format(read.snapshot), text) << "a snapshot read back formats to the same bytes";
}

TEST(StateFileTest, AFileCutShortOrChangedAnywhereReadsAsDamaged)
{
    const std::string text = StateFile::format(twoRows());
    // Every length short of the whole file: a write that stopped at any byte.
    for (std::size_t length = 0; length < text.size(); ++length) {
        const StateFile::Read read = StateFile::parse(std::string_view(text).substr(0, length));
        ASSERT_EQ(read.status, StateFile::Status::Damaged) << "cut to " << length << " of " << text.size() << " bytes";
        ASSERT_FALSE(read.problem.empty());
    }
    // A byte changed anywhere after the version line.
    const std::size_t body = text.find('\n') + 1;
    for (std::size_t at = body; at < text.size(); ++at) {
        std::string changed = text;
        changed[at] = static_cast<char>(changed[at] ^ 0x04);
        ASSERT_EQ(StateFile::parse(changed).status, StateFile::Status::Damaged) << "byte " << at << " changed";
    }
}

struct ForeignCase {
    const char* name;
    std::string text;
    StateFile::Status status;
};

// withChecksum: text (every line ending in a newline) with the checksum line that makes it whole.
std::string withChecksum(std::string text)
{
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", StateFile::checksum(text));
    return text + "checksum " + sum + "\n";
}

class StateFileForeignTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(StateFileForeignTest, ReadsAsItsStatusWithAReason)
{
    const StateFile::Read read = StateFile::parse(GetParam().text);
    EXPECT_EQ(read.status, GetParam().status) << read.problem;
    EXPECT_FALSE(read.problem.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, StateFileForeignTest,
    ::testing::Values(
        ForeignCase{"Empty", "", StateFile::Status::Damaged},
        ForeignCase{"SomeoneElses", "[Settings]\nkey=value\n", StateFile::Status::Damaged},
        ForeignCase{"NewerVersion", "Rondel rows 2\nwhatever a later program keeps\n", StateFile::Status::Newer},
        ForeignCase{"VersionZero", withChecksum("Rondel rows 0\ntempo 1\n"), StateFile::Status::Damaged},
        ForeignCase{"VersionNotANumber", withChecksum("Rondel rows one\ntempo 1\n"), StateFile::Status::Damaged},
        ForeignCase{"NoNewlineAtTheEnd", "Rondel rows 1\ntempo 1\nchecksum 00000000", StateFile::Status::Damaged},
        ForeignCase{"CommaDecimals", withChecksum("Rondel rows 1\ntempo 0,5\n"), StateFile::Status::Damaged},
        ForeignCase{"InfiniteTempo", withChecksum("Rondel rows 1\ntempo inf\n"), StateFile::Status::Damaged},
        ForeignCase{"RowsOutOfOrder", withChecksum("Rondel rows 1\ntempo 1\nrow 1\n"), StateFile::Status::Damaged},
        // Whole and checksummed, but its play data is no loop (a first piece after 0): taking it
        // would make the row read outside its pieces.
        ForeignCase{"PiecesThatAreNoLoop",
                    withChecksum("Rondel rows 1\ntempo 1\nrow 0\nnext-beats 4\npasses 4\ninterpolation 0\nauto 0\n"
                                 "mix-mode 0\nmix 0\nmin 0\nmax 1000\nmute 0\nready 0\ntake 0 0 0\ntake 1 0 0\n"
                                 "take 2 0 0\ntake 3 0 0\nside record 1 4 1\n0.5 0.1 0.2\nside output 0 4 0\nend\n"),
                    StateFile::Status::Damaged},
        ForeignCase{"NaNSample",
                    withChecksum("Rondel rows 1\ntempo 1\nrow 0\nnext-beats 4\npasses 4\ninterpolation 0\nauto 0\n"
                                 "mix-mode 0\nmix 0\nmin 0\nmax 1000\nmute 0\nready 0\ntake 0 1 1\nnan 0.5\n"
                                 "take 1 0 0\ntake 2 0 0\ntake 3 0 0\nside record 0 4 0\nside output 0 4 0\nend\n"),
                    StateFile::Status::Damaged},
        ForeignCase{"HugeCount",
                    withChecksum("Rondel rows 1\ntempo 1\nrow 0\nnext-beats 4\npasses 4\ninterpolation 0\nauto 0\n"
                                 "mix-mode 0\nmix 0\nmin 0\nmax 1000\nmute 0\nready 0\ntake 0 1 99999999999\n"),
                    StateFile::Status::Damaged}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

TEST(StateFileTest, NoRowsIsAFileToo)
{
    const LooperSnapshot none;
    const StateFile::Read read = StateFile::parse(StateFile::format(none));
    ASSERT_EQ(read.status, StateFile::Status::Ok) << read.problem;
    EXPECT_TRUE(read.snapshot.rows.empty());
    EXPECT_EQ(read.snapshot.loopCount(), 0u);
}

} // namespace
} // namespace rondel
