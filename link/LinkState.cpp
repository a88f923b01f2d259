#include "link/LinkState.h"

#include <algorithm>
#include <cmath>

namespace rondel {

double LinkState::phase() const
{
    const double inBar = std::fmod(beat, Quantum);
    return inBar < 0.0 ? inBar + Quantum : inBar;
}

double LinkState::beatAt(std::int64_t ns) const
{
    return beat + static_cast<double>(ns - anchorNs) * 1.0e-9 / secondsPerBeat;
}

std::int64_t LinkState::nsAt(double atBeat) const
{
    return anchorNs + std::llround((atBeat - beat) * secondsPerBeat * 1.0e9);
}

namespace LinkTempo {

double played(double bpm)
{
    if (!std::isfinite(bpm))
        return MinBpm;
    return std::clamp(bpm, MinBpm, MaxBpm);
}

bool outside(double bpm)
{
    return !(bpm >= MinBpm && bpm <= MaxBpm);
}

} // namespace LinkTempo

void LinkCell::publish(const LinkState& state)
{
    const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_enabled.store(state.enabled, std::memory_order_relaxed);
    m_peers.store(state.peers, std::memory_order_relaxed);
    m_sessionBpm.store(state.sessionBpm, std::memory_order_relaxed);
    m_anchorNs.store(state.anchorNs, std::memory_order_relaxed);
    m_beat.store(state.beat, std::memory_order_relaxed);
    m_secondsPerBeat.store(state.secondsPerBeat, std::memory_order_relaxed);
    m_startStopUsed.store(state.startStopUsed, std::memory_order_relaxed);
    m_playing.store(state.playing, std::memory_order_relaxed);
    m_playingFromNs.store(state.playingFromNs, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
}

LinkState LinkCell::read() const
{
    for (;;) {
        const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
        LinkState state;
        state.enabled = m_enabled.load(std::memory_order_relaxed);
        state.peers = m_peers.load(std::memory_order_relaxed);
        state.sessionBpm = m_sessionBpm.load(std::memory_order_relaxed);
        state.anchorNs = m_anchorNs.load(std::memory_order_relaxed);
        state.beat = m_beat.load(std::memory_order_relaxed);
        state.secondsPerBeat = m_secondsPerBeat.load(std::memory_order_relaxed);
        state.startStopUsed = m_startStopUsed.load(std::memory_order_relaxed);
        state.playing = m_playing.load(std::memory_order_relaxed);
        state.playingFromNs = m_playingFromNs.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1U) == 0 && m_sequence.load(std::memory_order_relaxed) == before)
            return state;
    }
}

} // namespace rondel
