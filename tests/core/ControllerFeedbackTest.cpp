#include "looper/ControllerFeedback.h"

#include "FakeRowControls.h"
#include "MidiTestSystem.h"
#include "loop/ControlEngine.h"
#include "midi/FeedbackRoutes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace rondel {
namespace {

using Service = platform::InProcessMidiService;

// The Control Change word of channel 2, controller 20 with value.
std::uint32_t cc20(int value)
{
    return 0xB1u | (20u << 8) | (static_cast<std::uint32_t>(value) << 16);
}

class ControllerFeedbackTest : public testing::Test {
  protected:
    static constexpr unsigned Synth = 0;
    static constexpr unsigned PadsOut = 1;
    static constexpr unsigned Lights = 2;

    ControllerAddress address(const char* path)
    {
        ControllerAddress a;
        EXPECT_TRUE(midi.system().resolve(path, a)) << path;
        return a;
    }
    std::vector<std::uint32_t> sent(unsigned output) { return midi.service().sentWords(output); }

    test::MidiTestSystem midi{{"Pads", "Keys"}, {"Synth", "Pads", "Lights"}};
    ControllerFeedback feedback{midi.system()};
};

// Each change of the state, in order, and what reaches the controller's output for it.
TEST_F(ControllerFeedbackTest, EveryStateChangeSendsItsValueOnTheOutputOfTheSameName)
{
    feedback.bind(address("MIDI/IN/Pads/CH2/CC20"));
    EXPECT_TRUE(midi.service().isOutputOpen(PadsOut));
    struct Step {
        const char* change;
        void (*apply)(ControllerFeedback&);
        std::vector<std::uint32_t> sends;
    };
    const std::vector<Step> steps{
        {"on", [](ControllerFeedback& f) { f.setState(true); }, {cc20(127)}},
        {"off", [](ControllerFeedback& f) { f.setState(false); }, {cc20(0)}},
        {"on again", [](ControllerFeedback& f) { f.setState(true); }, {cc20(127)}},
        {"turned off", [](ControllerFeedback& f) { f.setEnabled(false); }, {cc20(0)}},
        {"off while turned off", [](ControllerFeedback& f) { f.setState(false); }, {}},
        {"on while turned off", [](ControllerFeedback& f) { f.setState(true); }, {}},
        {"turned on", [](ControllerFeedback& f) { f.setEnabled(true); }, {cc20(127)}},
        {"resent", [](ControllerFeedback& f) { f.resend(); }, {cc20(127)}},
    };
    midi.service().clearSent(PadsOut);
    for (const Step& step : steps) {
        step.apply(feedback);
        EXPECT_EQ(sent(PadsOut), step.sends) << step.change;
        midi.service().clearSent(PadsOut);
    }
    EXPECT_TRUE(sent(Synth).empty()) << "feedback only goes to the controller's own output";
}

// A controller unplugged and plugged in again: its lights show the state again when it returns,
// and nothing is sent while it is gone.
TEST_F(ControllerFeedbackTest, AFeedbackOutputThatReturnsGetsTheStateAgain)
{
    feedback.bind(address("MIDI/IN/Pads/CH2/CC20"));
    feedback.setState(true);
    midi.service().setFault(Service::Direction::Output, PadsOut, Service::Fault::Vanished);
    midi.system().refresh();
    midi.service().clearSent(PadsOut);
    midi.service().setFault(Service::Direction::Output, Lights, Service::Fault::Vanished);
    midi.system().refresh();
    midi.service().setFault(Service::Direction::Output, Lights, Service::Fault::Vanished, false);
    midi.system().refresh();
    EXPECT_TRUE(sent(PadsOut).empty()) << "another output's return sent the state";
    midi.service().setFault(Service::Direction::Output, PadsOut, Service::Fault::Vanished, false);
    midi.system().refresh();
    EXPECT_EQ(sent(PadsOut), (std::vector<std::uint32_t>{cc20(127)})) << "the returned output did not get the state";
}

TEST_F(ControllerFeedbackTest, BindingSendsTheStateAndEverySendCarriesItsTime)
{
    feedback.setState(true); // not bound yet: nothing to send to
    EXPECT_TRUE(sent(PadsOut).empty());
    feedback.bind(address("MIDI/IN/Pads/CH2/CC20"));
    EXPECT_EQ(sent(PadsOut), (std::vector<std::uint32_t>{cc20(127)})) << "the state is sent when the output opens";

    midi.service().clearSent(PadsOut);
    ASSERT_TRUE(feedback.sendAt(0, 2.5));
    const std::vector<Service::SentMessage> messages = midi.service().sent(PadsOut);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].timed) << "feedback goes out through the time-stamped send";
    EXPECT_EQ(messages[0].intended, midi.timeBase().pointAt(2.5));

    feedback.bind(ControllerAddress{});
    EXPECT_FALSE(midi.service().isOutputOpen(PadsOut)) << "unbound, the feedback lets go of its output";
    EXPECT_FALSE(feedback.sendAt(127, 3.0));
}

