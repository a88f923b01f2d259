// JackMidiService against a real JACK server and the scripted peer: the peer's ports are listed by
// name, messages travel both ways with the right words and stamps, the spacing of what we send is
// kept to the frame, and a peer or a server that goes away breaks nothing.
//
// These tests need a JACK server named by JACK_DEFAULT_SERVER (scripts/test starts a private one);
// without it they are skipped. The server test starts a server of its own.

#include "platform/JackMidiService.h"
#include "tests/e2e/JackPeer.h"
#include "tests/e2e/PrivateJackServer.h"
#include "tests/e2e/Stretches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using platform::JackMidiService;
using platform::MidiHandle;
using namespace std::chrono_literals;

double monotonicSeconds(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The input callback is a plain function: what it receives goes to one recorder.
struct Arrival {
    MidiHandle handle;
    std::uint32_t word;
    double stampMs; // the stamp, in milliseconds
    std::chrono::steady_clock::time_point time;
};

std::mutex g_lock;
std::condition_variable g_arrived;
std::vector<Arrival> g_arrivals;

void record(MidiHandle handle, std::uint32_t word, std::chrono::nanoseconds stamp)
{
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(g_lock);
        g_arrivals.push_back({handle, word, std::chrono::duration<double, std::milli>(stamp).count(), now});
    }
    g_arrived.notify_all();
}

std::optional<unsigned> indexOf(bool input, JackMidiService& service, const std::string& name)
{
    const unsigned count = input ? service.inputCount() : service.outputCount();
    for (unsigned i = 0; i < count; ++i) {
        std::string listed;
        if ((input ? service.inputName(i, listed) : service.outputName(i, listed)) && listed == name) {
            return i;
        }
    }
    return std::nullopt;
}

// waitForWord: the first arrival that carries word.
std::optional<Arrival> waitForWord(std::uint32_t word, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(g_lock);
    std::optional<Arrival> found;
    g_arrived.wait_for(lock, timeout, [&] {
        const auto it = std::find_if(g_arrivals.begin(), g_arrivals.end(),
                                     [word](const Arrival& arrival) { return arrival.word == word; });
        if (it != g_arrivals.end()) {
            found = *it;
        }
        return found.has_value();
    });
    return found;
}

// The test server runs in sync mode (scripts/test), where a cycle it misses (an xrun) is late but
// loses no message: every message sent must arrive, disturbed or not. What an xrun does move is
// the server's frames against the steady clock, which the service maps one onto the other; so a
// stamp or a spacing is judged only clear of xruns (ServiceMargins: the service's frame clock sees
// a step of the frames at the end of an epoch of 64 cycles and fits afresh from there).
constexpr XrunMargins ServiceMargins{100.0, 1000.0};

class JackMidiServiceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        if (server == nullptr) {
            GTEST_SKIP() << "JACK_DEFAULT_SERVER is not set; these tests need a JACK server (scripts/test "
                            "starts one)";
        }
        {
            const std::lock_guard lock(g_lock);
            g_arrivals.clear();
        }
        m_peer = std::make_unique<JackPeer>(uniqueJackName("rondel-peer"));
        if (m_peer->state() == JackPeer::State::NoServer) {
            GTEST_SKIP() << "no JACK server named \"" << server << "\" is running";
        }
        ASSERT_EQ(m_peer->state(), JackPeer::State::Ready) << "the scripted JACK peer did not start";
        // The service lists the ports once, so it is created after the peer.
        m_service = JackMidiService::create(uniqueJackName("rondel-e2e"));
        ASSERT_TRUE(m_service) << "no JACK client could be opened although the peer runs";
        m_fromPeer = indexOf(true, *m_service, m_peer->outputPort());
        m_toPeer = indexOf(false, *m_service, m_peer->inputPort());
        ASSERT_TRUE(m_fromPeer) << "the peer's output " << m_peer->outputPort() << " is not an input";
        ASSERT_TRUE(m_toPeer) << "the peer's input " << m_peer->inputPort() << " is not an output";
    }

    std::unique_ptr<JackPeer> m_peer;
    std::shared_ptr<JackMidiService> m_service;
    std::optional<unsigned> m_fromPeer;
    std::optional<unsigned> m_toPeer;
};

