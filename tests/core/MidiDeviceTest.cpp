// MIDI devices: enumeration and the device-added listeners, the device lists and their range
// errors, reference-counted opening and closing, and the input callback's time stamps.

#include "MidiTestSystem.h"

#include "midi/MidiShortMessage.h"

#include <gtest/gtest.h>

#include <chrono>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rondel::test {
namespace {

using Fault = platform::InProcessMidiService::Fault;
using Direction = platform::InProcessMidiService::Direction;

// Each callback appends one line to the same vector, so when several listeners share a log, a
// single comparison checks which devices were told and in what order.
struct DeviceLog {
    std::vector<std::string> seen;
    void onPresence(const std::shared_ptr<MidiDevice>& device)
    {
        // The flag is read during the call, so the device must already show its new state when its
        // listeners run; otherwise a vanished port would be logged as "back".
        seen.push_back(std::string(device->present() ? "back " : "gone ") + device->path());
    }
    void onInput(const std::shared_ptr<MidiDevice>& device)
    {
        seen.push_back("in " + std::to_string(device->index()) + " " + device->path());
    }
    void onOutput(const std::shared_ptr<MidiDevice>& device)
    {
        seen.push_back("out " + std::to_string(device->index()) + " " + device->path());
    }
};

// Turns the outcome of a call into text. A call that does not throw yields a sentence no test
// expects, so the mismatch explains itself; an exception of another type passes through and fails
// the test.
std::string rangeErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::out_of_range& error) {
        return error.what();
    }
    return "no std::out_of_range";
}

TEST(MidiSystemEnumerate, CreatesEveryPortInOrderAndTellsTheListenersOnce)
{
    auto service = std::make_shared<platform::InProcessMidiService>();
    service->addInput("Keys");
    service->addInput("Pads");
    service->addOutput("Synth");
    // The clock stands still because nothing here depends on time. The time base is declared
    // before the system that is given it, so it is destroyed after it.
    TimeBase timeBase([] { return platform::TimePoint{}; });
    MidiSystem system(service, timeBase);
    DeviceLog first;
    DeviceLog second;
    system.addInputListener(DeviceListener::of<&DeviceLog::onInput>(&first));
    // The second log listens to inputs only, so its shorter expected list also proves that outputs
    // are not announced to input listeners.
    system.addInputListener(DeviceListener::of<&DeviceLog::onInput>(&second));
    system.addOutputListener(DeviceListener::of<&DeviceLog::onOutput>(&first));

    system.enumerate();
    // The repeated call must find the existing devices: a duplicate would show up as an extra log
    // line or as a count above 2 inputs and 1 output.
    system.enumerate();

    const std::vector<std::string> expected{"in 0 MIDI/IN/Keys", "in 1 MIDI/IN/Pads", "out 0 MIDI/OUT/Synth"};
    EXPECT_EQ(first.seen, expected) << "each device is announced once, inputs then outputs, in port order";
    EXPECT_EQ(second.seen, (std::vector<std::string>{"in 0 MIDI/IN/Keys", "in 1 MIDI/IN/Pads"}));
    ASSERT_EQ(system.inputCount(), 2u);
    ASSERT_EQ(system.outputCount(), 1u);
    EXPECT_EQ(system.input(1)->name(), "Pads");
    EXPECT_EQ(system.output(0)->path(), "MIDI/OUT/Synth");
}

TEST(MidiSystemEnumerate, WithoutPortsCreatesNothingAndIndexesRaiseTheTranslatedMessages)
{
    MidiTestSystem midi({}, {});
    DeviceLog log;
    midi.system().addInputListener(DeviceListener::of<&DeviceLog::onInput>(&log));
    midi.system().enumerate();

    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(midi.system().inputCount(), 0u);
    // With a count of 0, index 0 is already out of range, and each direction has its own message
    // text.
    EXPECT_EQ(rangeErrorOf([&] { midi.system().input(0); }), "Invalid input device id");
    EXPECT_EQ(rangeErrorOf([&] { midi.system().output(0); }), "Invalid output device id");
}

