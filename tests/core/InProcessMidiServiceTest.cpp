// The in-process MIDI service that the other tests stand on: its injected failures, its capture
// of what was sent, and its delivery rules (only while started, never after closeInput returns).

#include "tests/support/InProcessMidiService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace rondel::platform {
using namespace std::chrono_literals;

namespace {

using Direction = InProcessMidiService::Direction;
using Fault = InProcessMidiService::Fault;

// The input callback is a plain function, so what it receives goes to one recorder per test.
struct Received {
    // Handle of the open input that delivered. openInput sets it, and it lets a test tie a
    // delivery to its own open.
    MidiHandle handle;
    std::uint32_t word;
    std::chrono::nanoseconds stamp;
    std::thread::id thread;
};

std::mutex g_receivedLock;
std::vector<Received> g_received;

// Runs on the delivering thread, which for posted messages is not the test's, so it notes the
// thread id and takes the same lock as received().
void record(MidiHandle handle, std::uint32_t word, std::chrono::nanoseconds stamp)
{
    const std::lock_guard lock(g_receivedLock);
    g_received.push_back({handle, word, stamp, std::this_thread::get_id()});
}

// Returns a copy made under the lock, so a test can index the result while a late delivery still
// appends to the global list.
std::vector<Received> received()
{
    const std::lock_guard lock(g_receivedLock);
    return g_received;
}

class InProcessMidiServiceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The recorder is global and outlives each fixture, so whatever an earlier test received
        // is dropped here. The two ports become index 0 of their direction, the index the tests
        // use.
        const std::lock_guard lock(g_receivedLock);
        g_received.clear();
        m_service.addInput("Keys");
        m_service.addOutput("Synth");
    }

    InProcessMidiService m_service;
};

struct FaultCase {
    const char* what;
    Direction direction;
    Fault fault;
};

TEST_F(InProcessMidiServiceTest, EachInjectedFaultFailsItsOperationOnlyWhileSet)
{
    const std::vector<FaultCase> cases = {
        {"input name", Direction::Input, Fault::Name},   {"input open", Direction::Input, Fault::Open},
        {"input start", Direction::Input, Fault::Start}, {"input vanished", Direction::Input, Fault::Vanished},
        {"output name", Direction::Output, Fault::Name}, {"output open", Direction::Output, Fault::Open},
        {"output send", Direction::Output, Fault::Send}, {"output vanished", Direction::Output, Fault::Vanished},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // works: runs the whole road of the port and says whether every step succeeded.
        const auto works = [&] {
            // The && chains stop at the first refused step. If the name step already fails,
            // openInput or openOutput is never reached and handle keeps its 0, which the close
            // below takes as "nothing to close".
            std::string name;
            MidiHandle handle = 0;
            if (c.direction == Direction::Input) {
                const bool ok = m_service.inputName(0, name) && m_service.openInput(0, record, handle) &&
                                m_service.startInput(handle) && m_service.inject(0, 0x4007B0, 1ms);
                // Closes after a failed later step as well. Otherwise a start or send fault would
                // leave the port open and the next run of works would meet an open port.
                if (handle != 0) {
                    m_service.closeInput(handle);
                }
                return ok;
            }
            const bool ok = m_service.outputName(0, name) && m_service.openOutput(0, handle) &&
                            m_service.sendShort(handle, 0x4007B0);
            if (handle != 0) {
                m_service.closeOutput(handle);
            }
            return ok;
        };
        // Three runs per case: the first shows that the port works without the fault, the second
        // that this one fault is enough to fail it, the third that clearing it leaves nothing
        // behind.
        EXPECT_TRUE(works()) << "the port fails before any fault is set";
        m_service.setFault(c.direction, 0, c.fault);
        EXPECT_FALSE(works()) << "the fault did not make the port fail";
        m_service.setFault(c.direction, 0, c.fault, false);
        EXPECT_TRUE(works()) << "the port still fails after the fault was cleared";
    }
}

