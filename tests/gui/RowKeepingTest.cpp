// The looper's rows kept and brought back: a snapshot applied to a row and collected again is the same
// snapshot, settings and Mute included, and the row shows what it holds; play data that is no
// loop is refused. And the main window restores the rows the last run left (the restore skipped
// leaves them empty), tells so, and writes them back at its clean end.

#include "app/RowKeeping.h"

#include "app/StateKeeper.h"
#include "mapping/MidiSlider.h"
#include "mapping/MidiToggleButton.h"
#include "rows/ControlInstance.h"
#include "rows/RowStateView.h"
#include "state/AtomicFile.h"
#include "state/StateFile.h"
#include "tests/gui/FrameTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/spinctrl.h>

#include <memory>
#include <string>
#include <vector>

namespace rondel {
namespace {

// rowWithTwoLoops: a row that plays one loop, holds another ready to drop and a recording of two
// takes, with every setting away from its default.
RowSnapshot rowWithTwoLoops()
{
    RowSnapshot row;
    row.takes[0] = {{{0.0, 0.25f}, {0.5, 0.75f}}, true};
    row.takes[1] = {{{0.25, 64.0f / 127.0f}}, true};
    row.takes[2] = {{{0.1, 0.5f}}, false};
    row.record = {{{0.0, 0.25f, 0.5f}, {0.25, 0.5f, 0.75f}, {0.5, 0.75f, 0.5f}}, 2, 3};
    row.output = {{{0.0, 0.1f, 0.9f}, {0.75, 0.9f, 0.1f}}, 1, 8};
    row.takeReady = true;
    // The next recording's length is the record side's (the number box follows it).
    row.nextBeatCount = 3;
    row.passes = 2;
    row.interpolation = 2;
    row.autoMode = AutoMode::AutoSwap;
    row.mixMode = 3;
    row.mix = 250;
    row.outputMin = 100;
    row.outputMax = 900;
    row.mute = true;
    return row;
}

class RowKeepingTest : public testing::Test {
  protected:
    void SetUp() override
    {
        test::resetMidi({"Pads"}, {"Synth"});
        test::resetConfig();
        m_frame = std::make_unique<test::TestFrame>();
        m_row = new ControlInstance(m_frame->get(), wxGetApp().midiSystem());
        m_frame->get()->SetSizer(m_row);
    }

    std::unique_ptr<test::TestFrame> m_frame;
    ControlInstance* m_row = nullptr;
};

TEST_F(RowKeepingTest, ARowAppliedAndCollectedIsTheSameSnapshot)
{
    const RowSnapshot kept = rowWithTwoLoops();
    ASSERT_TRUE(RowKeeping::apply(kept, m_row->row()));
    m_row->showRow();
    const RowSnapshot collected = RowKeeping::collect(m_row->row());
    EXPECT_TRUE(collected == kept);
    EXPECT_TRUE(collected.takes == kept.takes);
    EXPECT_TRUE(collected.record == kept.record);
    EXPECT_TRUE(collected.output == kept.output);

    // Where each value went, as the user sees it.
    EXPECT_EQ(m_row->beatsControl()->GetValue(), 3);
    EXPECT_EQ(m_row->mixChoice()->GetSelection(), 3);
    EXPECT_EQ(m_row->mixSlider()->GetValue(), 250);
    EXPECT_EQ(m_row->outputMinSlider()->GetValue(), 100);
    EXPECT_EQ(m_row->outputMaxSlider()->GetValue(), 900);
    EXPECT_TRUE(m_row->muteToggle()->GetValue());
    EXPECT_EQ(m_row->engine().recordPosition().beatCount, 3u) << "the record side's loop keeps its own length";
    EXPECT_EQ(m_row->engine().outputPosition().beatCount, 8u);
    EXPECT_FLOAT_EQ(m_row->engine().outputCurve()[0], 0.1f) << "the displays draw the loops restored";
    m_row->refreshDisplays();
    EXPECT_EQ(m_row->state().activity, RowActivity::Ready) << "a take ready to drop shows as such";
}

TEST_F(RowKeepingTest, PlayDataThatIsNoLoopIsRefusedAndTheSideLeftEmpty)
{
    RowSnapshot kept = rowWithTwoLoops();
    kept.output.pieces = {{0.5, 0.1f, 0.2f}, {0.25, 0.3f, 0.4f}};
    kept.takeReady = false;
    EXPECT_FALSE(RowKeeping::apply(kept, m_row->row()));
    const RowSnapshot collected = RowKeeping::collect(m_row->row());
    EXPECT_TRUE(collected.output.pieces.empty());
    EXPECT_TRUE(collected.record == kept.record) << "the other side is taken all the same";
}

TEST_F(RowKeepingTest, MarksMoveWithEverySettingKept)
{
    const RowKeeping::Marks before = RowKeeping::marks(m_row->row());
    m_row->row().setSlider(Row::Slider::Mix, 10);
    EXPECT_FALSE(RowKeeping::marks(m_row->row()) == before);
    m_row->row().setSlider(Row::Slider::Mix, 0);
    EXPECT_TRUE(RowKeeping::marks(m_row->row()) == before);
    m_row->row().control(Row::Toggle::Mute).set(true);
    EXPECT_FALSE(RowKeeping::marks(m_row->row()) == before);
}

class FrameRestoreTest : public test::FrameTest {
  protected:
    void TearDown() override
    {
        FrameTest::TearDown();
        wxGetApp().setStateKeeper(nullptr);
    }

