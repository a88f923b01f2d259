// The stable names of ALSA ports: bindings and settings are stored by port name, so the client and
// port numbers that RtMidi appends (and that change between runs) must not be part of it. With an
// ALSA sequencer on the machine (the snd-seq module), the service's own client: its ports "in" and
// "out" listed first, reached by another client, and the ports of a client that comes and goes
// noticed, shown absent and present again; timed messages that two threads hand over out of order
// leave in the order of their times, through the own client and through another client's port;
// what a port sends late, drops when it closes and refuses afterwards is counted. Without one,
// those tests are skipped (the sender thread's passes are tested without a sequencer in
// TimelineSenderTest).

#include "platform/AlsaMidiService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rondel::platform {
namespace {

using namespace std::chrono_literals;

TEST(AlsaMidiServiceTest, StablePortNameDropsOnlyATrailingClientPortAddress)
{
    struct Case {
        std::string rtMidi;
        std::string stable;
    };
    const std::vector<Case> cases = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
        {"Client 128:Port 128:12", "Client 128:Port"},
        {"Synth:Out1:2", "Synth:Out1:2"},   // no space before the address
        {"Synth:Out 12", "Synth:Out 12"},   // a number without client:port
        {"Synth:Out :0", "Synth:Out :0"},   // no client number
        {"Synth:Out 14:", "Synth:Out 14:"}, // no port number
        {"14:0", "14:0"},                   // nothing before the address
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlsaMidiService::stablePortName(c.rtMidi), c.stable) << "for \"" << c.rtMidi << "\"";
    }
}

std::optional<unsigned> findPort(MidiService& service, bool input, const std::string& name)
{
    const unsigned count = input ? service.inputCount() : service.outputCount();
    for (unsigned i = 0; i < count; ++i) {
        std::string listed;
        if ((input ? service.inputName(i, listed) : service.outputName(i, listed)) && listed == name)
            return i;
    }
    return std::nullopt;
}

std::atomic<std::uint32_t> g_received{0};
std::atomic<int> g_notices{0};

void record(MidiHandle, std::uint32_t word, std::chrono::nanoseconds)
{
    g_received.store(word);
}
void countNotice(void*)
{
    ++g_notices;
}

// Arrivals: every word one input received, in order (written by its one callback thread).
std::array<std::uint32_t, 256> g_arrivals{};
std::atomic<std::size_t> g_arrived{0};

void recordArrival(MidiHandle, std::uint32_t word, std::chrono::nanoseconds)
{
    const std::size_t n = g_arrived.load(std::memory_order_relaxed);
    if (n < g_arrivals.size()) {
        g_arrivals[n] = word;
        g_arrived.store(n + 1, std::memory_order_release);
    }
}

constexpr std::uint32_t controlChange(int value)
{
    return 0x14B0U | (static_cast<std::uint32_t>(value) << 16);
}

