// A row's whole road on the in-process MIDI service: controller values arrive on the service's
// callback thread through an input binding while a driving thread ticks the row with synthetic
// times; the row records one loop and plays it back through an output binding.

#include "FakeRowControls.h"
#include "MidiTestSystem.h"

#include "loop/AutoMode.h"
#include "loop/ControlEngine.h"
#include "midi/ControllerBinding.h"
#include "midi/MidiShortMessage.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdint>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using Toggle = RowControls::Toggle;

// The row's output goes through a real output binding.
class BoundRowControls : public test::FakeRowControls {
  public:
    explicit BoundRowControls(ControllerBinding& output)
        : m_output(output)
    {
    }
    void sendAt(int value, double time) override
    {
        m_output.sendControllerValueAt(value, m_output.system().timeBase().pointAt(time));
    }

  private:
    ControllerBinding& m_output;
};

// The row's input handler as a controller listener, as the row's input selector forwards it.
struct RowInput {
    ControlEngine* engine = nullptr;
    void onValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double time)
    {
        engine->onInputValue(time, value);
    }
};

TEST(RowRoad, ARecordedKnobIsPlayedBackOnTheNextLoop)
{
    test::MidiTestSystem midi{{"Knob"}, {"Synth"}};
    RowInput input;
    ControllerBinding inputBinding(midi.system(), ControllerListener::of<&RowInput::onValue>(&input));
    ControllerBinding outputBinding(midi.system(), ControllerListener{});
    ASSERT_TRUE(inputBinding.bind("MIDI/IN/Knob/CH1/CC7"));
    ASSERT_TRUE(outputBinding.bind("MIDI/OUT/Synth/CH2/CC20"));

    BoundRowControls controls(outputBinding);
    controls.setInputPath(0, inputBinding.path());
    ControlEngine engine(controls, midi.system());
    input.engine = &engine;
    engine.setTakeCount(1);
    engine.setAutoMode(AutoMode::AutoDrop);

    controls.press(Toggle::Rec, true);
    engine.recToggled(true);
    EXPECT_TRUE(midi.system().isClaimed("MIDI/IN/Knob/CH1/CC7"));

    // 120 beats per minute, 4 beats: one loop is 50 ticks of 40 ms. Armed during loop 0; the knob
    // stands at 100 just before loop 1, which records 100 in its first half and 20 in its second;
    // loop 2 plays it back.
    std::thread timer([&] {
        for (int n = 0; n <= 150; ++n) {
            engine.tick(0.01 + n * 0.04, 0.5);
            int value = -1;
            if (n == 49 || (n >= 50 && n < 75))
                value = 100;
            else if (n >= 75 && n < 100)
                value = 20;
            if (value >= 0) {
                midi.service().post(0, midi::controlChange(1, 7, value), std::chrono::milliseconds(n * 40));
                midi.service().waitForPosted();
            }
        }
    });
    timer.join();
    controls.deliverPosted(engine);

    const auto cc = [](int value) { return midi::controlChange(2, 20, value); };
    EXPECT_EQ(midi.service().sentWords(0), (std::vector<std::uint32_t>{cc(100), cc(20), cc(100)}))
        << "nothing until the recording is dropped, then the recorded shape, each change sent once";
    EXPECT_FALSE(controls.isPressed(Toggle::Rec)) << "the row released Rec after its one take";
    EXPECT_FALSE(midi.system().isClaimed("MIDI/IN/Knob/CH1/CC7")) << "the claim ends with the recording";
}

} // namespace
} // namespace rondel