    void keepIn(const std::filesystem::path& folder)
    {
        StateKeeper::Options options;
        options.folder = folder;
        wxGetApp().setStateKeeper(std::make_unique<StateKeeper>(options));
    }

    test::TemporaryFolder m_state{"rondel-frame-state"};
};

TEST_F(FrameRestoreTest, TheRowsOfTheLastRunComeBackAndAreWrittenAtTheEnd)
{
    LooperSnapshot last;
    last.secondsPerBeat = 0.5;
    last.rows.resize(RondelFrame::rowCount);
    last.rows[1] = rowWithTwoLoops();
    last.rows[6].output = {{{0.0, 0.5f, 0.5f}}, 1, 2};
    last.rows[6].record = last.rows[6].output;
    last.rows[6].nextBeatCount = 2;
    std::string error;
    ASSERT_TRUE(AtomicFile::write(m_state.path() / "rows", StateFile::format(last), error)) << error;
    // The last run was killed: its running mark is still there.
    ASSERT_TRUE(AtomicFile::write(m_state.path() / "running", "1\n", error)) << error;

    keepIn(m_state.path());
    RondelFrame* frame = openFrame();
    ASSERT_EQ(frame->controlInstances().size(), last.rows.size());
    for (std::size_t i = 0; i < last.rows.size(); ++i)
        EXPECT_TRUE(RowKeeping::collect(frame->controlInstances()[i]->row()) == last.rows[i]) << "row " << i + 1;
    EXPECT_DOUBLE_EQ(system().internalClock().secondsPerBeat(), 0.5) << "the tempo the rows ran at";
    EXPECT_TRUE(test::processEventsUntil([&] {
        return frame->GetStatusBar()->GetStatusText(RondelFrame::MidiStatusField).Contains("Restored 3 loops");
    })) << "the status bar says "
        << frame->GetStatusBar()->GetStatusText(RondelFrame::MidiStatusField);

    frame->controlInstances()[1]->row().control(Row::Toggle::Mute).set(false);
    ASSERT_TRUE(closeFrame());
    std::string bytes;
    ASSERT_TRUE(AtomicFile::read(m_state.path() / "rows", StateFile::maxSize, bytes, error)) << error;
    const StateFile::Read written = StateFile::parse(bytes);
    ASSERT_EQ(written.status, StateFile::Status::Ok) << written.problem;
    last.rows[1].mute = false;
    EXPECT_TRUE(written.snapshot == last) << "the rows as they stood at the end";
    EXPECT_FALSE(std::filesystem::exists(m_state.path() / "running")) << "a clean end leaves no running mark";
}

TEST_F(FrameRestoreTest, AfterACleanEndTheRowsStartEmpty)
{
    LooperSnapshot last;
    last.secondsPerBeat = 0.5;
    last.rows.resize(RondelFrame::rowCount);
    last.rows[1] = rowWithTwoLoops();
    std::string error;
    ASSERT_TRUE(AtomicFile::write(m_state.path() / "rows", StateFile::format(last), error)) << error;
    keepIn(m_state.path());
    RondelFrame* frame = openFrame();
    for (ControlInstance* row : frame->controlInstances())
        EXPECT_TRUE(RowKeeping::collect(row->row()) == RowSnapshot{}) << "a row came back after a clean end";
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(frame->GetStatusBar()->GetStatusText(RondelFrame::MidiStatusField).Contains("Restored"));
}

TEST_F(FrameRestoreTest, ADamagedFileIsSetAsideAndTheRowsStartEmpty)
{
    const std::string damaged = "Rondel rows 1\ntempo 1\nrow 0\nnext-";
    std::string error;
    ASSERT_TRUE(AtomicFile::write(m_state.path() / "rows", damaged, error)) << error;
    ASSERT_TRUE(AtomicFile::write(m_state.path() / "running", "1\n", error)) << error;
    keepIn(m_state.path());
    RondelFrame* frame = openFrame();
    for (ControlInstance* row : frame->controlInstances())
        EXPECT_TRUE(RowKeeping::collect(row->row()) == RowSnapshot{});
    EXPECT_TRUE(test::processEventsUntil([&] {
        return frame->GetStatusBar()->GetStatusText(RondelFrame::MidiStatusField).Contains("could not be restored");
    }));
    std::size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_state.path())) {
        if (entry.path().filename().string().starts_with("rows.damaged-")) {
            ++aside;
            std::string kept;
            ASSERT_TRUE(AtomicFile::read(entry.path(), 1 << 20, kept, error));
            EXPECT_EQ(kept, damaged) << "the damaged file is kept as it was";
        }
    }
    EXPECT_EQ(aside, 1u);
}

} // namespace
} // namespace rondel