TEST(MidiSystemEnumerate, SkipsAPortWhoseNameCannotBeReadAndKeepsIndexesAsListPositions)
{
    auto service = std::make_shared<platform::InProcessMidiService>();
    service->addInput("Keys");
    service->addInput("Broken");
    service->addInput("Pads");
    // The fault is set by port number, here the middle port, and before enumerate, which is when
    // the name is needed.
    service->setFault(Direction::Input, 1, Fault::Name);
    TimeBase timeBase([] { return platform::TimePoint{}; });
    MidiSystem system(service, timeBase);

    system.enumerate();

    ASSERT_EQ(system.inputCount(), 2u) << "the unreadable port is left out";
    const std::shared_ptr<MidiInputDevice> pads = system.input(1);
    EXPECT_EQ(pads->name(), "Pads");
    // Index and port number part ways here: Keys is port 0 and index 0, Broken is port 1 and gets
    // no index, Pads is port 2 and index 1. Opening by list index would reach port 1, which the
    // checks below rule out.
    EXPECT_EQ(pads->index(), 1u);
    EXPECT_EQ(pads->port(), 2u);
    ASSERT_TRUE(pads->open());
    EXPECT_TRUE(service->isInputOpen(2)) << "opening the device opens its own platform port";
    EXPECT_FALSE(service->isInputOpen(1));
    pads->close();
}

// The notice is a plain function with a context pointer, so the count lives in a global. A test
// must reset it before registering the callback.
int g_portNotices = 0;
void countPortNotice(void*)
{
    ++g_portNotices;
}

TEST(MidiSystemRefresh, PortsThatComeAndGoKeepTheirDevicesAndBindingsAndWorkAgainOnTheirReturn)
{
    MidiTestSystem midi({"Keys"}, {"Synth"});
    DeviceLog log;
    MidiSystem& system = midi.system();
    // Keys and Synth already have their devices at this point, so these listeners hear only of
    // later changes and the first logged line is for Pads.
    system.addInputListener(DeviceListener::of<&DeviceLog::onInput>(&log));
    system.addOutputListener(DeviceListener::of<&DeviceLog::onOutput>(&log));
    system.addPresenceListener(DeviceListener::of<&DeviceLog::onPresence>(&log));
    g_portNotices = 0;
    midi.service().setPortsChangedNotice(countPortNotice, nullptr);

    ControllerAddress bound;
    ASSERT_TRUE(system.resolve("MIDI/IN/Keys/CH1/CC7", bound));
    ControllerRecorder recorder;
    ASSERT_TRUE(bound.device->open());
    // The listener is attached to the device object that resolve returned. It is attached only
    // once, so the later delivery shows that this same object came back to life.
    bound.device->channel(1).addListener(7, recorder.listener());
    ASSERT_TRUE(midi.output(0)->open());

    // A port that appears while the program runs gets a device at the end of its list.
    midi.service().addInput("Pads");
    EXPECT_EQ(g_portNotices, 1) << "adding a port gave no notice";
    // The counting callback does nothing but count, so the test has to call refresh itself before
    // the device lists can follow the ports.
    system.refresh();
    EXPECT_EQ(log.seen, std::vector<std::string>{"in 1 MIDI/IN/Pads"});
    ASSERT_EQ(system.inputCount(), 2U);
    EXPECT_TRUE(system.input(1)->present());

    // Gone: still listed, still resolved, still open, shown absent; nothing reaches the binding.
    log.seen.clear();
    midi.service().setFault(Direction::Input, 0, Fault::Vanished);
    midi.service().setFault(Direction::Output, 0, Fault::Vanished);
    // The count has run on from the added port: 1 for Pads, then one for each of the two vanished
    // ports, makes 3.
    EXPECT_EQ(g_portNotices, 3);
    system.refresh();
    EXPECT_EQ(log.seen, (std::vector<std::string>{"gone MIDI/IN/Keys", "gone MIDI/OUT/Synth"}));
    EXPECT_FALSE(midi.input(0)->present());
    EXPECT_FALSE(midi.output(0)->present());
    ControllerAddress again;
    EXPECT_TRUE(system.resolve("MIDI/IN/Keys/CH1/CC7", again)) << "a binding to an absent port no longer resolves";
    // Identity matters, not just the path: the listener sits on the old object, so a replacement
    // device would resolve correctly and yet leave the binding deaf.
    EXPECT_EQ(again.device, bound.device) << "the absent port got a new device";
    EXPECT_EQ(midi.input(0)->openCount(), 1U);
    // The word is read from its low byte: B0 is a control change on channel 1, 07 the controller,
    // 40 the value. The refused message must also not be kept and delivered later, which the count
    // of 1 below confirms.
    EXPECT_FALSE(midi.service().inject(0, 0x4007B0u, std::chrono::milliseconds(1)));

    // Back under its name: the same device, the binding hears it, the output sends again.
    log.seen.clear();
    // The final false lifts the fault, so the port is there again under the same number and name.
    midi.service().setFault(Direction::Input, 0, Fault::Vanished, false);
    midi.service().setFault(Direction::Output, 0, Fault::Vanished, false);
    system.refresh();
    EXPECT_EQ(log.seen, (std::vector<std::string>{"back MIDI/IN/Keys", "back MIDI/OUT/Synth"}));
    EXPECT_TRUE(midi.input(0)->present());
    // The value is now 0x41 instead of 0x40, so the recorded call can be told apart from the
    // message refused while the port was absent.
    EXPECT_TRUE(midi.service().inject(0, 0x4107B0u, std::chrono::milliseconds(2)));
    ASSERT_EQ(recorder.count(), 1U) << "the returned port's controller does not reach its binding";
    EXPECT_EQ(recorder.calls()[0].value, 0x41);
    // No second open comes before this send: the open made before the port vanished must be enough
    // for the device to work again after refresh.
    EXPECT_TRUE(midi.output(0)->send(0x4207B0u)) << "the returned output does not send";

    // Nothing changed: a refresh tells nobody.
    log.seen.clear();
    system.refresh();
    EXPECT_TRUE(log.seen.empty());

    midi.service().setPortsChangedNotice(nullptr, nullptr);
    // The recorder is declared after the system and so is destroyed first; its listener is taken
    // off while both still exist.
    bound.device->channel(1).removeListener(7, recorder.listener());
    bound.device->close();
    midi.output(0)->close();
}

