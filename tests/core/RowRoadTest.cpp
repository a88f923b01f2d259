// A row's whole road through the looper on the in-process MIDI service: controller values arrive
// on the service's callback thread through the row's own bindings while a driving thread steps
// the looper with synthetic times and keeps house between its steps; the row records one loop
// and plays it back through its output binding. No display, no widget on the way.

#include "MidiTestSystem.h"

#include "loop/AutoMode.h"
#include "looper/Looper.h"
#include "midi/MidiShortMessage.h"
#include "timing/MidiClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using Toggle = Row::Toggle;
using Binding = Row::Binding;

TEST(RowRoad, ARecordedKnobIsPlayedBackOnTheNextLoop)
{
    test::MidiTestSystem midi{{"Knob"}, {"Synth"}};
    Looper looper(midi.system());
    Row& row = looper.row(0);
    ASSERT_TRUE(row.bind(Binding::Input1, "MIDI/IN/Knob/CH1/CC7"));
    ASSERT_TRUE(row.bind(Binding::Rec, "MIDI/IN/Knob/CH1/CC8"));
    ASSERT_TRUE(row.bind(Binding::Output, "MIDI/OUT/Synth/CH2/CC20"));
    row.engine().setTakeCount(1);
    row.engine().setAutoMode(AutoMode::AutoDrop);
    // 120 beats per minute from time 0.
    midi.system().internalClock().setSecondsPerBeat(0.5);

    // Four beats: one loop is 50 steps of 40 ms. Rec is pressed on its controller in loop 0; the
    // knob stands at 100 just before loop 1, which records 100 in its first half and 20 in its
    // second; loop 2 plays it back.
    bool armed = false;
    bool claimed = false;
    std::thread driver([&] {
        for (int n = 0; n <= 150; ++n) {
            const double t = 0.01 + n * 0.04;
            looper.step(t, t + 0.04);
            int value = -1;
            if (n == 49 || (n >= 50 && n < 75))
                value = 100;
            else if (n >= 75 && n < 100)
                value = 20;
            if (n == 10)
                midi.service().post(0, midi::controlChange(1, 8, 127), std::chrono::milliseconds(n * 40));
            if (value >= 0)
                midi.service().post(0, midi::controlChange(1, 7, value), std::chrono::milliseconds(n * 40));
            midi.service().waitForPosted();
            looper.housekeep();
            if (n == 10) {
                armed = row.isPressed(Toggle::Rec);
                claimed = midi.system().isClaimed("MIDI/IN/Knob/CH1/CC7");
            }
        }
    });
    driver.join();

    EXPECT_TRUE(armed) << "Rec's controller pressed Rec";
    EXPECT_TRUE(claimed) << "the recorded controller is claimed while Rec is pressed";
    const auto cc = [](int value) { return midi::controlChange(2, 20, value); };
    EXPECT_EQ(midi.service().sentWords(0), (std::vector<std::uint32_t>{cc(100), cc(20), cc(100)}))
        << "nothing until the recording is dropped, then the recorded shape, each change sent once";
    EXPECT_FALSE(row.isPressed(Toggle::Rec)) << "the row released Rec after its one take";
    EXPECT_FALSE(midi.system().isClaimed("MIDI/IN/Knob/CH1/CC7")) << "the claim ends with the recording";
}

} // namespace
} // namespace rondel