TEST_F(JackMidiServiceTest, ListsThePeersPortsByFullNameEachInItsDirection)
{
    EXPECT_EQ(m_service->systemName(), "JACK");
    EXPECT_FALSE(indexOf(true, *m_service, m_peer->inputPort())) << "the peer's input is listed as a source";
    EXPECT_FALSE(indexOf(false, *m_service, m_peer->outputPort())) << "the peer's output is listed as a destination";
    std::string name;
    EXPECT_FALSE(m_service->inputName(m_service->inputCount(), name)) << "a name past the last input";
    EXPECT_FALSE(m_service->outputName(m_service->outputCount(), name)) << "a name past the last output";
}

TEST_F(JackMidiServiceTest, OffersItsOwnPortsWhichAPeerConnectsToByName)
{
    const std::string asked = m_service->clientName();
    const auto ownIn = indexOf(true, *m_service, asked + ":in");
    const auto ownOut = indexOf(false, *m_service, asked + ":out");
    ASSERT_TRUE(ownIn) << "our own input " << asked << ":in is not listed";
    ASSERT_TRUE(ownOut) << "our own output " << asked << ":out is not listed";
    // Reachable before anything opened them, as a patchbay expects.
    ASSERT_TRUE(m_peer->connect(m_peer->outputPort(), asked + ":in", 2s));
    ASSERT_TRUE(m_peer->connect(asked + ":out", m_peer->inputPort(), 2s));

    MidiHandle in = 0;
    MidiHandle out = 0;
    ASSERT_TRUE(m_service->openInput(*ownIn, record, in));
    ASSERT_TRUE(m_service->startInput(in));
    ASSERT_TRUE(m_service->openOutput(*ownOut, out));
    ASSERT_TRUE(m_peer->sync(2s));
    ASSERT_TRUE(m_peer->send({0xB2, 0x10, 0x33}));
    EXPECT_TRUE(waitForWord(0x3310B2u, 1s)) << "a message the peer sent to our own input never reached the callback";
    ASSERT_TRUE(m_service->sendShort(out, 0x4411B3u));
    std::optional<JackPeer::Received> sent;
    while ((sent = m_peer->waitForReceived(2s)) && sent->bytes != std::vector<std::uint8_t>{0xB3, 0x11, 0x44}) {
    }
    EXPECT_TRUE(sent) << "a message sent on our own output never reached the peer connected to it";

    // Closing and opening our own ports again keeps the peer's connections.
    ASSERT_TRUE(m_service->closeInput(in));
    ASSERT_TRUE(m_service->closeOutput(out));
    ASSERT_TRUE(m_service->openInput(*ownIn, record, in));
    ASSERT_TRUE(m_service->openOutput(*ownOut, out));
    ASSERT_TRUE(m_service->sendShort(out, 0x4511B3u));
    while ((sent = m_peer->waitForReceived(2s)) && sent->bytes != std::vector<std::uint8_t>{0xB3, 0x11, 0x45}) {
    }
    EXPECT_TRUE(sent) << "our own output lost the peer's connection when it was closed and opened again";
    m_service->closeInput(in);
    m_service->closeOutput(out);
}