TEST(MidiSystemDevices, ClearDevicesEmptiesBothLists)
{
    MidiTestSystem midi({"Keys"}, {"Synth"});
    // This shared pointer is a second hold beside the list's, so clearing the list does not
    // destroy the device.
    const std::shared_ptr<MidiInputDevice> kept = midi.input(0);

    midi.system().clearDevices();

    EXPECT_EQ(midi.system().inputCount(), 0u);
    EXPECT_EQ(midi.system().outputCount(), 0u);
    EXPECT_EQ(kept->name(), "Keys") << "a device somebody holds outlives the lists";
}

// Every test gets a new system with one input and one output, both at port 0, so the platform call
// counts start afresh each time.
class MidiDeviceOpenTest : public ::testing::Test {
  protected:
    MidiTestSystem m_midi{{"Keys"}, {"Synth"}};
};

TEST_F(MidiDeviceOpenTest, TwoUsersOfAnInputShareOnePlatformOpenAndTheLastCloseStopsAndClosesIt)
{
    const std::shared_ptr<MidiInputDevice> keys = m_midi.input(0);

    ASSERT_TRUE(keys->open());
    ASSERT_TRUE(keys->open());
    // The counts are copied, so they have to be fetched again after each step that should change
    // them.
    auto calls = m_midi.inputCalls(0);
    EXPECT_EQ(calls.open, 1u);
    EXPECT_EQ(calls.start, 1u);
    EXPECT_EQ(keys->openCount(), 2u);

    EXPECT_TRUE(keys->close());
    calls = m_midi.inputCalls(0);
    EXPECT_EQ(calls.stop, 0u) << "the first close keeps the port open for the other user";
    EXPECT_TRUE(m_midi.service().isInputStarted(0));

    EXPECT_TRUE(keys->close());
    calls = m_midi.inputCalls(0);
    EXPECT_EQ(calls.stop, 1u);
    EXPECT_EQ(calls.close, 1u);
    EXPECT_EQ(keys->handle(), 0u);

    // The surplus close must neither take the count below zero nor reach the platform, whose close
    // count stays at 1.
    EXPECT_FALSE(keys->close()) << "a close without an open is refused";
    EXPECT_EQ(keys->openCount(), 0u);
    EXPECT_EQ(m_midi.inputCalls(0).close, 1u);
}