TEST_F(ControllerFeedbackTest, ARouteMovesTheFeedbackToAnotherOutputAndSendsTheStateThere)
{
    feedback.bind(address("MIDI/IN/Keys/CH2/CC20"));
    feedback.setState(true);
    EXPECT_FALSE(feedback.output()) << "no output is named Keys";
    EXPECT_FALSE(feedback.sendAt(127, 1.0));

    midi.system().feedbackRoutes().setRoute("Keys", "Lights");
    EXPECT_EQ(sent(Lights), (std::vector<std::uint32_t>{cc20(127)}));
    feedback.setState(false);
    EXPECT_EQ(sent(Lights), (std::vector<std::uint32_t>{cc20(127), cc20(0)}));

    midi.system().feedbackRoutes().setRoute("Keys", "");
    EXPECT_FALSE(midi.service().isOutputOpen(Lights)) << "back to the default, which does not exist";
    EXPECT_EQ(midi.system().feedbackRoutes().route("Keys"), "");

    midi.system().feedbackRoutes().setRoute("Keys", "No such port");
    EXPECT_FALSE(feedback.output());
    EXPECT_FALSE(feedback.sendAt(127, 1.0));
}

// The light of a pad bound to a row's Rec through the whole road of a recording: on when armed,
// blinking on the beat while it waits for the loop start, on while recording, off when finished.
class RecLightTest : public ControllerFeedbackTest {
  protected:
    class Controls : public test::FakeRowControls {
      public:
        explicit Controls(ControllerFeedback& light)
            : m_light(light)
        {
        }
        void recFeedbackAt(int value, double time) override { m_light.sendAt(value, time); }

      private:
        ControllerFeedback& m_light;
    };

    // at: the time base reads time (a whole millisecond), and the row ticks there.
    void at(double time)
    {
        midi.setMilliseconds(static_cast<std::uint32_t>(std::lround(time * 1000.0)));
        engine.tick(time, 0.5);
        for (const auto& request : controls.deliverPosted(engine)) {
            if (request.toggle == RowControls::Toggle::Rec)
                feedback.setState(request.on); // as the Rec toggle does on the GUI thread
        }
    }
    void pressRec(double time)
    {
        midi.setMilliseconds(static_cast<std::uint32_t>(std::lround(time * 1000.0)));
        controls.press(RowControls::Toggle::Rec, true);
        engine.recToggled(true);
        feedback.setState(true);
    }
    struct Light {
        int value;
        double time;
        bool operator==(const Light&) const = default;
        friend void PrintTo(const Light& light, std::ostream* out) { *out << light.value << "@" << light.time; }
    };
    std::vector<Light> lights()
    {
        std::vector<Light> seen;
        for (const Service::SentMessage& message : midi.service().sent(PadsOut)) {
            EXPECT_EQ(message.word & 0xFFFFu, cc20(0)) << "every light is controller 20 on channel 2";
            seen.push_back({static_cast<int>(message.word >> 16),
                            std::round(midi.timeBase().secondsAt(message.intended) * 1000.0) / 1000.0});
        }
        return seen;
    }

    Controls controls{feedback};
    ControlEngine engine{controls, midi.system()};
};

TEST_F(RecLightTest, ArmedBlinksOnTheBeatThenShowsOnWhileRecordingAndOffWhenFinished)
{
    engine.setTakeCount(1);
    feedback.bind(address("MIDI/IN/Pads/CH2/CC20"));
    at(0.2);
    midi.service().clearSent(PadsOut);
    pressRec(0.3);
    for (int tick = 4; tick <= 42; ++tick)
        at(0.05 + tick * 0.1);
    // 120 beats per minute, 4 beats: beats at 0.5, 1.0 and 1.5 s, the loop start at 2 s, where
    // the recording begins, each shown at its own time; the one pass ends at the loop start at
    // 4 s, which the tick at 4.05 s finds, releasing Rec.
    EXPECT_EQ(lights(), (std::vector<Light>{{127, 0.3}, {0, 0.5}, {127, 1.0}, {0, 1.5}, {127, 2.0}, {0, 4.05}}));
}

TEST_F(RecLightTest, DisarmedBeforeTheLoopStartTheBlinkStops)
{
    feedback.bind(address("MIDI/IN/Pads/CH2/CC20"));
    at(0.2);
    midi.service().clearSent(PadsOut);
    pressRec(0.3);
    for (int tick = 4; tick <= 12; ++tick)
        at(0.05 + tick * 0.1);
    midi.setMilliseconds(1300);
    controls.press(RowControls::Toggle::Rec, false);
    engine.recToggled(false);
    feedback.setState(false);
    for (int tick = 13; tick <= 30; ++tick)
        at(0.05 + tick * 0.1);
    EXPECT_EQ(lights(), (std::vector<Light>{{127, 0.3}, {0, 0.5}, {127, 1.0}, {0, 1.3}}));
    EXPECT_FALSE(engine.recording());
}

} // namespace
} // namespace rondel