TEST_F(JackMidiServiceTest, ControlChangesFromThePeerReachTheCallbackWithPlausibleStamps)
{
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service->openInput(*m_fromPeer, record, handle));
    // A new connection takes effect at a cycle start: let one pass.
    ASSERT_TRUE(m_peer->sync(2s));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_service->startInput(handle));

    // Rounds of kMessages spread over a second and a half, until a round leaves some clear of the
    // server's xruns, up to kRounds.
    constexpr unsigned kMessages = 20;
    constexpr unsigned kRounds = 3;
    constexpr auto kSpacing = 75ms;
    struct Delivered {
        double frameMs;
        double stampMs;
        double sinceStartMs;
    };
    std::vector<Delivered> delivered;
    std::vector<double> latencies;
    std::vector<std::string> stampFaults;
    std::size_t judged = 0;
    double previousStamp = 0.0;
    auto next = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kRounds * kMessages && (i % kMessages != 0 || judged == 0); ++i) {
        std::this_thread::sleep_until(next);
        next += kSpacing;
        const std::uint32_t word = 0x0007B0u | (i << 16);
        ASSERT_TRUE(m_peer->send({0xB0, 0x07, static_cast<std::uint8_t>(i)}));
        const std::optional<JackPeer::Sent> sent = m_peer->waitForSent(2s);
        ASSERT_TRUE(sent) << "the peer did not send message " << i;
        const std::optional<Arrival> arrival = waitForWord(word, 1s);
        ASSERT_TRUE(arrival) << "message " << i << " sent by the peer never reached the callback (" << m_peer->xruns()
                             << " xruns so far)";
        EXPECT_EQ(arrival->handle, handle);
        EXPECT_GE(arrival->stampMs, previousStamp) << "message " << i << " stamped before the one before it";
        previousStamp = arrival->stampMs;
        delivered.push_back({sent->frameMs, arrival->stampMs,
                             std::chrono::duration<double, std::milli>(arrival->time - started).count()});
        latencies.push_back(monotonicSeconds(arrival->time) - sent->monotonicSeconds);
        if ((i + 1) % kMessages != 0)
            continue;
        // The stamp is the time of the message's frame since startInput: within a cycle or two of
        // the steady time at which the callback ran. Judged clear of xruns: a server that missed
        // cycles lets its frames fall behind the steady clock, and the stamps follow the frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(ServiceMargins.afterMs)));
        ASSERT_TRUE(m_peer->sync(2s));
        const std::vector<double> xruns = m_peer->xrunFrames();
        for (std::size_t d = i + 1 - kMessages; d <= i; ++d) {
            if (!clearOfXruns(delivered[d].frameMs, xruns, ServiceMargins))
                continue;
            ++judged;
            if (std::abs(delivered[d].stampMs - delivered[d].sinceStartMs) > 12.0) {
                stampFaults.push_back("message " + std::to_string(d) + " stamped " +
                                      std::to_string(delivered[d].stampMs) + " ms, arrived " +
                                      std::to_string(delivered[d].sinceStartMs) + " ms after start");
            }
        }
        next = std::chrono::steady_clock::now();
    }
    EXPECT_TRUE(stampFaults.empty()) << stampFaults.size() << " stamps implausible, the first: " << stampFaults[0];
    EXPECT_GT(judged, 0u) << "every message lay near one of the server's " << m_peer->xruns()
                          << " xruns: the stamps were not judged";
    EXPECT_TRUE(m_service->closeInput(handle));
    {
        const std::lock_guard lock(g_lock);
        for (const Arrival& arrival : g_arrivals) {
            EXPECT_TRUE((arrival.word & 0xFFFF) == 0x07B0 && (arrival.word >> 16) < delivered.size())
                << "a message arrived changed: word " << std::hex << arrival.word;
        }
        EXPECT_EQ(g_arrivals.size(), delivered.size()) << "a message arrived more than once";
    }
    std::sort(latencies.begin(), latencies.end());
    RecordProperty("stamps_judged", static_cast<int>(judged));
    RecordProperty("latency_median_us", static_cast<int>(latencies[latencies.size() / 2] * 1e6));
    RecordProperty("latency_worst_us", static_cast<int>(latencies.back() * 1e6));
}

TEST_F(JackMidiServiceTest, MessagesArriveOnlyWhileStarted)
{
    constexpr std::uint32_t kBeforeStart = 0x0101B0;
    constexpr std::uint32_t kWhileStarted = 0x0201B0;
    constexpr std::uint32_t kAfterStop = 0x0301B0;
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service->openInput(*m_fromPeer, record, handle));
    ASSERT_TRUE(m_peer->sync(2s));
    ASSERT_TRUE(m_peer->send({0xB0, 0x01, 0x01}));
    ASSERT_TRUE(m_peer->sync(2s));
    ASSERT_TRUE(m_service->startInput(handle));
    ASSERT_TRUE(m_peer->send({0xB0, 0x01, 0x02}));
    ASSERT_TRUE(waitForWord(kWhileStarted, 1s)) << "nothing arrived once started";
    ASSERT_TRUE(m_service->stopInput(handle));
    ASSERT_TRUE(m_peer->send({0xB0, 0x01, 0x03}));
    ASSERT_TRUE(m_peer->sync(2s));
    ASSERT_TRUE(m_service->closeInput(handle));

    EXPECT_FALSE(waitForWord(kBeforeStart, 0ms)) << "a message sent before start arrived";
    EXPECT_FALSE(waitForWord(kAfterStop, 0ms)) << "a message sent after stop arrived";
}

