// The one source file that includes Ableton Link (and with it asio): it is heavy to compile.

#include "link/LinkSession.h"

#include <ableton/Link.hpp>

#include <cmath>

namespace rondel {

namespace {

// SteadyMicros: Link's host clock, read from the program's steady clock.
struct SteadyMicros {
    std::chrono::microseconds micros() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(platform::steadyNow().time_since_epoch());
    }
};

using Link = ableton::BasicLink<SteadyMicros>;

// The session's steady seconds per beat is read off its timeline over this span (its beats are
// kept to a millionth of a beat).
constexpr std::chrono::microseconds SlopeSpan{10'000'000};

std::chrono::microseconds microsOf(platform::TimePoint point)
{
    return std::chrono::floor<std::chrono::microseconds>(point.time_since_epoch());
}

std::int64_t nsOf(std::chrono::microseconds micros)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(micros).count();
}

} // namespace

struct LinkSession::Peer {
    Link link{120.0};
};

LinkSession::LinkSession(Network network)
    : m_network(network)
{
}

LinkSession::~LinkSession()
{
    setNotice(nullptr, nullptr);
    m_reading.store(nullptr, std::memory_order_release);
    // Link's thread ends with its peer; its notices find none set.
    m_peer.reset();
}

void LinkSession::prepare()
{
    if (m_peer)
        return;
    m_peer = std::make_unique<Peer>();
    Link& link = m_peer->link;
    link.setNumPeersCallback([this](std::size_t) { notify(); });
    link.setTempoCallback([this](double) { notify(); });
    link.setStartStopCallback([this](bool) { notify(); });
    link.enableStartStopSync(true);
    m_reading.store(m_peer.get(), std::memory_order_release);
}

void LinkSession::enable(bool on, double bpm, double beat, TimePoint at)
{
    if (on == enabled())
        return;
    prepare();
    Link& link = m_peer->link;
    if (!on) {
        link.enable(false);
        m_enabled.store(false, std::memory_order_relaxed);
        return;
    }
    // Still off, the session is this peer's alone: it starts where the looper is.
    Link::SessionState session = link.captureAppSessionState();
    const std::chrono::microseconds time = microsOf(at);
    session.setTempo(LinkTempo::played(bpm), time);
    if (std::isfinite(beat))
        session.requestBeatAtTime(beat, time, LinkState::Quantum);
    link.commitAppSessionState(session);
    m_enabling.fetch_add(1, std::memory_order_release);
    m_enabled.store(true, std::memory_order_relaxed);
    if (m_network == Network::Used)
        link.enable(true);
}

void LinkSession::audioCycle(TimePoint hostTime, std::chrono::nanoseconds outputLatency)
{
    read(hostTime, outputLatency, [](const Link& link) { return link.captureAudioSessionState(); });
}

void LinkSession::appUpdate(TimePoint hostTime, std::chrono::nanoseconds outputLatency)
{
    read(hostTime, outputLatency, [](const Link& link) { return link.captureAppSessionState(); });
}

template <typename Capture>
void LinkSession::read(TimePoint hostTime, std::chrono::nanoseconds outputLatency, Capture&& capture)
{
    Peer* peer = m_reading.load(std::memory_order_acquire);
    if (peer == nullptr)
        return;
    const Link::SessionState session = capture(peer->link);
    // The session is read where the cycle's first frame is heard.
    const std::chrono::microseconds heard = microsOf(hostTime + outputLatency);

    LinkState state;
    state.enabled = m_enabled.load(std::memory_order_relaxed);
    state.peers = static_cast<std::uint32_t>(peer->link.numPeers());
    state.sessionBpm = session.tempo();
    state.anchorNs = nsOf(heard);
    state.beat = session.beatAtTime(heard, LinkState::Quantum);
    const double later = session.beatAtTime(heard + SlopeSpan, LinkState::Quantum);
    const double spanSeconds = std::chrono::duration<double>(SlopeSpan).count();
    state.secondsPerBeat = later > state.beat ? spanSeconds / (later - state.beat) : 60.0 / state.sessionBpm;
    state.playing = session.isPlaying();
    state.playingFromNs = nsOf(session.timeForIsPlaying());

    // The start/stop state seen first after an enable is this peer's own; a change of it is the
    // session's.
    const std::uint64_t enabling = m_enabling.load(std::memory_order_acquire);
    if (enabling != m_reader.enabling) {
        m_reader = Reader{enabling, state.playing, state.playingFromNs, false};
    } else if (state.playing != m_reader.baselinePlaying || state.playingFromNs != m_reader.baselineFromNs) {
        m_reader.startStopUsed = true;
    }
    state.startStopUsed = m_reader.startStopUsed;
    m_cell.publish(state);
}

void LinkSession::proposeTempo(double bpm)
{
    if (!std::isfinite(bpm) || !m_peer)
        return;
    Link& link = m_peer->link;
    Link::SessionState session = link.captureAppSessionState();
    session.setTempo(LinkTempo::played(bpm), microsOf(platform::steadyNow()));
    link.commitAppSessionState(session);
}

void LinkSession::setNotice(Notice notice, void* context)
{
    std::lock_guard lock(m_noticeLock);
    m_notice = notice;
    m_noticeContext = context;
}

void LinkSession::notify()
{
    std::lock_guard lock(m_noticeLock);
    if (m_notice != nullptr)
        m_notice(m_noticeContext);
}

} // namespace rondel