bool waitFor(const auto& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(AlsaMidiServiceTest, TheOwnPortsAreListedFirstAndCarryMessagesBothWays)
{
    auto ours = AlsaMidiService::create("RondelTestA");
    if (!ours)
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    std::string name;
    ASSERT_TRUE(ours->inputName(0, name));
    EXPECT_EQ(name, "RondelTestA:in");
    ASSERT_TRUE(ours->outputName(0, name));
    EXPECT_EQ(name, "RondelTestA:out");

    // Another program's client sees our own ports as devices and reaches them.
    auto peer = AlsaMidiService::create("RondelTestPeer");
    ASSERT_TRUE(peer);
    const auto toOurs = findPort(*peer, false, "RondelTestA:in");
    const auto fromOurs = findPort(*peer, true, "RondelTestA:out");
    ASSERT_TRUE(toOurs && fromOurs) << "the peer does not list our own ports";

    MidiHandle ownIn = 0;
    MidiHandle ownOut = 0;
    MidiHandle peerIn = 0;
    MidiHandle peerOut = 0;
    ASSERT_TRUE(ours->openInput(0, record, ownIn));
    ASSERT_TRUE(ours->startInput(ownIn));
    ASSERT_TRUE(ours->openOutput(0, ownOut));
    ASSERT_TRUE(peer->openOutput(*toOurs, peerOut));
    ASSERT_TRUE(peer->openInput(*fromOurs, record, peerIn));
    ASSERT_TRUE(peer->startInput(peerIn));

    g_received = 0;
    ASSERT_TRUE(peer->sendShort(peerOut, 0x4007B0u));
    EXPECT_TRUE(waitFor([] { return g_received.load() == 0x4007B0u; })) << "our own input did not receive";
    g_received = 0;
    ASSERT_TRUE(ours->sendShort(ownOut, 0x2108B1u));
    EXPECT_TRUE(waitFor([] { return g_received.load() == 0x2108B1u; })) << "our own output did not reach the peer";

    peer->closeInput(peerIn);
    peer->closeOutput(peerOut);
    ours->closeInput(ownIn);
    ours->closeOutput(ownOut);
}

TEST(AlsaMidiServiceTest, AClientThatComesAndGoesIsNoticedListedShownAbsentAndPresentAgain)
{
    auto ours = AlsaMidiService::create("RondelTestB");
    if (!ours)
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    g_notices = 0;
    ours->setPortsChangedNotice(countNotice, nullptr);

    auto other = AlsaMidiService::create("RondelTestComing");
    ASSERT_TRUE(other);
    EXPECT_TRUE(waitFor([] { return g_notices.load() > 0; })) << "no notice of the new client";
    EXPECT_TRUE(ours->refreshPorts());
    const auto input = findPort(*ours, true, "RondelTestComing:out");
    const auto output = findPort(*ours, false, "RondelTestComing:in");
    ASSERT_TRUE(input && output) << "the new client's ports were not appended";
    EXPECT_TRUE(ours->inputPresent(*input) && ours->outputPresent(*output));
    MidiHandle handle = 0;
    ASSERT_TRUE(ours->openOutput(*output, handle));

    g_notices = 0;
    other.reset();
    EXPECT_TRUE(waitFor([] { return g_notices.load() > 0; })) << "no notice of the client that left";
    EXPECT_TRUE(ours->refreshPorts());
    EXPECT_EQ(findPort(*ours, true, "RondelTestComing:out"), input) << "a port that left must stay listed";
    EXPECT_FALSE(ours->inputPresent(*input));
    EXPECT_FALSE(ours->outputPresent(*output));
    ours->sendShort(handle, 0x4007B0u); // to nowhere, without harm

    // It returns under the same name: present again, and our open output reaches it.
    other = AlsaMidiService::create("RondelTestComing");
    ASSERT_TRUE(other);
    MidiHandle otherIn = 0;
    ASSERT_TRUE(other->openInput(0, record, otherIn));
    ASSERT_TRUE(other->startInput(otherIn));
    EXPECT_TRUE(waitFor([&] { return ours->refreshPorts() || ours->outputPresent(*output); }));
    EXPECT_TRUE(ours->inputPresent(*input) && ours->outputPresent(*output));
    g_received = 0;
    ASSERT_TRUE(ours->sendShort(handle, 0x3309B2u));
    EXPECT_TRUE(waitFor([] { return g_received.load() == 0x3309B2u; }))
        << "the open output did not reach the client that returned";
    ours->setPortsChangedNotice(nullptr, nullptr);
    other->closeInput(otherIn);
    ours->closeOutput(handle);
}

TEST(AlsaMidiServiceTest, TimedMessagesOfTwoSendersLeaveInTheOrderOfTheirTimes)
{
    auto peer = AlsaMidiService::create("RondelTestPeerC");
    if (!peer)
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    auto ours = AlsaMidiService::create("RondelTestC");
    ASSERT_TRUE(ours);
    peer->refreshPorts(); // the peer lists our own ports, made after it
    struct Route {
        const char* name;
        bool own; // our own "out" to the peer's RtMidi input, else an RtMidi output to the peer's "in"
    };
    for (const Route route : {Route{"our own out port", true}, Route{"another client's port", false}}) {
        SCOPED_TRACE(route.name);
        const auto output = route.own ? std::optional<unsigned>(0) : findPort(*ours, false, "RondelTestPeerC:in");
        const auto input = route.own ? findPort(*peer, true, "RondelTestC:out") : std::optional<unsigned>(0);
        ASSERT_TRUE(output && input) << "the route's ports are not listed";
        MidiHandle out = 0;
        MidiHandle in = 0;
        ASSERT_TRUE(peer->openInput(*input, recordArrival, in));
        g_arrived = 0;
        ASSERT_TRUE(peer->startInput(in));
        ASSERT_TRUE(ours->openOutput(*output, out));

        // Message k is due at start + 2k ms: one thread hands the even ones latest first, the
        // other the odd ones earliest first, as a row's values and the clock's ticks share a port.
        constexpr int kCount = 60;
        const TimePoint start = steadyNow() + 100ms;
        const auto hand = [&](int first, int step) {
            for (int k = first; k >= 0 && k < kCount; k += step) {
                EXPECT_TRUE(ours->sendShortAt(out, controlChange(k), start + k * 2ms)) << "message " << k;
            }
        };
        std::thread evens(hand, kCount - 2, -2);
        std::thread odds(hand, 1, 2);
        evens.join();
        odds.join();
        EXPECT_TRUE(waitFor([] { return g_arrived.load() >= kCount; })) << "only " << g_arrived.load() << " arrived";
        for (int k = 0; k < std::min<int>(kCount, static_cast<int>(g_arrived.load())); ++k) {
            EXPECT_EQ(g_arrivals[static_cast<std::size_t>(k)], controlChange(k)) << "arrival " << k << " out of order";
        }
        EXPECT_EQ(ours->outputCounts(*output).lost(), 0U);
        ours->closeOutput(out);
        peer->closeInput(in);
    }
}

TEST(AlsaMidiServiceTest, APortCountsWhatItSendsLateDropsWhenItClosesAndRefusesAfterwards)
{
    auto peer = AlsaMidiService::create("RondelTestPeerD");
    if (!peer)
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    auto ours = AlsaMidiService::create("RondelTestD");
    ASSERT_TRUE(ours);
    const auto output = findPort(*ours, false, "RondelTestPeerD:in");
    ASSERT_TRUE(output) << "the peer's own input is not listed";
    MidiHandle in = 0;
    MidiHandle out = 0;
    ASSERT_TRUE(peer->openInput(0, recordArrival, in));
    g_arrived = 0;
    ASSERT_TRUE(peer->startInput(in));
    ASSERT_TRUE(ours->openOutput(*output, out));

    // A time long past leaves at once, counted late.
    ASSERT_TRUE(ours->sendShortAt(out, controlChange(1), steadyNow() - 50ms));
    EXPECT_TRUE(waitFor([] { return g_arrived.load() == 1; })) << "a late message must leave rather than never";
    EXPECT_TRUE(waitFor([&] { return ours->outputCounts(*output).late == 1; }));

    // Three messages wait half a second when the port closes: dropped; a send to the closed
    // handle is refused.
    for (int value = 2; value < 5; ++value) {
        ASSERT_TRUE(ours->sendShortAt(out, controlChange(value), steadyNow() + 500ms));
    }
    ASSERT_TRUE(ours->closeOutput(out));
    EXPECT_TRUE(waitFor([&] { return ours->outputCounts(*output).dropped == 3; }))
        << "the waiting messages of a closed port must be dropped and counted";
    EXPECT_FALSE(ours->sendShortAt(out, controlChange(5), steadyNow()));

    // Opened again, the port sends what is handed to the new opening.
    MidiHandle again = 0;
    ASSERT_TRUE(ours->openOutput(*output, again));
    ASSERT_TRUE(ours->sendShortAt(again, controlChange(6), steadyNow()));
    EXPECT_TRUE(waitFor([] { return g_arrived.load() == 2; }));
    EXPECT_EQ(g_arrivals[1], controlChange(6));
    EXPECT_EQ(ours->outputCounts(*output), (PortCounts{.late = 1, .dropped = 3, .refused = 1, .full = 0}));
    EXPECT_EQ(peer->inputCounts(0), PortCounts{}) << "the peer's input lost nothing";
    ours->closeOutput(again);
    peer->closeInput(in);
}

} // namespace
} // namespace rondel::platform