TEST_F(JackMidiServiceTest, SentMessagesReachThePeerInOrder)
{
    const std::vector<std::uint8_t> controlChange{0xB0, 0x07, 0x64};
    const std::vector<std::uint8_t> clock{0xF8};
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service->openOutput(*m_toPeer, handle));
    EXPECT_FALSE(m_service->sendShort(handle, 0xF0)) << "a SysEx start was accepted as a short message";
    std::vector<std::vector<std::uint8_t>> unexpected;
    EXPECT_TRUE(m_service->sendShort(handle, 0x6407B0) && m_service->sendShort(handle, 0xF8))
        << "a short message was refused by an open port";
    // Both must come, the Control Change first.
    bool sawControlChange = false;
    bool inOrder = false;
    while (const auto received = m_peer->waitForReceived(1s)) {
        if (received->bytes == controlChange) {
            sawControlChange = true;
        } else if (received->bytes == clock && sawControlChange) {
            inOrder = true;
            break;
        } else {
            unexpected.push_back(received->bytes);
        }
    }
    EXPECT_TRUE(inOrder) << "the peer did not receive both messages in the order sent";
    EXPECT_TRUE(unexpected.empty()) << "the peer received " << unexpected.size() << " messages that were not sent";
    EXPECT_TRUE(m_service->closeOutput(handle));
    EXPECT_FALSE(m_service->sendShort(handle, 0x6407B0)) << "a send on a closed port was accepted";
}

// Burst: ten Control Changes sent 5 ms apart: when each was sent (steady clock, read before and
// after the call that sent it) and the frame time at which the peer received it.
struct Burst {
    std::vector<double> sentMs;
    std::vector<double> sendTookMs;
    std::vector<double> frameMs;
};

// sendBurst: sends a burst and collects it at the peer; every message must arrive, once and in
// order. Returns what went wrong, or nothing.
std::string sendBurst(JackMidiService& service, MidiHandle handle, JackPeer& peer, Burst& burst)
{
    constexpr unsigned kMessages = 10;
    const auto begin = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kMessages; ++i) {
        std::this_thread::sleep_until(begin + i * 5ms);
        const auto before = std::chrono::steady_clock::now();
        if (!service.sendShort(handle, 0x0007B0u | (i << 16))) {
            return "message " + std::to_string(i) + " was refused";
        }
        const auto after = std::chrono::steady_clock::now();
        burst.sentMs.push_back(std::chrono::duration<double, std::milli>(before - begin).count());
        burst.sendTookMs.push_back(std::chrono::duration<double, std::milli>(after - before).count());
    }
    for (unsigned i = 0; i < kMessages; ++i) {
        const auto received = peer.waitForReceived(2s);
        if (!received) {
            return "message " + std::to_string(i) + " did not reach the peer";
        }
        if (received->bytes != std::vector<std::uint8_t>{0xB0, 0x07, static_cast<std::uint8_t>(i)}) {
            return "message " + std::to_string(i) + " arrived out of order, lost or repeated";
        }
        burst.frameMs.push_back(received->frameMs);
    }
    if (const auto extra = peer.waitForReceived(50ms)) {
        return "a message arrived after the burst";
    }
    return {};
}

