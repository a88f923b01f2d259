// The sender thread of a MIDI service that sends on a thread of its own (ALSA): every port's
// messages leave by their times whoever handed them over, late rather than never, a port that
// cannot take a message holds back no other port, and what a closed port loses is counted. The
// passes run on chosen times with a recording send; the wake-up and the thread itself on the
// steady clock.

#include "platform/TimelineSender.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rondel::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t ms(double milliseconds)
{
    return static_cast<std::int64_t>(milliseconds * 1.0e6);
}

constexpr std::uint32_t controlChange(int controller, int value)
{
    return 0xB0U | (static_cast<std::uint32_t>(controller) << 8) | (static_cast<std::uint32_t>(value) << 16);
}

struct Sent {
    std::size_t port;
    std::uint32_t word;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& sent, std::ostream* out)
{
    *out << "port " << sent.port << ": 0x" << std::hex << sent.word << std::dec;
}

// Two ports, open as 1 and 2, and a send that records what left; it refuses (the port full) the
// next `refusals` messages of a port, or finds the port closed while `closing` is set.
class TimelineSenderPasses : public ::testing::Test {
  protected:
    std::int64_t pass(std::int64_t now)
    {
        return m_sender.sendDue(
            now, m_timelines.size(),
            [this](std::size_t i) {
                return TimelineSender::Port{m_timelines[i], m_openings[i]};
            },
            [this](std::size_t i, std::uint32_t opening, std::uint32_t word) {
                EXPECT_EQ(opening, m_openings[i]) << "a message sent to another opening of port " << i;
                if (m_closing[i]) {
                    return TimelineSender::Delivery::Closed;
                }
                if (m_refusals[i] > 0) {
                    --m_refusals[i];
                    return TimelineSender::Delivery::Full;
                }
                m_sent.push_back({i, word});
                return TimelineSender::Delivery::Sent;
            });
    }
    // taken: what left since the last call.
    std::vector<Sent> taken() { return std::exchange(m_sent, {}); }

    TimelineSender m_sender;
    std::array<OutputTimeline, 2> m_timelines;
    std::array<std::uint32_t, 2> m_openings{1, 2};
    std::array<int, 2> m_refusals{0, 0};
    std::array<bool, 2> m_closing{false, false};
    std::vector<Sent> m_sent;
};

TEST_F(TimelineSenderPasses, SendsEveryPortInTimeOrderAndSleepsUntilTheEarliestTimeOfAnyPort)
{
    // Handed over out of time order, as a row's value handed well ahead and clock ticks due sooner.
    m_timelines[0].hand(controlChange(0, 3), ms(30), 1);
    m_timelines[1].hand(controlChange(1, 2), ms(20), 2);
    m_timelines[0].hand(controlChange(0, 1), ms(5), 1);
    m_timelines[1].hand(controlChange(1, 1), ms(10), 2);
    m_timelines[0].hand(controlChange(0, 2), ms(10.5), 1);

    const char* earliest = "the sender must wake for the earliest message of any port";
    EXPECT_EQ(pass(0), ms(5)) << earliest;
    EXPECT_TRUE(taken().empty()) << "nothing is due yet";
    EXPECT_EQ(pass(ms(5)), ms(10)) << earliest;
    EXPECT_EQ(taken(), (std::vector<Sent>{{0, controlChange(0, 1)}}));
    EXPECT_EQ(pass(ms(10.5)), ms(20)) << earliest;
    EXPECT_EQ(taken(), (std::vector<Sent>{{0, controlChange(0, 2)}, {1, controlChange(1, 1)}}));
    EXPECT_EQ(pass(ms(20)), ms(30)) << earliest;
    EXPECT_EQ(taken(), (std::vector<Sent>{{1, controlChange(1, 2)}}));
    EXPECT_EQ(pass(ms(30)), TimelineSender::kIdle) << "nothing waits: the sender sleeps until a wake";
    EXPECT_EQ(taken(), (std::vector<Sent>{{0, controlChange(0, 3)}}));
    EXPECT_EQ(m_timelines[0].counts(), PortCounts{});
    EXPECT_EQ(m_timelines[1].counts(), PortCounts{});
}

