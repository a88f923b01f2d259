// MIDI message routing: the decoding of incoming words by status byte, delivery to the controller
// slots and the new-controller listeners, controller paths (resolve, pathOf, formatPath) and
// controller claims.

#include "MidiTestSystem.h"
#include "tests/support/AllocationCounter.h"

#include "midi/ControllerAddress.h"
#include "midi/MidiShortMessage.h"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rondel::test {
namespace {

using namespace std::string_view_literals;

// ---- decoding

struct DecodeCase {
    // The status byte sits in the low byte, the first data byte in bits 8-15 and the second in
    // bits 16-23. So 0x6407B5 is status 0xB5, controller 0x07 and value 0x64: channel 6 (low
    // nibble 5, plus 1), controller 7, value 100.
    MidiShortMessage word;
    // When false, the message must reach no slot, and the channel, controller and value below are
    // not compared.
    bool delivered;
    int channel;
    int controller;
    int value;
    const char* what;
};

class MidiDecodeTest : public ::testing::TestWithParam<DecodeCase> {
  protected:
    // Puts the same recorder on all 16 x 128 = 2048 slots of the device. A message sent to the
    // wrong slot, or to several, is therefore recorded too instead of passing unnoticed.
    void SetUp() override
    {
        for (int channel = 1; channel <= 16; ++channel)
            for (int controller = 0; controller < 128; ++controller)
                m_device->channel(channel).addListener(controller, m_recorder.listener());
    }