TEST_F(JackMidiServiceTest, SpacingOfSendsIsKeptAtThePeer)
{
    MidiHandle handle = 0;
    ASSERT_TRUE(m_service->openOutput(*m_toPeer, handle));
    ASSERT_TRUE(m_peer->sync(2s));
    // Every burst arrives whole and in order. The spacing (sending at cycle starts instead of
    // placing by frame would put messages 5.33 ms apart) is judged between messages clear of the
    // server's xruns, with none between them, whose sends this thread timed to within
    // kSendTimedMs (it may be held up inside a call on a busy machine); bursts follow each other
    // until one was judged whole, up to kBursts, and fail when no two messages could be judged.
    constexpr int kBursts = 5;
    constexpr double kSendTimedMs = 0.1;
    std::vector<std::string> spacingFaults;
    std::size_t judged = 0;
    double worstMs = 0.0;
    bool wholeBurstJudged = false;
    for (int b = 0; b < kBursts && !wholeBurstJudged; ++b) {
        Burst burst;
        const std::string failure = sendBurst(*m_service, handle, *m_peer, burst);
        ASSERT_TRUE(failure.empty()) << "burst " << b + 1 << ": " << failure;
        ASSERT_TRUE(m_peer->sync(2s));
        const std::vector<double> xruns = m_peer->xrunFrames();
        std::size_t judgedHere = 0;
        for (std::size_t i = 1; i < burst.frameMs.size(); ++i) {
            if (!clearOfXruns(burst.frameMs[i - 1], xruns, ServiceMargins) ||
                !clearOfXruns(burst.frameMs[i], xruns, ServiceMargins) ||
                xrunsBefore(burst.frameMs[i - 1], xruns) != xrunsBefore(burst.frameMs[i], xruns) ||
                burst.sendTookMs[i - 1] > kSendTimedMs || burst.sendTookMs[i] > kSendTimedMs)
                continue;
            ++judgedHere;
            const double sentApart = burst.sentMs[i] - burst.sentMs[i - 1];
            const double arrivedApart = burst.frameMs[i] - burst.frameMs[i - 1];
            worstMs = std::max(worstMs, std::abs(arrivedApart - sentApart));
            if (std::abs(arrivedApart - sentApart) > 1.0) {
                spacingFaults.push_back("burst " + std::to_string(b + 1) + ": messages " + std::to_string(i - 1) +
                                        " and " + std::to_string(i) + " were sent " + std::to_string(sentApart) +
                                        " ms apart but arrived " + std::to_string(arrivedApart) + " ms apart");
            }
        }
        judged += judgedHere;
        wholeBurstJudged = judgedHere == burst.frameMs.size() - 1;
    }
    EXPECT_TRUE(spacingFaults.empty()) << spacingFaults.size() << " spacings lost, the first: " << spacingFaults[0];
    EXPECT_GT(judged, 0u) << "every burst lay near one of the server's " << m_peer->xruns()
                          << " xruns: the spacing was not judged";
    RecordProperty("spacings_judged", static_cast<int>(judged));
    RecordProperty("spacing_worst_error_us", static_cast<int>(worstMs * 1000));
}

