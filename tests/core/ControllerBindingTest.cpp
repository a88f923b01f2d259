// The bind routine shared by bindable controls and MIDI selectors, and the sending of controller
// values through an output binding with suppression of an unchanged word.

#include "MidiTestSystem.h"

#include "midi/ControllerBinding.h"
#include "midi/MidiShortMessage.h"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rondel::test {
namespace {

using Fault = platform::InProcessMidiService::Fault;
using Direction = platform::InProcessMidiService::Direction;

// Port numbers follow the order of the names given to m_midi. Bindings are built on m_midi and
// m_recorder, so a test declares its binding after them and it is destroyed first.
class ControllerBindingTest : public ::testing::Test {
  protected:
    // Inputs: 0 "Keys", 1 "Pads"; outputs: 0 "Synth", 1 "Lights".
    MidiTestSystem m_midi{{"Keys", "Pads"}, {"Synth", "Lights"}};
    ControllerRecorder m_recorder;

    bool injectKeys(int channel, int controller, int value)
    {
        // Puts the message in at the port, below the device object, so it takes the whole way
        // through the open input device to the listener.
        return m_midi.service().inject(0, midi::controlChange(channel, controller, value),
                                       std::chrono::nanoseconds::zero());
    }
};

TEST_F(ControllerBindingTest, BindingAControllerOpensTheDeviceOnceAndListensToThatSlot)
{
    ControllerBinding binding(m_midi.system(), m_recorder.listener());

    ASSERT_TRUE(binding.bind("MIDI/IN/Keys/CH2/CC7"));
    EXPECT_EQ(binding.path(), "MIDI/IN/Keys/CH2/CC7");
    EXPECT_EQ(m_midi.input(0)->openCount(), 1u);
    injectKeys(2, 7, 99);
    // Same channel, neighbouring controller: this shows that the binding listens to one slot and
    // not to the device as a whole.
    injectKeys(2, 8, 1);

    const std::vector<ControllerCall> calls = m_recorder.calls();
    ASSERT_EQ(calls.size(), 1u) << "only the bound controller is heard";
    EXPECT_EQ(calls[0].value, 99);
}

TEST_F(ControllerBindingTest, RebindingMovesTheListenerAndGivesBackTheOldOpenReference)
{
    ControllerBinding binding(m_midi.system(), m_recorder.listener());
    ASSERT_TRUE(binding.bind("MIDI/IN/Keys/CH1/CC1"));

    ASSERT_TRUE(binding.bind("MIDI/IN/Pads/CH1/CC2"));

    EXPECT_EQ(m_midi.input(0)->openCount(), 0u);
    EXPECT_EQ(m_midi.inputCalls(0).close, 1u);
    EXPECT_EQ(m_midi.input(1)->openCount(), 1u);
    // The test opens Keys itself, since the binding has given up its reference. Silence now proves
    // that the listener was removed, not merely that the device is closed.
    ASSERT_TRUE(m_midi.input(0)->open());
    injectKeys(1, 1, 5);
    m_midi.service().inject(1, midi::controlChange(1, 2, 6), std::chrono::nanoseconds::zero());
    const std::vector<ControllerCall> calls = m_recorder.calls();
    ASSERT_EQ(calls.size(), 1u) << "the old controller still reaches the binding";
    EXPECT_EQ(calls[0].value, 6);
    m_midi.input(0)->close();
}

TEST_F(ControllerBindingTest, APathThatDoesNotResolveLeavesTheBindingUnboundAndReleased)
{
    ControllerBinding binding(m_midi.system(), m_recorder.listener());
    ASSERT_TRUE(binding.bind("MIDI/IN/Keys/CH1/CC1"));

    // Controller numbers end at 127, so this path has no target. The former binding is given up
    // all the same: a failed bind does not fall back to the old address.
    EXPECT_FALSE(binding.bind("MIDI/IN/Keys/CH1/CC128"));

    EXPECT_EQ(binding.address().device, nullptr);
    EXPECT_EQ(binding.address().controller, -1);
    EXPECT_EQ(binding.path(), "");
    EXPECT_EQ(m_midi.input(0)->openCount(), 0u);
    EXPECT_FALSE(m_midi.service().isInputOpen(0));
    EXPECT_FALSE(binding.bind("")) << "the empty path unbinds";
}

TEST_F(ControllerBindingTest, ADeviceOrChannelPathIsTakenWithoutOpeningOrListening)
{
    ControllerBinding binding(m_midi.system(), m_recorder.listener());

    // True means that the path resolved, not that something is being listened to. Without a
    // controller there is no slot, so the device need not be opened.
    EXPECT_TRUE(binding.bind("MIDI/IN/Keys"));
    EXPECT_TRUE(binding.bind("MIDI/IN/Keys/CH4"));

    EXPECT_EQ(binding.address().channel, 4);
    EXPECT_EQ(binding.address().hasController, 0);
    EXPECT_EQ(m_midi.inputCalls(0).open, 0u);
}

TEST_F(ControllerBindingTest, AFailedOpenKeepsTheAddressAndLaterGivesBackNobodyElsesReference)
{
    ControllerBinding binding(m_midi.system(), m_recorder.listener());
    m_midi.service().setFault(Direction::Input, 0, Fault::Open);

    EXPECT_TRUE(binding.bind("MIDI/IN/Keys/CH1/CC1")) << "the path resolved, so the binding is taken";
    EXPECT_EQ(binding.path(), "MIDI/IN/Keys/CH1/CC1");

    // Clears the fault so that the test's own open succeeds. The binding does not try again by
    // itself and stays without a listener.
    m_midi.service().setFault(Direction::Input, 0, Fault::Open, false);
    const std::shared_ptr<MidiInputDevice> keys = m_midi.input(0);
    ASSERT_TRUE(keys->open());
    injectKeys(1, 1, 3);
    EXPECT_EQ(m_recorder.count(), 0u) << "a binding whose open failed has no listener";

    // The device counts its users, so the binding must remember that its own open failed. Closing
    // regardless would take the count from 1 to 0 and shut the port for the test's reference.
    binding.bind("");
    EXPECT_EQ(keys->openCount(), 1u) << "leaving the binding closed the other user's reference";
    keys->close();
}

TEST_F(ControllerBindingTest, DestroyingTheBindingDetachesItsListenerAndClosesItsDevice)
{
    const std::shared_ptr<MidiInputDevice> keys = m_midi.input(0);
    ASSERT_TRUE(keys->open());
    {
        ControllerBinding binding(m_midi.system(), m_recorder.listener());
        ASSERT_TRUE(binding.bind("MIDI/IN/Keys/CH1/CC1"));
        // One reference is the test's and one the binding's; the end of the scope must give back
        // exactly the latter.
        EXPECT_EQ(keys->openCount(), 2u);
    }
    injectKeys(1, 1, 3);
    EXPECT_EQ(m_recorder.count(), 0u);
    EXPECT_EQ(keys->openCount(), 1u);
    keys->close();
}

// ---- ports not there when the binding is restored

// The devices the system told its listeners of, with their presence at the time.
struct DeviceAdditions {
    std::vector<std::pair<std::string, bool>> told;
    void added(const std::shared_ptr<MidiDevice>& device) { told.emplace_back(device->name(), device->present()); }
};

TEST_F(ControllerBindingTest, ABindingToAnInputNotListedKeepsItsPathAndHearsThePortOnceItAppears)
{
    DeviceAdditions additions;
    m_midi.system().addInputListener(DeviceListener::of<&DeviceAdditions::added>(&additions));
    ControllerBinding binding(m_midi.system(), m_recorder.listener());

    ASSERT_TRUE(binding.bind("MIDI/IN/Knobs/CH3/CC20")) << "a stored binding to an unplugged device is kept";
    EXPECT_EQ(binding.path(), "MIDI/IN/Knobs/CH3/CC20") << "and saved back unchanged";
    ASSERT_EQ(m_midi.system().inputCount(), 3u);
    const std::shared_ptr<MidiInputDevice> knobs = m_midi.input(2);
    EXPECT_EQ(knobs->name(), "Knobs");
    EXPECT_FALSE(knobs->present()) << "listed as absent";
    ASSERT_EQ(additions.told.size(), 1u);
    EXPECT_EQ(additions.told[0], std::make_pair(std::string("Knobs"), false)) << "listeners told of an absent device";
    EXPECT_EQ(knobs->openCount(), 1u);
    EXPECT_FALSE(m_midi.service().inject(2, midi::controlChange(3, 20, 1), std::chrono::nanoseconds::zero()));

    EXPECT_EQ(m_midi.service().addInput("Knobs"), 2u) << "the port appears under the expected one";
    m_midi.system().refresh();

    EXPECT_TRUE(knobs->present());
    EXPECT_EQ(m_midi.system().inputCount(), 3u) << "the port that appeared is the listed one, not a second";
    ASSERT_TRUE(m_midi.service().inject(2, midi::controlChange(3, 20, 64), std::chrono::nanoseconds::zero()));
    const std::vector<ControllerCall> calls = m_recorder.calls();
    ASSERT_EQ(calls.size(), 1u) << "the value of the port that appeared reaches the binding";
    EXPECT_EQ(calls[0].value, 64);
    m_midi.system().removeInputListener(DeviceListener::of<&DeviceAdditions::added>(&additions));
}

TEST_F(ControllerBindingTest, BindingsToTheSameAbsentPortShareOneDevice)
{
    ControllerBinding first(m_midi.system(), m_recorder.listener());
    ControllerBinding second(m_midi.system(), m_recorder.listener());

    ASSERT_TRUE(first.bind("MIDI/IN/Knobs/CH1/CC1"));
    ASSERT_TRUE(second.bind("MIDI/IN/Knobs/CH1/CC2"));

    EXPECT_EQ(m_midi.system().inputCount(), 3u);
    EXPECT_EQ(first.address().device, second.address().device);
    EXPECT_EQ(m_midi.input(2)->openCount(), 2u);
}

TEST_F(ControllerBindingTest, AnInvalidPathToAnUnlistedPortListsNothing)
{
    const std::vector<std::string> paths{
        "MIDI/IN/Knobs/CH17/CC1",
        "MIDI/OUT/Synth2/CH1/CC128",
        "MIDI/IN/Knobs/CHx",
        "MIDI/IN//CH1/CC1",
        "MIDI/UP/Knobs/CH1/CC1",
        "Knobs/CH1/CC1",
        "MIDI/OUT",
    };
    for (const std::string& path : paths) {
        ControllerBinding binding(m_midi.system(), m_recorder.listener());
        EXPECT_FALSE(binding.bind(path)) << path;
        EXPECT_EQ(binding.path(), "") << path;
        EXPECT_EQ(m_midi.system().inputCount(), 2u) << path;
        EXPECT_EQ(m_midi.system().outputCount(), 2u) << path;
    }
}

TEST_F(ControllerBindingTest, NothingIsListedForAServiceThatSeesNoPortChanges)
{
    // A service that cannot tell of a port appearing later keeps today's answer.
    class FixedPorts final : public platform::MidiService {
      public:
        std::string systemName() const override { return "Fixed"; }
        unsigned inputCount() override { return 0; }
        unsigned outputCount() override { return 0; }
        bool inputName(unsigned, std::string&) override { return false; }
        bool outputName(unsigned, std::string&) override { return false; }
        bool openInput(unsigned, platform::MidiInputCallback, platform::MidiHandle&) override { return false; }
        bool startInput(platform::MidiHandle) override { return false; }
        bool stopInput(platform::MidiHandle) override { return false; }
        bool closeInput(platform::MidiHandle) override { return false; }
        bool openOutput(unsigned, platform::MidiHandle&) override { return false; }
        bool sendShort(platform::MidiHandle, std::uint32_t) override { return false; }
        bool sendShortAt(platform::MidiHandle, std::uint32_t, platform::TimePoint) override { return false; }
        bool closeOutput(platform::MidiHandle) override { return false; }
    };
    MidiSystem system(std::make_shared<FixedPorts>(), m_midi.timeBase());
    system.enumerate();
    ControllerBinding binding(system, m_recorder.listener());

    EXPECT_FALSE(binding.bind("MIDI/IN/Knobs/CH1/CC1"));
    EXPECT_EQ(system.inputCount(), 0u);
}

// ---- sending

class ControllerSendTest : public ControllerBindingTest {
  protected:
    ControllerBinding m_output{m_midi.system(), ControllerListener{}};
    std::vector<std::uint32_t> sent(unsigned port = 0) { return m_midi.service().sentWords(port); }
};

TEST_F(ControllerSendTest, SendsAControlChangeWordAndSuppressesAnUnchangedOne)
{
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Synth/CH3/CC7"));

    // Only the last word is compared. The second 64 is dropped, but the one after 65 goes out
    // again because the last word has changed in between.
    m_output.sendControllerValue(64);
    m_output.sendControllerValue(64);
    m_output.sendControllerValue(65);
    m_output.sendControllerValue(64);
    m_output.sendControllerValue(300);

    // The status is the lowest byte: channel 3 gives 0xB2, then controller 0x07, then the value.
    // 300 is 0x12C, of which 0x2C remains.
    const std::vector<std::uint32_t> expected{0x4007B2u, 0x4107B2u, 0x4007B2u, 0x2C07B2u};
    EXPECT_EQ(sent(), expected) << "status 0xB0 + channel - 1, controller, low 8 bits of the value";
    EXPECT_EQ(m_output.lastWord(), 0x2C07B2u);
}

TEST_F(ControllerSendTest, ARebindToAnotherControllerSendsTheSameValueAgain)
{
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Synth/CH1/CC7"));
    m_output.sendControllerValue(10);
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Synth/CH1/CC8"));
    m_output.sendControllerValue(10);
    // The last word outlives a rebind and contains the controller. Value 10 on controller 8 equals
    // it and is suppressed, while the first change from 7 to 8 made a different word.
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Synth/CH1/CC8"));
    m_output.sendControllerValue(10);

    EXPECT_EQ(sent(), (std::vector<std::uint32_t>{0x0A07B0u, 0x0A08B0u}))
        << "a rebind to the same controller keeps the last word";
}

TEST_F(ControllerSendTest, NothingIsSentWithoutAnOpenOutputController)
{
    // The bind below succeeds although the port cannot be opened, so sending has to check for an
    // open device and not just for an address.
    m_midi.service().setFault(Direction::Output, 0, Fault::Open);
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Synth/CH1/CC7"));
    m_output.sendControllerValue(5);
    EXPECT_EQ(m_output.lastWord(), 0u) << "a send while closed must not change the last word";

    // Next come a path without a controller, an input path and one that does not resolve. None of
    // them may send or touch the last word.
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Lights/CH1"));
    m_output.sendControllerValue(5);
    ASSERT_TRUE(m_output.bind("MIDI/IN/Keys/CH1/CC7"));
    m_output.sendControllerValue(5);
    m_output.bind("MIDI/OUT/Nowhere/CH1/CC7");
    m_output.sendControllerValue(5);

    EXPECT_TRUE(sent(0).empty());
    EXPECT_TRUE(sent(1).empty());
    EXPECT_EQ(m_output.lastWord(), 0u);
}

struct RefusalCase {
    const char* name;
    Fault fault;
    bool timed; // sendControllerValueAt rather than sendControllerValue
};

TEST_F(ControllerSendTest, AWordThePortRefusedIsNotTakenForSentAndGoesOutAtTheNextCall)
{
    const std::vector<RefusalCase> cases{
        {"queue full, at once", Fault::Send, false},
        {"queue full, timed", Fault::Send, true},
        {"port gone, timed", Fault::Vanished, true},
    };
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Synth/CH1/CC7"));
    int value = 10;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of sending share one last word, so the same sequence of checks holds for
        // either.
        const auto send = [&](int v) {
            if (c.timed)
                m_output.sendControllerValueAt(v, m_midi.timeBase().pointAt(0.5));
            else
                m_output.sendControllerValue(v);
        };
        m_midi.service().clearSent(0);
        // Goes through and sets the last word; the next value is then refused. For the first case
        // these are 10 and 11.
        send(value);
        const std::uint32_t before = m_output.lastWord();
        m_midi.service().setFault(Direction::Output, 0, c.fault);
        send(value + 1);
        EXPECT_EQ(m_output.lastWord(), before) << "the refused word was taken for sent";
        m_midi.service().setFault(Direction::Output, 0, c.fault, false);
        // Had the refused word been stored, this repeat would look unchanged and be suppressed,
        // and the receiver would keep the old value.
        send(value + 1);
        EXPECT_EQ(sent(),
                  (std::vector<std::uint32_t>{midi::controlChange(1, 7, value), midi::controlChange(1, 7, value + 1)}))
            << "the refused value did not go out at the next call";
        EXPECT_EQ(m_output.lastWord(), midi::controlChange(1, 7, value + 1));
        // The next case starts at 20 while the last word still holds 11, so its first send is not
        // suppressed.
        value += 10;
    }
}