TEST_F(MidiDeviceOpenTest, TwoUsersOfAnOutputShareOnePlatformOpen)
{
    const std::shared_ptr<MidiOutputDevice> synth = m_midi.output(0);

    ASSERT_TRUE(synth->open());
    ASSERT_TRUE(synth->open());
    EXPECT_EQ(m_midi.outputCalls(0).open, 1u);
    EXPECT_TRUE(synth->close());
    EXPECT_TRUE(m_midi.service().isOutputOpen(0));
    EXPECT_TRUE(synth->close());
    EXPECT_FALSE(m_midi.service().isOutputOpen(0));
    EXPECT_EQ(m_midi.outputCalls(0).close, 1u);
    EXPECT_FALSE(synth->close());
    EXPECT_FALSE(synth->send(midi::make(midi::TimingClock))) << "a closed output sends nothing";
}

TEST_F(MidiDeviceOpenTest, APortThePlatformRefusesIsLeftClosedAndUncounted)
{
    m_midi.service().setFault(Direction::Input, 0, Fault::Open);
    m_midi.service().setFault(Direction::Output, 0, Fault::Open);

    EXPECT_FALSE(m_midi.input(0)->open());
    EXPECT_FALSE(m_midi.output(0)->open());
    // A refused open leaves nothing to balance: the count stays 0, so a close after it is refused
    // as well. This differs from a failed start, tested next.
    EXPECT_EQ(m_midi.input(0)->openCount(), 0u);
    EXPECT_EQ(m_midi.output(0)->openCount(), 0u);
    EXPECT_FALSE(m_midi.input(0)->close());
}

TEST_F(MidiDeviceOpenTest, AnInputThatDoesNotStartFailsButStaysOpenAndCounted)
{
    m_midi.service().setFault(Direction::Input, 0, Fault::Start);
    const std::shared_ptr<MidiInputDevice> keys = m_midi.input(0);

    EXPECT_FALSE(keys->open());
    // The port did open and only the start failed, so false from open does not mean that nothing
    // is held. The caller still owes one close, which then releases the port.
    EXPECT_EQ(keys->openCount(), 1u);
    EXPECT_TRUE(m_midi.service().isInputOpen(0));
    EXPECT_TRUE(keys->close());
    EXPECT_FALSE(m_midi.service().isInputOpen(0));
}

TEST_F(MidiDeviceOpenTest, DestroyingADeviceOpenTwiceStopsAndClosesItsPortOnce)
{
    {
        // The inner block ends this hold. Clearing the lists drops the other one, so the input
        // device is destroyed at the closing brace, while the output, held by nobody here, goes
        // during clearDevices.
        const std::shared_ptr<MidiInputDevice> keys = m_midi.input(0);
        ASSERT_TRUE(keys->open());
        ASSERT_TRUE(keys->open());
        ASSERT_TRUE(m_midi.output(0)->open());
        ASSERT_TRUE(m_midi.output(0)->open());
        m_midi.system().clearDevices();
    }
    const auto calls = m_midi.inputCalls(0);
    // Two opens were never balanced, yet destruction makes one stop and one close, matching the
    // single platform open rather than the count.
    EXPECT_EQ(calls.stop, 1u);
    EXPECT_EQ(calls.close, 1u);
    EXPECT_FALSE(m_midi.service().isInputOpen(0));
    EXPECT_EQ(m_midi.outputCalls(0).close, 1u);
}

TEST_F(MidiDeviceOpenTest, AnOutputSendsTheWordToItsPort)
{
    const std::shared_ptr<MidiOutputDevice> synth = m_midi.output(0);
    ASSERT_TRUE(synth->open());

    EXPECT_TRUE(synth->send(midi::controlChange(2, 7, 100)));
    m_midi.service().setFault(Direction::Output, 0, Fault::Send);
    EXPECT_FALSE(synth->send(midi::make(midi::Stop))) << "a refused send is reported";

    // Channel 2 gives status B1, controller 7 gives 07 and value 100 gives 64, packed from the low
    // byte up as 0x6407B1. The refused Stop is absent from the list.
    EXPECT_EQ(m_midi.service().sentWords(0), std::vector<std::uint32_t>{0x6407B1u});
    synth->close();
}