TEST_F(TimelineSenderPasses, AMessageGoesWhenItsTimeComesAndIsCountedLateOnlyBeyondOneMillisecond)
{
    struct Case {
        std::int64_t dueIn; // the message's time less the pass's
        bool sent;
        bool late;
    };
    const std::vector<Case> cases = {
        {1, false, false},          // one nanosecond ahead waits
        {0, true, false},           // due now
        {-ms(0.9), true, false},    // a little past: at once, not late
        {-ms(1.0), true, false},    // one millisecond is not yet late
        {-ms(1.0) - 1, true, true}, // beyond it is
        {-ms(500.0), true, true},   // long past: late rather than never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("due in " + std::to_string(c.dueIn) + " ns");
        const std::int64_t now = ms(1000);
        const std::uint64_t late = m_timelines[0].counts().late;
        m_timelines[0].hand(controlChange(0, 1), now + c.dueIn, 1);
        const std::int64_t next = pass(now);
        EXPECT_EQ(taken().size(), c.sent ? 1U : 0U);
        EXPECT_EQ(next, c.sent ? TimelineSender::kIdle : now + c.dueIn);
        EXPECT_EQ(m_timelines[0].counts().late - late, c.late ? 1U : 0U)
            << (c.late ? "a late message was not counted" : "counted late wrongly");
        m_timelines[0].reset();
    }
}

TEST_F(TimelineSenderPasses, AMessageThePortCannotTakeWaitsAMillisecondWithoutHoldingBackAnotherPort)
{
    m_timelines[0].hand(controlChange(0, 1), ms(10), 1);
    m_timelines[0].hand(controlChange(0, 2), ms(12), 1);
    m_timelines[1].hand(controlChange(1, 1), ms(11), 2);
    m_refusals[0] = 1;

    EXPECT_EQ(pass(ms(12)), ms(13)) << "a message the port did not take must be tried again after 1 ms";
    EXPECT_EQ(taken(), (std::vector<Sent>{{1, controlChange(1, 1)}}));
    EXPECT_EQ(m_timelines[0].counts().full, 1U);
    EXPECT_EQ(pass(ms(13)), TimelineSender::kIdle);
    EXPECT_EQ(taken(), (std::vector<Sent>{{0, controlChange(0, 1)}, {0, controlChange(0, 2)}}))
        << "what waited must leave in its order";
    EXPECT_EQ(m_timelines[0].counts().lost(), 0U);
    EXPECT_EQ(m_timelines[0].counts().late, 1U) << "the first left 3 ms past its time, the second 1 ms";
}

TEST_F(TimelineSenderPasses, AClosedPortDropsWhatWaitsAndANewOpeningGetsOnlyItsOwnMessages)
{
    for (int value = 0; value < 3; ++value) {
        m_timelines[0].hand(controlChange(0, value), ms(100), 1);
    }
    EXPECT_EQ(pass(0), ms(100));
    m_openings[0] = 0; // closed, or its device gone
    EXPECT_EQ(pass(ms(1)), TimelineSender::kIdle);
    EXPECT_EQ(m_timelines[0].counts().dropped, 3U);

    // Open again as 5: a message still handed to the opening before is dropped.
    m_openings[0] = 5;
    m_timelines[0].hand(controlChange(0, 10), ms(2), 1);
    m_timelines[0].hand(controlChange(0, 11), ms(2), 5);
    EXPECT_EQ(pass(ms(2)), TimelineSender::kIdle);
    EXPECT_EQ(taken(), (std::vector<Sent>{{0, controlChange(0, 11)}}));
    EXPECT_EQ(m_timelines[0].counts().dropped, 4U);

    // Closed and opened again (as 9) between two passes: what waits for 5 never reaches 9.
    m_timelines[0].hand(controlChange(0, 20), ms(50), 5);
    EXPECT_EQ(pass(ms(3)), ms(50));
    m_openings[0] = 9;
    m_timelines[0].hand(controlChange(0, 21), ms(50), 9);
    EXPECT_EQ(pass(ms(50)), TimelineSender::kIdle);
    EXPECT_EQ(taken(), (std::vector<Sent>{{0, controlChange(0, 21)}}));
    EXPECT_EQ(m_timelines[0].counts().dropped, 5U);

    // Closed while the pass sends: dropped, not waiting for a port that will not take it.
    m_timelines[0].hand(controlChange(0, 30), ms(60), 9);
    m_closing[0] = true;
    EXPECT_EQ(pass(ms(60)), TimelineSender::kIdle);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(m_timelines[0].counts().dropped, 6U);
    EXPECT_EQ(m_timelines[1].counts(), PortCounts{}) << "the other port lost nothing";
}