// The row timer sends while the GUI thread rebinds (run under TSan).
TEST_F(ControllerSendTest, ABindingToAnOutputNotListedSendsToThePortOnceItAppears)
{
    ASSERT_TRUE(m_output.bind("MIDI/OUT/Synth2/CH1/CC74"));
    EXPECT_EQ(m_output.path(), "MIDI/OUT/Synth2/CH1/CC74");
    ASSERT_EQ(m_midi.system().outputCount(), 3u);
    EXPECT_FALSE(m_midi.output(2)->present());
    m_output.sendControllerValue(10);
    EXPECT_TRUE(sent(2).empty()) << "nothing reaches a port that is not there";

    EXPECT_EQ(m_midi.service().addOutput("Synth2"), 2u);
    m_midi.system().refresh();
    m_output.sendControllerValue(10);

    EXPECT_TRUE(m_midi.output(2)->present());
    EXPECT_EQ(sent(2), std::vector<std::uint32_t>{midi::controlChange(1, 74, 10)})
        << "the value refused while the port was absent goes out once it appeared";
}

// The row timer sends while the GUI thread rebinds (run under TSan).
TEST_F(ControllerSendTest, SendingMayRunWhileTheGuiThreadRebinds)
{
    std::atomic<bool> done{false};
    std::thread timer([&] {
        int value = 0;
        while (!done.load())
            m_output.sendControllerValue(value++ % 128);
    });
    // Alternates device, channel and controller together, so a send that mixed parts of two
    // bindings would show up in the received words.
    for (int i = 0; i < 200; ++i)
        m_output.bind(i % 2 == 0 ? "MIDI/OUT/Synth/CH1/CC7" : "MIDI/OUT/Lights/CH2/CC9");
    done = true;
    timer.join();

    for (const std::uint32_t word : sent(0))
        EXPECT_EQ(word & 0xFFFFu, 0x07B0u) << "Synth received a word of another binding";
    for (const std::uint32_t word : sent(1))
        EXPECT_EQ(word & 0xFFFFu, 0x09B1u) << "Lights received a word of another binding";
}

} // namespace
} // namespace rondel::test