    // Must stay declared before m_device, whose initializer asks it for input 0; members are
    // initialized in declaration order.
    MidiTestSystem m_midi{{"Keys"}, {}};
    std::shared_ptr<MidiInputDevice> m_device = m_midi.input(0);
    ControllerRecorder m_recorder;
};

TEST_P(MidiDecodeTest, DeliversOnlyControlChangeToItsChannelAndController)
{
    const DecodeCase& c = GetParam();
    // The word goes straight into the device, without opening it or passing through the service.
    // The time 2.5 is an arbitrary mark that has to arrive at the listener unchanged.
    m_device->handleMessage(c.word, 2.5);

    const std::vector<ControllerCall> calls = m_recorder.calls();
    if (!c.delivered) {
        EXPECT_TRUE(calls.empty()) << c.what << " must be dropped";
        return;
    }
    // A fatal assertion, because the lines below index calls[0].
    ASSERT_EQ(calls.size(), 1u) << c.what << " must reach exactly one slot";
    EXPECT_EQ(calls[0].device, m_device.get());
    EXPECT_EQ(calls[0].channel, c.channel) << c.what;
    EXPECT_EQ(calls[0].controller, c.controller) << c.what;
    EXPECT_EQ(calls[0].value, c.value) << c.what;
    EXPECT_DOUBLE_EQ(calls[0].time, 2.5);
}

// The delivered cases cover both ends of the status range, 0xB0 (channel 1) and 0xBF (channel 16),
// and show that bits 24-31 are ignored. The dropped ones include the neighbours 0xAF and 0xC0, low
// bytes under 0x80 that are no status at all, and Control Change words where a data byte has its
// high bit set: 0x6480B0 has controller byte 0x80, which must be rejected and not masked down to
// controller 0.
INSTANTIATE_TEST_SUITE_P(
    StatusBytes, MidiDecodeTest,
    ::testing::Values(
        DecodeCase{0x6407B5, true, 6, 7, 100, "0xB5 7 100"}, DecodeCase{0x0000B0, true, 1, 0, 0, "0xB0 0 0"},
        DecodeCase{0x7F7FBF, true, 16, 127, 127, "0xBF 127 127"},
        DecodeCase{0xAB6407B5, true, 6, 7, 100, "Control Change with bits 24-31 set"},
        DecodeCase{0x6407, false, 0, 0, 0, "a data byte (running status)"},
        DecodeCase{0x00647F, false, 0, 0, 0, "status 0x7F"}, DecodeCase{0x640780, false, 0, 0, 0, "Note Off"},
        DecodeCase{0x640790, false, 0, 0, 0, "Note On"},
        DecodeCase{0x6407AF, false, 0, 0, 0, "Polyphonic Key Pressure"},
        DecodeCase{0x0007C0, false, 0, 0, 0, "Program Change"},
        DecodeCase{0x0007D3, false, 0, 0, 0, "Channel Pressure"}, DecodeCase{0x6407EF, false, 0, 0, 0, "Pitch Bend"},
        DecodeCase{0x6407F0, false, 0, 0, 0, "System Exclusive"},
        DecodeCase{0x6407F2, false, 0, 0, 0, "Song Position Pointer"}, DecodeCase{0x0000FA, false, 0, 0, 0, "Start"},
        DecodeCase{0x0000FC, false, 0, 0, 0, "Stop"}, DecodeCase{0x0000FE, false, 0, 0, 0, "Active Sensing"},
        DecodeCase{0x0000FF, false, 0, 0, 0, "System Reset"}, DecodeCase{0x0000F8, false, 0, 0, 0, "Timing Clock"},
        DecodeCase{0x6480B0, false, 0, 0, 0, "Control Change with controller byte 0x80"},
        DecodeCase{0x8007B0, false, 0, 0, 0, "Control Change with value byte 0x80"},
        DecodeCase{0xFFFFB3, false, 0, 0, 0, "Control Change with both data bytes 0xFF"}));

// Feeds 49 ticks, so 48 intervals of 20 ms or two beats, with two other system messages after each
// tick. If those counted as ticks, three would fall into each 20 ms and the measured beat would
// come out far shorter than 0.48 seconds.
TEST(MidiDecodeClock, TimingClockDrivesTheDeviceClockAndOtherSystemMessagesDoNot)
{
    MidiTestSystem midi({"Clock In"}, {});
    const std::shared_ptr<MidiInputDevice> device = midi.input(0);
    // The messages below enter through the service's input callback, so the device is opened
    // first; closing it ends the test.
    ASSERT_TRUE(device->open());

    // 20 ms per tick at 24 ticks per beat is 0.48 seconds per beat.
    for (std::uint32_t tick = 0; tick <= 48; ++tick) {
        midi.service().inject(0, midi::make(midi::TimingClock), std::chrono::milliseconds(tick * 20));
        midi.service().inject(0, midi::make(midi::Start), std::chrono::milliseconds(tick * 20 + 1));
        midi.service().inject(0, midi::make(0xF2, 0x10, 0x10), std::chrono::milliseconds(tick * 20 + 2));
    }

    EXPECT_NEAR(device->clock().secondsPerBeat(), 0.48, 1e-9) << "only Timing Clock is a tick";
    device->close();
}

// ---- dispatch

class MidiDispatchTest : public ::testing::Test {
  protected:
    // The second input is there to show that a message to one device leaves the listeners and last
    // values of the other alone.
    MidiTestSystem m_midi{{"Keys", "Pads"}, {}};
    std::shared_ptr<MidiInputDevice> m_device = m_midi.input(0);
    // Shared by several recorders, so that the order of calls between different listeners can be
    // compared and not just their number.
    std::vector<std::string> m_log;
};

// A controller counts as new per device and per channel. The first message is new and has a slot
// listener, so it logs twice, "new" before "slot". The second logs only "slot". CC8 on channel 2
// and CC7 on channel 3 are new but have no slot listener. The last message goes to the other
// device, where neither recorder is registered, and logs nothing.
TEST_F(MidiDispatchTest, FirstValueOfAControllerGoesToNewControllerListenersFirstAndOnlyOnce)
{
    ControllerRecorder fresh(&m_log, "new");
    ControllerRecorder slot(&m_log, "slot");
    m_device->addNewControllerListener(fresh.listener());
    m_device->channel(2).addListener(7, slot.listener());

    m_device->handleMessage(midi::controlChange(2, 7, 1), 0.0);
    m_device->handleMessage(midi::controlChange(2, 7, 2), 0.0);
    m_device->handleMessage(midi::controlChange(2, 8, 3), 0.0);
    m_device->handleMessage(midi::controlChange(3, 7, 4), 0.0);
    m_midi.input(1)->handleMessage(midi::controlChange(2, 7, 5), 0.0);

    const std::vector<std::string> expected{"new CH2 CC7 1", "slot CH2 CC7 1", "slot CH2 CC7 2", "new CH2 CC8 3",
                                            "new CH3 CC7 4"};
    EXPECT_EQ(m_log, expected);
    EXPECT_EQ(fresh.calls().front().device, m_device.get());
    // The 2 comes from the second message. The later values 4 and 5 for controller 7 belong to
    // another channel and another device and must not overwrite it.
    EXPECT_EQ(m_device->channel(2).lastValue(7), 2);
    // Real values run from 0 to 127, so -1 cannot be mistaken for one, not even for a controller
    // whose last value was 0.
    EXPECT_EQ(m_device->channel(2).lastValue(9), -1) << "a controller never seen has no last value";
}

// The other listener is registered between the two equal entries, so removal has to take out two
// entries that are not adjacent and keep the one in the middle. After the first message twice
// stands at 2 and other at 1; after the removal and the second message both stand at 2.
TEST_F(MidiDispatchTest, AListenerAddedTwiceIsCalledTwiceAndOneRemovalRemovesBoth)
{
    ControllerRecorder twice;
    ControllerRecorder other;
    MidiChannel& channel = m_device->channel(1);
    channel.addListener(64, twice.listener());
    channel.addListener(64, other.listener());
    channel.addListener(64, twice.listener());

    m_device->handleMessage(midi::controlChange(1, 64, 127), 0.0);
    EXPECT_EQ(twice.count(), 2u);

    channel.removeListener(64, twice.listener());
    m_device->handleMessage(midi::controlChange(1, 64, 0), 0.0);
    EXPECT_EQ(twice.count(), 2u) << "the removed listener was called again";
    EXPECT_EQ(other.count(), 2u) << "removal took a different listener with it";
}

// Registered twice, the listener is called twice for controller 1, giving 2; a single removal then
// drops both registrations.
TEST_F(MidiDispatchTest, ARemovedNewControllerListenerHearsNothing)
{
    ControllerRecorder fresh;
    m_device->addNewControllerListener(fresh.listener());
    m_device->addNewControllerListener(fresh.listener());
    m_device->handleMessage(midi::controlChange(1, 1, 1), 0.0);
    m_device->removeNewControllerListener(fresh.listener());
    // Uses controller 2 on purpose: controller 1 is no longer new, so repeating it would leave the
    // count at 2 even if the removal had done nothing.
    m_device->handleMessage(midi::controlChange(1, 2, 1), 0.0);
    EXPECT_EQ(fresh.count(), 2u);
}

// Covers both sides of the range 0-127 when adding, and 128 when dispatching and when reading the
// last value. Dispatching directly on the channel passes by the decoding in handleMessage, so the
// channel has to check the number itself.
TEST_F(MidiDispatchTest, ListenerCallsOutOfTheControllerRangeAreIgnored)
{
    ControllerRecorder recorder;
    MidiChannel& channel = m_device->channel(1);
    channel.addListener(128, recorder.listener());
    channel.addListener(-1, recorder.listener());
    // An empty listener on a valid slot. The dispatch to controller 5 below must get past it
    // without calling through it; the recorder is not on that slot, so returning normally is what
    // is tested.
    channel.addListener(5, ControllerListener{});
    channel.dispatch(m_device, 128, 1, 0.0);
    channel.dispatch(m_device, 5, 1, 0.0);
    EXPECT_EQ(recorder.count(), 0u);
    // An out-of-range number reads the same as a controller that has had no value, even after the
    // dispatch to 128 above.
    EXPECT_EQ(channel.lastValue(128), -1);
}

// Only increments a number, so the listener itself adds no heap allocation to the ones being
// counted.
struct CountingListener {
    int calls = 0;
    void onValue(const std::shared_ptr<MidiDevice>&, int, int, int, double) { ++calls; }
};

// Measures two routes: handleMessage called directly, and the same delivery entered through the
// service's input callback.
TEST_F(MidiDispatchTest, DeliveringAControlChangeAllocatesNothing)
{
    CountingListener counter;
    // Registering and opening come before the first scope, so whatever they allocate is not
    // charged to delivery.
    m_device->channel(1).addListener(7, ControllerListener::of<&CountingListener::onValue>(&counter));
    ASSERT_TRUE(m_device->open());

    const AllocationScope direct;
    // The first value of controller 7 takes the new-controller route, the second the ordinary one;
    // both have to stay free of allocations.
    m_device->handleMessage(midi::controlChange(1, 7, 10), 1.0);
    m_device->handleMessage(midi::controlChange(1, 7, 11), 1.0);
    // The counts are copied into plain variables right after each measured stretch, before the
    // assertion macros run, as those may allocate themselves.
    const auto directCount = direct.count();
    const AllocationScope throughCallback;
    m_midi.service().inject(0, midi::controlChange(1, 7, 12), std::chrono::milliseconds(5));
    const auto callbackCount = throughCallback.count();

    EXPECT_EQ(directCount, 0u) << "handleMessage allocated";
    EXPECT_EQ(callbackCount, 0u) << "the input callback path allocated";
    // Two direct messages plus one injected. The count is read with no waiting, so the test relies
    // on inject having delivered by the time it returns.
    EXPECT_EQ(counter.calls, 3);
    m_device->close();
}

// The GUI thread changes listener lists while the input thread delivers (run under TSan).
TEST_F(MidiDispatchTest, ListenersMayChangeWhileAnotherThreadDelivers)
{
    // A multiple of 8, so that the eight controllers get equal shares: 4000 / 8 = 500 messages
    // each.
    constexpr int Messages = 4000;
    std::atomic<int> steady{0};
    // Stays registered for the whole run and counts controller 0. Relaxed increments are enough,
    // because the total is read only after the input thread has been joined.
    struct Steady {
        std::atomic<int>* count;
        void onValue(const std::shared_ptr<MidiDevice>&, int, int controller, int, double)
        {
            if (controller == 0)
                count->fetch_add(1, std::memory_order_relaxed);
        }
    } steadyTarget{&steady};
    ControllerRecorder coming;
    ControllerRecorder fresh;
    // Registered before the input thread starts, so it is due all 500 messages for controller 0,
    // whatever the other listeners do meanwhile.
    m_device->channel(1).addListener(0, ControllerListener::of<&Steady::onValue>(&steadyTarget));
    ASSERT_TRUE(m_device->open());

    std::atomic<bool> done{false};
    // The lambda uses the test's locals by reference, so the thread has to be joined before they
    // go out of scope.
    std::thread input([&] {
        for (int i = 0; i < Messages; ++i)
            m_midi.service().inject(0, midi::controlChange(1, i % 8, i % 128), std::chrono::milliseconds(i));
        done = true;
    });
    int changes = 0;
    // Runs until the input thread has finished and at least 100 changes were made. The second
    // condition keeps the lists changing a minimum number of times even when the input thread is
    // done early.
    while (!done.load() || changes < 100) {
        // Walks through the same eight controllers that are being delivered. Every eighth round
        // changes the list of controller 0, the one holding the steady listener.
        const int controller = changes % 8;
        m_device->channel(1).addListener(controller, coming.listener());
        m_device->addNewControllerListener(fresh.listener());
        m_device->channel(1).removeListener(controller, coming.listener());
        m_device->removeNewControllerListener(fresh.listener());
        ++changes;
    }
    input.join();

    EXPECT_EQ(steady.load(), Messages / 8) << "a listener that stayed registered missed or doubled messages";
    // An upper bound and not an exact count: a controller may first appear while fresh is not
    // registered. It is registered at most once at a time, so eight new controllers can give no
    // more than eight calls.
    EXPECT_LE(fresh.count(), 8u) << "each controller is new once";
    m_device->close();
}

// ---- controller paths

struct ResolveCase {
    // A string_view and not a C string, so that one case can carry a NUL byte as part of the path.
    std::string_view path;
    bool resolves;
    bool input;
    const char* port;
    int channel;
    // -1 stands for a path that names no controller; 0 is a real controller number.
    int controller;
};

class MidiResolveTest : public ::testing::TestWithParam<ResolveCase> {
  protected:
    // "Port A" exists in both directions, so the direction piece has to pick the device. "USB"
    // beside "USB/MIDI" tests a port name holding the separator, and the last input has a name
    // with bytes outside ASCII.
    MidiTestSystem m_midi{{"Port A", "USB", "USB/MIDI", "\xC3\x9C-Port"}, {"Out 1", "Port A"}};
};

TEST_P(MidiResolveTest, TurnsAPathIntoAnAddressOrFailsWithTheAddressReset)
{
    const ResolveCase& c = GetParam();
    // Starts out fully bound, with a device, channel 5 and controller 9, so that a failing resolve
    // that leaves any old field in place is noticed.
    ControllerAddress address{m_midi.input(0), 5, 1, 9};

    const bool resolved = m_midi.system().resolve(c.path, address);

    ASSERT_EQ(resolved, c.resolves) << "path \"" << c.path << "\"";
    if (!resolved) {
        EXPECT_EQ(address.device, nullptr) << "a failed resolve leaves the address unbound";
        EXPECT_EQ(address.channel, 0);
        EXPECT_EQ(address.hasController, 0);
        EXPECT_EQ(address.controller, -1);
        return;
    }
    ASSERT_NE(address.device, nullptr);
    EXPECT_EQ(address.device->isInput(), c.input) << c.path;
    EXPECT_EQ(address.device->name(), c.port) << c.path;
    EXPECT_EQ(address.channel, c.channel) << c.path;
    EXPECT_EQ(address.controller, c.controller) << c.path;
    EXPECT_EQ(address.hasController, c.controller >= 0 ? 1 : 0) << c.path;
}

// Channel and controller numbers are judged by value, not by digit count: CC007 and CC with many
// leading zeros pass, CC128 does not. CH4294967297 is 2^32 + 1 and CC4294967303 is 2^32 + 7;
// arithmetic wrapping at 32 bits would turn them into a valid 1 and 7. One trailing slash is
// accepted, and whatever follows the controller piece is ignored, but an empty piece before it
// fails. "MIDI/IN/USB/MIDI" finds port "USB" and then fails on "MIDI" as the channel piece.
INSTANTIATE_TEST_SUITE_P(
    Paths, MidiResolveTest,
    ::testing::Values(
        // Good paths.
        ResolveCase{"MIDI/IN/Port A", true, true, "Port A", 0, -1},
        ResolveCase{"MIDI/IN/Port A/", true, true, "Port A", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH16", true, true, "Port A", 16, -1},
        ResolveCase{"MIDI/IN/Port A/CH2/", true, true, "Port A", 2, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC7", true, true, "Port A", 1, 7},
        ResolveCase{"MIDI/IN/Port A/CH1/CC0", true, true, "Port A", 1, 0},
        ResolveCase{"MIDI/IN/Port A/CH16/CC127", true, true, "Port A", 16, 127},
        ResolveCase{"MIDI/IN/Port A/CH1/CC7/", true, true, "Port A", 1, 7},
        ResolveCase{"MIDI/IN/Port A/CH1/CC7/anything//else", true, true, "Port A", 1, 7},
        ResolveCase{"MIDI/IN/Port A/CH01/CC007", true, true, "Port A", 1, 7},
        ResolveCase{"MIDI/IN/Port A/CH0000000000000000000016/CC00000000000000000000127", true, true, "Port A", 16, 127},
        ResolveCase{"MIDI/OUT/Out 1/CH3/CC64", true, false, "Out 1", 3, 64},
        ResolveCase{"MIDI/OUT/Port A/CH1/CC1", true, false, "Port A", 1, 1},
        ResolveCase{"MIDI/IN/\xC3\x9C-Port/CH1/CC7", true, true, "\xC3\x9C-Port", 1, 7},
        ResolveCase{"MIDI/IN/USB", true, true, "USB", 0, -1},
        // The shape is wrong.
        ResolveCase{"", false, false, "", 0, -1}, ResolveCase{"/", false, false, "", 0, -1},
        ResolveCase{"MIDI", false, false, "", 0, -1}, ResolveCase{"MIDI/", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN", false, false, "", 0, -1}, ResolveCase{"MIDI/IN/", false, false, "", 0, -1},
        ResolveCase{"midi/IN/Port A", false, false, "", 0, -1}, ResolveCase{"MIDI/in/Port A", false, false, "", 0, -1},
        ResolveCase{"Midi/IN/Port A/CH1/CC7", false, false, "", 0, -1},
        ResolveCase{"/MIDI/IN/Port A", false, false, "", 0, -1},
        ResolveCase{"MIDI//IN/Port A", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN//Port A", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A//CH1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1//CC7", false, false, "", 0, -1},
        ResolveCase{"MIDI/INPUT/Port A", false, false, "", 0, -1},
        // No such port in that direction.
        ResolveCase{"MIDI/IN/Port B", false, false, "", 0, -1}, ResolveCase{"MIDI/IN/port a", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A ", false, false, "", 0, -1}, ResolveCase{"MIDI/IN/Out 1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/U-Port/CH1/CC7", false, false, "", 0, -1},
        // A port name holding "/" is split, so it never resolves as that port.
        ResolveCase{"MIDI/IN/USB/MIDI", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/USB/MIDI/CH1/CC7", false, false, "", 0, -1},
        // Channel pieces.
        ResolveCase{"MIDI/IN/Port A/CH0", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH17", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/ch1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH-1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH+1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH 1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1 ", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1x", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH0x1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH4294967297", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CC1/CH1", false, false, "", 0, -1},
        // Controller pieces.
        ResolveCase{"MIDI/IN/Port A/CH1/CC128", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC-1", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC+7", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC7a", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/cc7", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC4294967303", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC99999999999999999999999999999999", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC7\0"sv, false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC\xEF\xBC\x91\xEF\xBC\x92", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC\xD9\xA3", false, false, "", 0, -1},
        ResolveCase{"MIDI/IN/Port A/CH1/CC\xFF", false, false, "", 0, -1}));

// Both functions classify the text without a MidiSystem object, so no port is looked up. A missing
// port, channel 99 or a path that ends after the direction still counts as an input path, although
// resolve would reject each of them. In "MIDI//OUT" the second piece is empty, so it is no output
// path.
TEST(MidiPathKind, IsInputPathAndIsOutputPathLookAtTheFirstTwoPiecesOnly)
{
    EXPECT_TRUE(MidiSystem::isInputPath("MIDI/IN/No Such Port/CH99"));
    EXPECT_TRUE(MidiSystem::isInputPath("MIDI/IN"));
    EXPECT_FALSE(MidiSystem::isInputPath("MIDI/OUT/P"));
    EXPECT_FALSE(MidiSystem::isInputPath("midi/IN/P"));
    EXPECT_FALSE(MidiSystem::isInputPath("loop name"));
    EXPECT_FALSE(MidiSystem::isInputPath(""));
    EXPECT_TRUE(MidiSystem::isOutputPath("MIDI/OUT/P/CH1/CC7"));
    EXPECT_FALSE(MidiSystem::isOutputPath("MIDI/IN/P"));
    EXPECT_FALSE(MidiSystem::isOutputPath("MIDI//OUT"));
}

TEST(MidiPathFormat, PathOfNamesDeviceChannelAndControllerAndIsEmptyWithoutController)
{
    MidiTestSystem midi({"P"}, {"Synth"});
    const ControllerAddress input{midi.input(0), 3, 1, 64};
    // Controller 0 and channel 16 are both valid and must be written out; a zero controller is not
    // the same as having none.
    const ControllerAddress output{midi.output(0), 16, 1, 0};
    const ControllerAddress channelOnly{midi.input(0), 3, 0, -1};

    EXPECT_EQ(pathOf(input), "MIDI/IN/P/CH3/CC64");
    EXPECT_EQ(pathOf(output), "MIDI/OUT/Synth/CH16/CC0");
    EXPECT_EQ(pathOf(channelOnly), "");
    EXPECT_EQ(pathOf(ControllerAddress{}), "");

    ControllerAddress back;
    // Checks the round trip: the path is turned back into an address and has to yield the very
    // same device object and the same text.
    ASSERT_TRUE(midi.system().resolve(pathOf(input), back));
    EXPECT_EQ(back.device, input.device);
    EXPECT_EQ(pathOf(back), pathOf(input)) << "a formatted path resolves to the same address";
}

// The return value is the length without the terminator, and 0 means that nothing was written but
// an empty string. The expected path has 18 characters, so a size of 19 fits exactly and 18 fails.
TEST(MidiPathFormat, FormatPathWritesPathOfIntoABufferWhenItFits)
{
    MidiTestSystem midi({"P"}, {});
    const ControllerAddress address{midi.input(0), 3, 1, 64};
    const std::string expected = "MIDI/IN/P/CH3/CC64";
    char buffer[64];

    EXPECT_EQ(formatPath(address, buffer, sizeof buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(formatPath(address, buffer, expected.size() + 1), expected.size()) << "exact fit with terminator";
    EXPECT_EQ(formatPath(address, buffer, expected.size()), 0u) << "no room for the terminator";
    // The buffer still held the full path from the call before, so this shows that a failing call
    // empties it and leaves no stale or cut-off path.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(formatPath(ControllerAddress{midi.input(0), 3, 0, -1}, buffer, sizeof buffer), 0u);

    const AllocationScope scope;
    formatPath(address, buffer, sizeof buffer);
    EXPECT_EQ(scope.count(), 0u) << "formatPath allocated";
}

// Claims are not counted: CC7 is claimed twice and released once, after which it is free, while
// the claim on CC8 stays.
TEST(MidiClaims, AreExactAndOneReleaseRemovesEveryEqualClaimWithoutAllocatingToTest)
{
    MidiTestSystem midi({"P"}, {});
    MidiSystem& system = midi.system();
    system.claim("MIDI/IN/P/CH1/CC7");
    system.claim("MIDI/IN/P/CH1/CC7");
    system.claim("MIDI/IN/P/CH1/CC8");

    // The three results are stored first and checked later, so the scope covers the lookups alone.
    // The CC7 path has 17 characters, more than the 15 libstdc++ keeps inside a std::string, so
    // with that library a temporary string would show up in the count.
    const AllocationScope scope;
    const bool claimed = system.isClaimed("MIDI/IN/P/CH1/CC7");
    const bool otherCase = system.isClaimed("midi/in/p/ch1/cc7");
    // The beginning of two claimed paths, but not itself claimed; only the full text may match.
    const bool prefix = system.isClaimed("MIDI/IN/P/CH1/CC");
    EXPECT_EQ(scope.count(), 0u) << "isClaimed allocated";
    EXPECT_TRUE(claimed);
    EXPECT_FALSE(otherCase) << "claims compare case-sensitively";
    EXPECT_FALSE(prefix);

    system.release("MIDI/IN/P/CH1/CC7");
    EXPECT_FALSE(system.isClaimed("MIDI/IN/P/CH1/CC7")) << "one release removes every equal claim";
    EXPECT_TRUE(system.isClaimed("MIDI/IN/P/CH1/CC8"));
}

} // namespace
} // namespace rondel::test