std::int64_t steadyNs()
{
    return steadyNow().time_since_epoch().count();
}

TEST(TimelineSender, WaitsUntilTheDeadlineUnlessWokenAndManyWakesMakeOneReturn)
{
    TimelineSender sender;
    auto start = steadyNow();
    sender.waitUntil(steadyNs() + ms(30));
    EXPECT_GE(steadyNow() - start, 30ms) << "the wait ended before its deadline without a wake";

    // A wake on another thread ends a wait long before its deadline.
    auto waiting = std::async(std::launch::async, [&sender] { sender.waitUntil(steadyNs() + ms(5000)); });
    std::this_thread::sleep_for(10ms);
    sender.wake();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready) << "a wake did not end the wait";

    // Three hand-overs before the sender looks: one pass, then it sleeps again.
    sender.wake();
    sender.wake();
    sender.wake();
    start = steadyNow();
    sender.waitUntil(steadyNs() + ms(1000));
    EXPECT_LT(steadyNow() - start, 500ms) << "a wake before the wait did not end it";
    start = steadyNow();
    sender.waitUntil(steadyNs() + ms(30));
    EXPECT_GE(steadyNow() - start, 30ms) << "wakes already answered ended a later wait";
}

TEST(TimelineSender, RunWakesForWhatTwoThreadsHandOverAndSendsItInTimeOrderNeverBeforeItsTime)
{
    TimelineSender sender;
    OutputTimeline timeline;
    constexpr std::uint32_t kOpening = 7;
    constexpr int kEach = 40;
    struct Record {
        std::uint32_t word;
        std::int64_t at;
    };
    std::vector<Record> records(2 * kEach);
    std::atomic<std::size_t> recorded{0};
    std::thread thread([&] {
        sender.run([] { return std::size_t{1}; },
                   [&](std::size_t) {
                       return TimelineSender::Port{timeline, kOpening};
                   },
                   [&](std::size_t, std::uint32_t, std::uint32_t word) {
                       const std::size_t n = recorded.load(std::memory_order_relaxed);
                       if (n < records.size()) {
                           records[n] = {word, steadyNs()};
                           recorded.store(n + 1, std::memory_order_release);
                       }
                       return TimelineSender::Delivery::Sent;
                   });
    });

    // A message due in 10 s: the sender sleeps until then, unless a hand-over wakes it.
    const std::uint32_t far = controlChange(2, 0);
    ASSERT_TRUE(timeline.hand(far, steadyNs() + ms(10'000), kOpening));
    sender.wake();
    std::this_thread::sleep_for(50ms);

    // Message k is due at start + 100 ms + k ms; the first thread hands the even ones latest first,
    // the second the odd ones earliest first. The value carries k.
    const std::int64_t start = steadyNs() + ms(100);
    const auto dueAt = [start](int k) { return start + ms(k); };
    std::thread evens([&] {
        for (int k = 2 * kEach - 2; k >= 0; k -= 2) {
            ASSERT_TRUE(timeline.hand(controlChange(1, k), dueAt(k), kOpening));
            sender.wake();
        }
    });
    std::thread odds([&] {
        for (int k = 1; k < 2 * kEach; k += 2) {
            ASSERT_TRUE(timeline.hand(controlChange(1, k), dueAt(k), kOpening));
            sender.wake();
        }
    });
    evens.join();
    odds.join();
    const auto deadline = steadyNow() + 5s;
    while (recorded.load(std::memory_order_acquire) < records.size() && steadyNow() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    sender.stop();
    thread.join();

    ASSERT_EQ(recorded.load(), records.size()) << "messages were not sent: a hand-over did not wake the sender";
    for (int k = 0; k < 2 * kEach; ++k) {
        const Record& record = records[static_cast<std::size_t>(k)];
        EXPECT_EQ(record.word, controlChange(1, k)) << "message " << k << " left out of time order";
        EXPECT_GE(record.at, dueAt(k)) << "message " << k << " left before its time";
    }
    EXPECT_EQ(timeline.waiting(), 1U) << "the message due in 10 s must still wait";
    EXPECT_EQ(timeline.counts().lost(), 0U);
}

} // namespace
} // namespace rondel::platform