TEST_F(InProcessMidiServiceTest, CapturesAcceptedSendsInOrderAndCountsEveryCall)
{
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service.openOutput(0, handle));
    EXPECT_FALSE(m_service.openOutput(0, handle)) << "an open port opened twice";
    EXPECT_TRUE(m_service.sendShort(handle, 0x4007B0));
    // The low byte of a word is the status: 0x4007B0 is status B0 with data bytes 07 and 40, while
    // 0xF0 would begin a message of open length, which one word cannot hold.
    EXPECT_FALSE(m_service.sendShort(handle, 0xF0)) << "SysEx start accepted as a short message";
    EXPECT_TRUE(m_service.sendShort(handle, 0xF8));
    ASSERT_TRUE(m_service.closeOutput(handle));
    EXPECT_FALSE(m_service.sendShort(handle, 0xFA)) << "a send on a closed port was accepted";

    MidiHandle reopened = 0;
    ASSERT_TRUE(m_service.openOutput(0, reopened));
    EXPECT_NE(reopened, handle);
    EXPECT_FALSE(m_service.sendShort(handle, 0xFC)) << "the old handle reached the reopened port";

    const auto sent = m_service.sent(0);
    // Must stop the test on a mismatch, because sent[0] and sent[1] are indexed next. The refused
    // 0xF0 and the two sends on the closed handle must be absent.
    ASSERT_EQ(m_service.sentWords(0), (std::vector<std::uint32_t>{0x4007B0, 0xF8}));
    // Equal times are allowed, since two sends can fall on one reading of the clock.
    EXPECT_LE(sent[0].time, sent[1].time);
    const auto calls = m_service.calls(Direction::Output, 0);
    // Three opens: the first, the refused second and the reopening. Three sends: 0x4007B0, 0xF0
    // and 0xF8; those of 0xFA and 0xFC used a handle that was no longer open.
    EXPECT_EQ(calls.open, 3u);
    EXPECT_EQ(calls.send, 3u) << "sends on an open handle, accepted or not, are counted; others not";
    EXPECT_EQ(calls.close, 1u);
}

TEST_F(InProcessMidiServiceTest, DeliversOnlyBetweenStartAndStop)
{
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service.openInput(0, record, handle));
    // The three injected words differ in their last data byte (01, 02, 03), so the one recorded
    // word shows which of them came through.
    EXPECT_FALSE(m_service.inject(0, 0x0107B0, 5ms)) << "delivered before start";
    ASSERT_TRUE(m_service.startInput(handle));
    EXPECT_TRUE(m_service.inject(0, 0x0207B0, 10ms));
    ASSERT_TRUE(m_service.stopInput(handle));
    EXPECT_FALSE(m_service.inject(0, 0x0307B0, 15ms)) << "delivered after stop";

    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].handle, handle);
    EXPECT_EQ(got[0].word, 0x0207B0u);
    EXPECT_EQ(got[0].stamp, 10ms);
    const auto calls = m_service.calls(Direction::Input, 0);
    EXPECT_EQ(calls.start, 1u);
    EXPECT_EQ(calls.stop, 1u);
}

TEST_F(InProcessMidiServiceTest, PostedMessagesArriveOnTheServiceThread)
{
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service.openInput(0, record, handle));
    ASSERT_TRUE(m_service.startInput(handle));
    m_service.post(0, 0x4007B0, 3ms);
    m_service.post(0, 0xF8, 4ms);
    // post only hands the message over, so without this wait the list could be read before the
    // deliveries have happened.
    m_service.waitForPosted();

    const auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].word, 0x4007B0u);
    EXPECT_EQ(got[1].word, 0xF8u);
    EXPECT_NE(got[0].thread, std::this_thread::get_id()) << "a posted message was delivered on the poster";
}

// A callback that holds its delivery until the test lets it go.
std::atomic<bool> g_inCallback{false};
// Atomic, as are all flags shared here between the delivering thread and the test.
std::atomic<bool> g_release{false};

void holdUntilReleased(MidiHandle, std::uint32_t, std::chrono::nanoseconds)
{
    g_inCallback.store(true);
    while (!g_release.load()) {
        std::this_thread::yield();
    }
    // Cleared as the last act of the callback, so a closeInput that returns too early leaves it
    // visibly true.
    g_inCallback.store(false);
}

TEST_F(InProcessMidiServiceTest, CloseInputReturnsOnlyAfterADeliveryOnAnotherThreadEnded)
{
    // Reset before the input starts: a true left from a previous run would let the callback
    // through without holding.
    g_release.store(false);
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service.openInput(0, holdUntilReleased, handle));
    ASSERT_TRUE(m_service.startInput(handle));
    std::thread midi([this] { m_service.inject(0, 0x4007B0, 0ms); });
    // Closing before the callback has been entered would prove nothing, so the test waits until
    // the delivery is under way.
    while (!g_inCallback.load()) {
        std::this_thread::yield();
    }
    // closeInput is expected to block, so it gets a thread of its own. std::launch::async forces
    // that; a deferred call would not run until get().
    auto closed = std::async(std::launch::async, [this, handle] { return m_service.closeInput(handle); });
    // A slow machine cannot fail this check by itself: a closeInput that has not even begun also
    // gives a timeout.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "closeInput returned while the callback was still running";
    // Has to come before closed.get() and midi.join(), which would otherwise both wait for a
    // callback that nobody releases.
    g_release.store(true);
    EXPECT_TRUE(closed.get());
    EXPECT_FALSE(g_inCallback.load()) << "the callback was still running after closeInput returned";
    midi.join();
    EXPECT_FALSE(m_service.inject(0, 0x4007B0, 0ms)) << "delivered after close";
}

} // namespace
} // namespace rondel::platform