TEST_F(MidiDeviceOpenTest, MessageTimeIsTheOpenTimePlusTheStampInSeconds)
{
    ControllerRecorder recorder;
    const std::shared_ptr<MidiInputDevice> keys = m_midi.input(0);
    keys->channel(1).addListener(7, recorder.listener());
    // The clock is set before open because the device takes its open time then; later stamps are
    // counted from that moment.
    m_midi.setMilliseconds(10000);
    ASSERT_TRUE(keys->open());
    EXPECT_DOUBLE_EQ(keys->openTime(), 10.0);

    m_midi.service().inject(0, midi::controlChange(1, 7, 1), std::chrono::milliseconds(1500));
    // 0x100000000 ms is 2^32, one more than 32 bits can hold. It equals 4294967.296 s, and a
    // wrapped stamp would give 10.0 instead.
    m_midi.service().inject(0, midi::controlChange(1, 7, 2), std::chrono::milliseconds(0x100000000ll));
    m_midi.service().inject(0, midi::controlChange(1, 7, 4), std::chrono::microseconds(1500001));
    m_midi.setMilliseconds(20000);
    // The clock is moved first so that the restart puts zero at 20 s. The device remains open and
    // its port's stamps still count from 10 s.
    m_midi.timeBase().restart();
    m_midi.service().inject(0, midi::controlChange(1, 7, 3), std::chrono::milliseconds(2000));

    const std::vector<ControllerCall> calls = recorder.calls();
    // Calls are kept in the order of injection, not of time: the third has an earlier stamp than
    // the second.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_DOUBLE_EQ(calls[0].time, 11.5);
    EXPECT_DOUBLE_EQ(calls[1].time, 10.0 + 4294967.296) << "a stamp beyond 2^32 ms must not wrap";
    EXPECT_DOUBLE_EQ(calls[2].time, 11.500001) << "the stamp's microseconds were lost";
    // The message reached the port 12 s into the clock's run; the time base's zero now lies at 20 s
    // (a restart, or a transport the rows follow), so it came 8 s before zero, as the rows count.
    EXPECT_DOUBLE_EQ(calls[3].time, -8.0) << "a message is placed at the time base's present zero";
    keys->channel(1).removeListener(7, recorder.listener());
    keys->close();
}

// A listener that drops the last hold on its own device, so the device goes away on the input
// callback thread, where its port cannot be stopped.
struct LastHolder {
    std::shared_ptr<MidiInputDevice> device;
    void onValue(const std::shared_ptr<MidiDevice>&, int, int, int, double) { device.reset(); }
};

TEST_F(MidiDeviceOpenTest, ADeviceReleasedOnItsCallbackThreadHasItsPortClosedByTheSystem)
{
    LastHolder holder{m_midi.input(0)};
    ASSERT_TRUE(holder.device->open());
    holder.device->channel(1).addListener(7, ControllerListener::of<&LastHolder::onValue>(&holder));
    // The list lets go of the device, which leaves the holder with the last reference before the
    // message arrives.
    m_midi.system().clearDevices();

    m_midi.service().inject(0, midi::controlChange(1, 7, 1), std::chrono::nanoseconds::zero());
    ASSERT_EQ(holder.device, nullptr);
    // The device is already gone, but its port still accepts a message, so input arriving in this
    // gap must be handled without a device.
    EXPECT_TRUE(m_midi.service().inject(0, midi::controlChange(1, 7, 2), std::chrono::nanoseconds::zero()))
        << "the port is still open until the system closes it";
    EXPECT_EQ(m_midi.inputCalls(0).close, 0u);

    // The lists are already empty, so what this call has to do is stop and close the port that the
    // destroyed device left open.
    m_midi.system().clearDevices();
    EXPECT_EQ(m_midi.inputCalls(0).stop, 1u);
    EXPECT_EQ(m_midi.inputCalls(0).close, 1u);
    EXPECT_FALSE(m_midi.service().isInputOpen(0));
}

TEST(MidiDeviceChannels, AreNumberedOneToSixteenAndRefuseOthers)
{
    MidiTestSystem midi({"Keys"}, {});
    const std::shared_ptr<MidiInputDevice> keys = midi.input(0);
    EXPECT_EQ(keys->channel(1).number(), 1);
    EXPECT_EQ(keys->channel(16).number(), 16);
    // Both ends of the range are tested with their outer neighbours. Channels count from 1, so 0
    // is refused and not taken as the first channel.
    EXPECT_THROW(keys->channel(0), std::out_of_range);
    EXPECT_THROW(keys->channel(17), std::out_of_range);
}

} // namespace
} // namespace rondel::test
