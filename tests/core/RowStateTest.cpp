// A row's state as the row shows it: rowState for each situation a row can be in (a table), and
// the situations a real engine publishes through a recording of two passes, a Drop, Mute, Swap,
// Clear and an undo.

#include "loop/RowState.h"

#include "FakeRowControls.h"
#include "loop/ControlEngine.h"
#include "midi/MidiSystem.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rondel {
namespace {

using Toggle = RowControls::Toggle;

struct StateCase {
    const char* name;
    RowSituation situation;
    RowActivity activity;
    const char* text;
};

RowSituation with(void (*change)(RowSituation&))
{
    RowSituation situation;
    change(situation);
    return situation;
}

const std::vector<StateCase> stateCases = {
    {"nothing recorded", {}, RowActivity::Empty, "Empty"},
    {"muted with nothing to play", with([](RowSituation& s) { s.mutePressed = true; }), RowActivity::Empty, "Empty"},
    {"armed in the loop's first beat of four", with([](RowSituation& s) {
         s.recPressed = true;
         s.beatsToStart = 4;
     }),
     RowActivity::Armed, "Armed: starts in 4 beats"},
    {"armed in the last beat", with([](RowSituation& s) {
         s.recPressed = true;
         s.beatsToStart = 1;
         s.outputFilled = true;
     }),
     RowActivity::Armed, "Armed: starts in 1 beat"},
    {"first pass of two", with([](RowSituation& s) {
         s.recPressed = true;
         s.recording = true;
         s.pass = 1;
         s.passCount = 2;
     }),
     RowActivity::Recording, "Recording 1 of 2"},
    {"last pass of four over a played loop", with([](RowSituation& s) {
         s.recPressed = true;
         s.recording = true;
         s.pass = 4;
         s.passCount = 4;
         s.outputFilled = true;
         s.dropPressed = true;
     }),
     RowActivity::Recording, "Recording 4 of 4"},
    {"a finished take", with([](RowSituation& s) { s.takeReady = true; }), RowActivity::Ready, "Ready: press Drop"},
    {"a finished take over a played loop", with([](RowSituation& s) {
         s.takeReady = true;
         s.outputFilled = true;
     }),
     RowActivity::Ready, "Ready: press Drop"},
    {"Drop pressed", with([](RowSituation& s) {
         s.takeReady = true;
         s.dropPressed = true;
     }),
     RowActivity::DropWaiting, "Drop at loop end"},
    {"Swap pressed", with([](RowSituation& s) {
         s.outputFilled = true;
         s.swapPressed = true;
         s.dropPressed = true;
     }),
     RowActivity::SwapWaiting, "Swap at loop end"},
    {"Clear pressed", with([](RowSituation& s) {
         s.outputFilled = true;
         s.clearPressed = true;
         s.swapPressed = true;
     }),
     RowActivity::ClearWaiting, "Clear at loop end"},
    {"a played loop", with([](RowSituation& s) { s.outputFilled = true; }), RowActivity::Playing, "Playing"},
    {"a played loop, muted", with([](RowSituation& s) {
         s.outputFilled = true;
         s.mutePressed = true;
     }),
     RowActivity::Muted, "Muted"},
};

TEST(RowStateTest, EachSituationGivesItsStateAndText)
{
    for (const StateCase& c : stateCases) {
        const RowState state = rowState(c.situation);
        EXPECT_EQ(static_cast<int>(state.activity), static_cast<int>(c.activity))
            << c.name << ": the activity (RowActivity's order) is wrong";
        EXPECT_EQ(rowStateText(state).utf8_string(), c.text) << c.name;
    }
}

// 120 beats per minute, a loop of two beats (1 s), two passes.
class EngineRowStateTest : public testing::Test {
  protected:
    static constexpr double period = 0.5;

    void SetUp() override
    {
        engine.setBeatCount(2);
        engine.setTakeCount(2);
    }
    // at: ticks at time, gives the row the value, lets the toggles follow the engine's requests
    // and returns the state's text.
    std::string at(double time, int value = 64)
    {
        engine.tick(time, period);
        engine.onInputValue(time, value);
        controls.deliverPosted(engine);
        return rowStateText(rowState(engine.situation())).utf8_string();
    }
    void press(Toggle toggle, bool on = true)
    {
        controls.press(toggle, on);
        if (toggle == Toggle::Rec)
            engine.recToggled(on);
    }

    TimeBase timeBase{[] { return platform::TimePoint{}; }};
    MidiSystem midiSystem{std::make_shared<platform::InProcessMidiService>(), timeBase};
    test::FakeRowControls controls;
    ControlEngine engine{controls, midiSystem};
};

TEST_F(EngineRowStateTest, ARecordingOfTwoPassesDropMuteSwapClearAndUndoReadAsTheRowsStates)
{
    EXPECT_EQ(at(0.1), "Empty");
    press(Toggle::Rec);
    EXPECT_EQ(at(0.2), "Armed: starts in 2 beats");
    EXPECT_EQ(at(0.7), "Armed: starts in 1 beat");
    EXPECT_EQ(at(1.05), "Recording 1 of 2");
    EXPECT_EQ(at(1.9), "Recording 1 of 2");
    EXPECT_EQ(at(2.05), "Recording 2 of 2");
    EXPECT_EQ(at(2.9), "Recording 2 of 2");
    EXPECT_EQ(at(3.05), "Ready: press Drop") << "the recording ends after its passes and waits for Drop";
    press(Toggle::Drop);
    EXPECT_EQ(at(3.5), "Drop at loop end");
    EXPECT_EQ(at(4.05), "Playing");
    press(Toggle::Mute);
    EXPECT_EQ(at(4.2), "Muted");
    press(Toggle::Mute, false);

    // A second take, swapped in: the take it swapped out is not new.
    press(Toggle::Rec);
    for (const double time : {4.5, 5.05, 5.6, 6.05, 6.6})
        at(time);
    EXPECT_EQ(at(7.05), "Ready: press Drop");
    press(Toggle::Swap);
    EXPECT_EQ(at(7.5), "Swap at loop end");
    EXPECT_EQ(at(8.05), "Playing");

    press(Toggle::Clear);
    EXPECT_EQ(at(8.5), "Clear at loop end");
    EXPECT_EQ(at(9.05), "Empty") << "Clear empties the played side; the swapped-out take was played before";

    engine.requestUndo();
    EXPECT_EQ(at(10.05), "Playing") << "the undo brings the cleared loop back";
    engine.requestUndo();
    EXPECT_EQ(at(11.05), "Ready: press Drop") << "undoing the Swap leaves the second take unplayed again";
}

} // namespace
} // namespace rondel
