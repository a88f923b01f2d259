#include "tests/link/TestLinkPeer.h"

#include "tests/link/LoopbackNamespace.h"

#include <ableton/Link.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rondel::test {

namespace {

struct SteadyMicros {
    std::chrono::microseconds micros() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(platform::steadyNow().time_since_epoch());
    }
};
using Link = ableton::BasicLink<SteadyMicros>;

constexpr double Quantum = 4.0;

std::chrono::microseconds microsOf(platform::TimePoint at)
{
    return std::chrono::floor<std::chrono::microseconds>(at.time_since_epoch());
}

} // namespace

struct TestLinkPeer::Impl {
    explicit Impl(double bpm)
        : link(bpm)
    {
    }
    Link link;
    mutable std::mutex lock;
    std::vector<std::pair<double, platform::TimePoint>> tempos; // under lock
};

TestLinkPeer::TestLinkPeer(double bpm)
    : m_impl(std::make_unique<Impl>(bpm))
{
    m_impl->link.setTempoCallback([impl = m_impl.get()](double tempo) {
        std::lock_guard guard(impl->lock);
        impl->tempos.emplace_back(tempo, platform::steadyNow());
    });
    const std::string fault = loopbackOnlyFault();
    if (!fault.empty()) {
        ADD_FAILURE() << "the test Link peer stays off: " << fault;
        return;
    }
    m_impl->link.enableStartStopSync(true);
    m_impl->link.enable(true);
}

TestLinkPeer::~TestLinkPeer()
{
    m_impl->link.enable(false);
}

bool TestLinkPeer::on() const
{
    return m_impl->link.isEnabled();
}

std::size_t TestLinkPeer::peers() const
{
    return m_impl->link.numPeers();
}

double TestLinkPeer::tempo() const
{
    return m_impl->link.captureAppSessionState().tempo();
}

double TestLinkPeer::beatAt(TimePoint at) const
{
    return m_impl->link.captureAppSessionState().beatAtTime(microsOf(at), Quantum);
}

bool TestLinkPeer::playing() const
{
    return m_impl->link.captureAppSessionState().isPlaying();
}

void TestLinkPeer::setTempo(double bpm)
{
    auto session = m_impl->link.captureAppSessionState();
    session.setTempo(bpm, microsOf(platform::steadyNow()));
    m_impl->link.commitAppSessionState(session);
}

void TestLinkPeer::play()
{
    auto session = m_impl->link.captureAppSessionState();
    session.setIsPlayingAndRequestBeatAtTime(true, microsOf(platform::steadyNow()), 0.0, Quantum);
    m_impl->link.commitAppSessionState(session);
}

void TestLinkPeer::stop()
{
    auto session = m_impl->link.captureAppSessionState();
    session.setIsPlaying(false, microsOf(platform::steadyNow()));
    m_impl->link.commitAppSessionState(session);
}

void TestLinkPeer::leave()
{
    m_impl->link.enable(false);
}

std::optional<TestLinkPeer::TimePoint> TestLinkPeer::tempoNoticedAt(double bpm) const
{
    std::lock_guard guard(m_impl->lock);
    for (auto i = m_impl->tempos.rbegin(); i != m_impl->tempos.rend(); ++i) {
        if (std::abs(i->first - bpm) < 0.005)
            return i->second;
    }
    return std::nullopt;
}

void TestLinkPeer::sleepABit()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace rondel::test