TEST_F(JackMidiServiceTest, APeerThatQuitsWhilePortsAreOpenBreaksNothing)
{
    MidiHandle input = 0;
    MidiHandle output = 0;
    ASSERT_TRUE(m_service->openInput(*m_fromPeer, record, input));
    ASSERT_TRUE(m_service->startInput(input));
    ASSERT_TRUE(m_service->openOutput(*m_toPeer, output));
    ASSERT_TRUE(m_peer->quit(5s)) << "the peer did not quit";

    // Sends to a port whose destination is gone are dropped (or refused); either way they return.
    for (unsigned i = 0; i < 100; ++i) {
        m_service->sendShort(output, 0x0007B0u | (i << 16));
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(m_service->closeOutput(output));
    EXPECT_TRUE(m_service->stopInput(input));
    EXPECT_TRUE(m_service->closeInput(input));
    EXPECT_FALSE(m_service->openInput(*m_fromPeer, record, input)) << "a port of a gone peer opened";
    EXPECT_FALSE(m_service->openOutput(*m_toPeer, output)) << "a port of a gone peer opened";
}

std::atomic<int> g_portNotices{0};

void countPortNotice(void*)
{
    g_portNotices.fetch_add(1);
}

// waitForRefresh: waits for a port notice after before, then refreshes until the service reports
// a change (the notice may come before the server lists the port).
bool waitForRefresh(JackMidiService& service, int before)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (g_portNotices.load() > before && service.refreshPorts()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(JackMidiServiceTest, APeerThatLeavesAndReturnsUnderItsNameIsReachedAgainWithoutReopening)
{
    g_portNotices.store(0);
    m_service->setPortsChangedNotice(countPortNotice, nullptr);
    MidiHandle input = 0;
    MidiHandle output = 0;
    ASSERT_TRUE(m_service->openInput(*m_fromPeer, record, input));
    ASSERT_TRUE(m_service->startInput(input));
    ASSERT_TRUE(m_service->openOutput(*m_toPeer, output));
    const unsigned inputs = m_service->inputCount();
    const unsigned outputs = m_service->outputCount();
    const std::string peerName = m_peer->outputPort().substr(0, m_peer->outputPort().find(':'));

    int before = g_portNotices.load();
    ASSERT_TRUE(m_peer->quit(5s)) << "the peer did not quit";
    ASSERT_TRUE(waitForRefresh(*m_service, before)) << "no port notice and change after the peer left";
    EXPECT_FALSE(m_service->inputPresent(*m_fromPeer)) << "the gone peer's output is still present";
    EXPECT_FALSE(m_service->outputPresent(*m_toPeer)) << "the gone peer's input is still present";
    EXPECT_EQ(m_service->inputCount(), inputs) << "a gone port was taken off the list";

    before = g_portNotices.load();
    m_peer = std::make_unique<JackPeer>(peerName);
    ASSERT_EQ(m_peer->state(), JackPeer::State::Ready) << "the peer did not come back as " << peerName;
    ASSERT_TRUE(waitForRefresh(*m_service, before)) << "no port notice and change after the peer returned";
    EXPECT_TRUE(m_service->inputPresent(*m_fromPeer));
    EXPECT_TRUE(m_service->outputPresent(*m_toPeer));
    EXPECT_EQ(m_service->inputCount(), inputs) << "the returning port was listed a second time";
    EXPECT_EQ(m_service->outputCount(), outputs) << "the returning port was listed a second time";
    EXPECT_EQ(indexOf(true, *m_service, m_peer->outputPort()), m_fromPeer);

    // The ports opened before the peer left reach it again.
    ASSERT_TRUE(m_peer->sync(2s));
    ASSERT_TRUE(m_peer->send({0xB4, 0x12, 0x21}));
    EXPECT_TRUE(waitForWord(0x2112B4u, 1s))
        << "the returned peer's messages do not reach the input opened before it left";
    ASSERT_TRUE(m_service->sendShort(output, 0x2213B4u));
    std::optional<JackPeer::Received> sent;
    while ((sent = m_peer->waitForReceived(2s)) && sent->bytes != std::vector<std::uint8_t>{0xB4, 0x13, 0x22}) {
    }
    EXPECT_TRUE(sent) << "the output opened before the peer left does not reach it after its return";

    // A new peer is appended; the indexes of the listed ports stay.
    before = g_portNotices.load();
    JackPeer newcomer(uniqueJackName("rondel-newcomer"));
    ASSERT_EQ(newcomer.state(), JackPeer::State::Ready);
    ASSERT_TRUE(waitForRefresh(*m_service, before)) << "no port notice and change after a new peer came";
    EXPECT_EQ(indexOf(true, *m_service, newcomer.outputPort()), std::optional<unsigned>(inputs));
    EXPECT_EQ(indexOf(false, *m_service, newcomer.inputPort()), std::optional<unsigned>(outputs));
    m_service->setPortsChangedNotice(nullptr, nullptr);
    m_service->closeInput(input);
    m_service->closeOutput(output);
}

TEST(JackMidiServiceServerTest, AServerThatGoesAwayMakesLaterSendsFailQuietly)
{
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
        GTEST_SKIP() << "JACK_DEFAULT_SERVER is not set; the JACK tests run where a server is provided "
                        "(scripts/test starts one)";
    }
    PrivateJackServer server(uniqueJackName("rondel-private"));
    if (!server.running()) {
        GTEST_SKIP() << "jackd could not be started for a server of this test's own";
    }
    JackPeer peer(uniqueJackName("rondel-peer"), server.name());
    ASSERT_EQ(peer.state(), JackPeer::State::Ready) << "the scripted JACK peer did not start";
    auto service = JackMidiService::create(uniqueJackName("rondel-e2e"), server.name());
    ASSERT_TRUE(service);
    const auto fromPeer = indexOf(true, *service, peer.outputPort());
    const auto toPeer = indexOf(false, *service, peer.inputPort());
    ASSERT_TRUE(fromPeer && toPeer) << "the peer's ports are not listed";
    MidiHandle input = 0;
    MidiHandle output = 0;
    ASSERT_TRUE(service->openInput(*fromPeer, record, input));
    ASSERT_TRUE(service->startInput(input));
    ASSERT_TRUE(service->openOutput(*toPeer, output));
    ASSERT_TRUE(service->sendShort(output, 0x6407B0));

    server.stop();
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        refused = !service->sendShort(output, 0x6407B0);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused) << "sends still succeed 5 s after the server went away";
    EXPECT_TRUE(service->closeInput(input));
    EXPECT_TRUE(service->closeOutput(output));
    EXPECT_FALSE(service->openOutput(*toPeer, output)) << "a port opened on a server that is gone";
    service.reset();
}

} // namespace
} // namespace rondel::e2e
