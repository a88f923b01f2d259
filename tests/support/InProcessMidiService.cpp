#include "tests/support/InProcessMidiService.h"

#include "platform/PortHandle.h"
#include "platform/ShortMessageBytes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace rondel::platform {

namespace {

// kReservedSends: sends each output port records before its list grows, so that a test can count
// the allocations of a sending path without counting the fake's.
constexpr std::size_t kReservedSends = 4096;

// Gives each fault its own bit, so several can be on at once: Name is 1 and Vanished is 16,
// together 17.
unsigned bit(InProcessMidiService::Fault fault)
{
    return 1u << static_cast<unsigned>(fault);
}

} // namespace

InProcessMidiService::InProcessMidiService(std::string systemName)
    : m_systemName(std::move(systemName))
{
}

InProcessMidiService::~InProcessMidiService()
{
    {
        // The flag is set under the lock so that the worker cannot test its condition, miss the
        // change and then sleep through the notification. The block ends before join because the
        // worker needs the lock to see the flag.
        const std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_poster.joinable()) {
        m_poster.join();
    }
}

unsigned InProcessMidiService::addInput(std::string name)
{
    unsigned index = 0;
    {
        const std::lock_guard lock(m_lock);
        if (!appear(m_inputs, name, index)) {
            m_inputs.emplace_back().name = std::move(name);
            index = static_cast<unsigned>(m_inputs.size() - 1);
        }
    }
    notifyPortsChanged();
    return index;
}

unsigned InProcessMidiService::addOutput(std::string name)
{
    unsigned index = 0;
    {
        const std::lock_guard lock(m_lock);
        if (!appear(m_outputs, name, index)) {
            OutputPort& port = m_outputs.emplace_back();
            port.name = std::move(name);
            port.sent.reserve(kReservedSends);
            index = static_cast<unsigned>(m_outputs.size() - 1);
        }
    }
    notifyPortsChanged();
    return index;
}

void InProcessMidiService::setFault(Direction direction, unsigned index, Fault fault, bool on)
{
    {
        const std::lock_guard lock(m_lock);
        Port* port = nullptr;
        if (direction == Direction::Input && index < m_inputs.size()) {
            port = &m_inputs[index];
        } else if (direction == Direction::Output && index < m_outputs.size()) {
            port = &m_outputs[index];
        }
        if (port != nullptr) {
            // Changes one bit and leaves the others: with faults at 17, turning Vanished off
            // leaves 1. An index without a port changes nothing.
            port->faults = on ? (port->faults | bit(fault)) : (port->faults & ~bit(fault));
        }
    }
    if (fault == Fault::Vanished) {
        notifyPortsChanged();
    }
}

void InProcessMidiService::setPortsChangedNotice(PortsChangedNotice notice, void* context)
{
    // Waits for a notice that is running, so once this returns the previous notice and context are
    // no longer in use. For the same reason a notice must not call this function, nor add a port.
    const std::lock_guard lock(m_noticeLock);
    m_notice = notice;
    m_noticeContext = context;
}

void InProcessMidiService::notifyPortsChanged()
{
    const std::lock_guard lock(m_noticeLock);
    if (m_notice != nullptr) {
        m_notice(m_noticeContext);
    }
}

void InProcessMidiService::setAudioCycles(bool on)
{
    const std::lock_guard lock(m_cycleLock);
    m_audioCycles = on;
    if (!on) {
        m_cycleListener = nullptr;
    }
}

bool InProcessMidiService::runCycle(TimePoint from, TimePoint until)
{
    const std::lock_guard lock(m_cycleLock);
    if (!m_audioCycles || m_cycleListener == nullptr) {
        return false;
    }
    m_cycleListener(m_cycleContext, from, until);
    return true;
}

bool InProcessMidiService::setCycleListener(CycleListener listener, void* context)
{
    const std::lock_guard lock(m_cycleLock);
    m_cycleListener = nullptr;
    if (listener == nullptr || !m_audioCycles) {
        return listener == nullptr;
    }
    m_cycleListener = listener;
    m_cycleContext = context;
    return true;
}

bool InProcessMidiService::cyclesRunning() const
{
    const std::lock_guard lock(m_cycleLock);
    return m_audioCycles;
}

bool InProcessMidiService::refreshPorts()
{
    const std::lock_guard lock(m_lock);
    bool changed = m_inputs.size() != m_refreshedInputs || m_outputs.size() != m_refreshedOutputs;
    m_refreshedInputs = m_inputs.size();
    m_refreshedOutputs = m_outputs.size();
    const auto update = [&changed](Port& port) {
        const bool absent = gone(port);
        changed = changed || absent != port.reportedAbsent;
        port.reportedAbsent = absent;
    };
    for (Port& port : m_inputs) {
        update(port);
    }
    for (Port& port : m_outputs) {
        update(port);
    }
    return changed;
}

template <typename Ports>
bool InProcessMidiService::expect(Ports& ports, std::size_t& refreshed, const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    if (std::any_of(ports.begin(), ports.end(), [&name](const Port& port) { return port.name == name; })) {
        return true;
    }
    // Listed at once, as the caller lists its device now: not a change for the next refreshPorts.
    auto& port = ports.emplace_back();
    port.name = name;
    port.awaited = true;
    port.reportedAbsent = true;
    if constexpr (requires { port.sent; }) {
        port.sent.reserve(kReservedSends);
    }
    if (refreshed + 1 == ports.size()) {
        ++refreshed;
    }
    return true;
}

template <typename Ports> bool InProcessMidiService::appear(Ports& ports, const std::string& name, unsigned& index)
{
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].awaited && ports[i].name == name) {
            ports[i].awaited = false;
            index = static_cast<unsigned>(i);
            return true;
        }
    }
    return false;
}

bool InProcessMidiService::expectInput(const std::string& name)
{
    const std::lock_guard lock(m_lock);
    return expect(m_inputs, m_refreshedInputs, name);
}

bool InProcessMidiService::expectOutput(const std::string& name)
{
    const std::lock_guard lock(m_lock);
    return expect(m_outputs, m_refreshedOutputs, name);
}

bool InProcessMidiService::inputPresent(unsigned index)
{
    const std::lock_guard lock(m_lock);
    // Answers from the state stored by refreshPorts, not from the fault itself, so a port that has
    // just vanished counts as present until the next refresh.
    return index < m_inputs.size() && !m_inputs[index].reportedAbsent;
}

bool InProcessMidiService::outputPresent(unsigned index)
{
    const std::lock_guard lock(m_lock);
    return index < m_outputs.size() && !m_outputs[index].reportedAbsent;
}

bool InProcessMidiService::has(const Port& port, Fault fault)
{
    return (port.faults & bit(fault)) != 0;
}

bool InProcessMidiService::gone(const Port& port)
{
    return port.awaited || has(port, Fault::Vanished);
}

bool InProcessMidiService::deliver(std::unique_lock<std::mutex>& lock, unsigned index, std::uint32_t word,
                                   std::chrono::nanoseconds stamp)
{
    if (index >= m_inputs.size()) {
        return false;
    }
    InputPort& port = m_inputs[index];
    if (port.handle == 0 || !port.started || gone(port)) {
        return false;
    }
    const MidiInputCallback callback = port.callback;
    const MidiHandle handle = port.handle;
    ++port.delivering;
    lock.unlock();
    callback(handle, word, std::max(stamp, std::chrono::nanoseconds::zero()));
    lock.lock();
    --port.delivering;
    m_changed.notify_all();
    return true;
}

bool InProcessMidiService::inject(unsigned index, std::uint32_t word, std::chrono::nanoseconds stamp)
{
    std::unique_lock lock(m_lock);
    return deliver(lock, index, word, stamp);
}

void InProcessMidiService::post(unsigned index, std::uint32_t word, std::chrono::nanoseconds stamp)
{
    {
        const std::lock_guard lock(m_lock);
        m_posted.push_back({index, word, stamp});
        ++m_postedCount;
        // The test and the start both happen under the lock, so simultaneous posts start one
        // worker between them. The new thread waits for the lock until this block ends.
        if (!m_poster.joinable()) {
            m_poster = std::thread([this] { runPosted(); });
        }
    }
    m_changed.notify_all();
}

void InProcessMidiService::runPosted()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_posted.empty(); });
        // Tested before the queue, so messages still waiting at shutdown are dropped.
        if (m_stopping) {
            return;
        }
        // Copied and removed first, because deliver releases the lock and other threads may then
        // add to the queue.
        const Posted message = m_posted.front();
        m_posted.pop_front();
        deliver(lock, message.index, message.word, message.stamp);
        // Counted even if the port refused the message; otherwise waitForPosted would never reach
        // its target.
        ++m_handledCount;
        m_changed.notify_all();
    }
}

void InProcessMidiService::waitForPosted()
{
    std::unique_lock lock(m_lock);
    // The target is fixed on entry: with 5 posted and 3 handled it waits for two more, however
    // many are posted meanwhile. A callback running on the worker must not call this, as its own
    // message is counted only after it returns.
    const std::uint64_t target = m_postedCount;
    m_changed.wait(lock, [this, target] { return m_handledCount >= target || m_stopping; });
}

std::vector<InProcessMidiService::SentMessage> InProcessMidiService::sent(unsigned index) const
{
    const std::lock_guard lock(m_lock);
    return index < m_outputs.size() ? m_outputs[index].sent : std::vector<SentMessage>{};
}

std::vector<std::uint32_t> InProcessMidiService::sentWords(unsigned index) const
{
    std::vector<std::uint32_t> words;
    // sent takes the lock and returns a copy, so this function must not hold the lock itself.
    for (const SentMessage& message : sent(index)) {
        words.push_back(message.word);
    }
    return words;
}

void InProcessMidiService::clearSent(unsigned index)
{
    const std::lock_guard lock(m_lock);
    if (index < m_outputs.size()) {
        // clear keeps the vector's capacity, so the space reserved in addOutput remains for later
        // sends.
        m_outputs[index].sent.clear();
    }
}

bool InProcessMidiService::waitForSent(unsigned index, std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    // An index without a port counts as not enough yet, so the wait goes on until the timeout and
    // then gives false.
    return m_changed.wait_for(lock, timeout,
                              [&] { return index < m_outputs.size() && m_outputs[index].sent.size() >= count; });
}

InProcessMidiService::Calls InProcessMidiService::calls(Direction direction, unsigned index) const
{
    const std::lock_guard lock(m_lock);
    if (direction == Direction::Input) {
        return index < m_inputs.size() ? m_inputs[index].calls : Calls{};
    }
    return index < m_outputs.size() ? m_outputs[index].calls : Calls{};
}

bool InProcessMidiService::isInputOpen(unsigned index) const
{
    const std::lock_guard lock(m_lock);
    return index < m_inputs.size() && m_inputs[index].handle != 0;
}

bool InProcessMidiService::isInputStarted(unsigned index) const
{
    const std::lock_guard lock(m_lock);
    return index < m_inputs.size() && m_inputs[index].started;
}

bool InProcessMidiService::isOutputOpen(unsigned index) const
{
    const std::lock_guard lock(m_lock);
    return index < m_outputs.size() && m_outputs[index].handle != 0;
}

std::string InProcessMidiService::systemName() const
{
    return m_systemName;
}

unsigned InProcessMidiService::inputCount()
{
    const std::lock_guard lock(m_lock);
    return static_cast<unsigned>(m_inputs.size());
}

unsigned InProcessMidiService::outputCount()
{
    const std::lock_guard lock(m_lock);
    return static_cast<unsigned>(m_outputs.size());
}

bool InProcessMidiService::inputName(unsigned index, std::string& name)
{
    const std::lock_guard lock(m_lock);
    // On failure the caller's name is left as it was.
    if (index >= m_inputs.size() || has(m_inputs[index], Fault::Name)) {
        return false;
    }
    name = m_inputs[index].name;
    return true;
}

bool InProcessMidiService::outputName(unsigned index, std::string& name)
{
    const std::lock_guard lock(m_lock);
    if (index >= m_outputs.size() || has(m_outputs[index], Fault::Name)) {
        return false;
    }
    name = m_outputs[index].name;
    return true;
}

// Call with m_lock held. The whole handle is compared, not just its index, so a handle from before
// a close no longer matches after the port is reopened with a new serial. Zero is refused first
// because closed ports hold zero.
InProcessMidiService::InputPort* InProcessMidiService::inputOf(MidiHandle handle)
{
    const unsigned index = portHandleIndex(handle);
    if (handle == 0 || index >= m_inputs.size() || m_inputs[index].handle != handle) {
        return nullptr;
    }
    return &m_inputs[index];
}

InProcessMidiService::OutputPort* InProcessMidiService::outputOf(MidiHandle handle)
{
    const unsigned index = portHandleIndex(handle);
    if (handle == 0 || index >= m_outputs.size() || m_outputs[index].handle != handle) {
        return nullptr;
    }
    return &m_outputs[index];
}

bool InProcessMidiService::openInput(unsigned index, MidiInputCallback callback, MidiHandle& handle)
{
    const std::lock_guard lock(m_lock);
    if (index >= m_inputs.size()) {
        return false;
    }
    InputPort& port = m_inputs[index];
    // Counted before the checks, so refused attempts show up in calls as well.
    ++port.calls.open;
    if (port.handle != 0 || callback == nullptr || has(port, Fault::Open) || has(port, Fault::Vanished)) {
        return false;
    }
    // Inputs and outputs draw on the same serial, which advances only when an open succeeds.
    port.handle = makePortHandle(index, ++m_serial);
    port.callback = callback;
    port.started = false;
    handle = port.handle;
    return true;
}

bool InProcessMidiService::startInput(MidiHandle handle)
{
    const std::lock_guard lock(m_lock);
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    // A start that fails by fault is counted, but a handle that matches no port has nowhere to be
    // counted.
    ++port->calls.start;
    if (has(*port, Fault::Start)) {
        return false;
    }
    port->started = true;
    return true;
}

bool InProcessMidiService::stopInput(MidiHandle handle)
{
    const std::lock_guard lock(m_lock);
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    ++port->calls.stop;
    // Prevents new deliveries but does not wait for one already running; closeInput does that.
    port->started = false;
    return true;
}

bool InProcessMidiService::closeInput(MidiHandle handle)
{
    std::unique_lock lock(m_lock);
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    ++port->calls.close;
    // Cleared before the wait so that no new delivery can begin. The wait releases the lock, which
    // deliver needs to lower its count.
    port->handle = 0;
    port->started = false;
    m_changed.wait(lock, [port] { return port->delivering == 0; });
    return true;
}

bool InProcessMidiService::openOutput(unsigned index, MidiHandle& handle)
{
    const std::lock_guard lock(m_lock);
    if (index >= m_outputs.size()) {
        return false;
    }
    OutputPort& port = m_outputs[index];
    ++port.calls.open;
    if (port.handle != 0 || has(port, Fault::Open) || has(port, Fault::Vanished)) {
        return false;
    }
    port.handle = makePortHandle(index, ++m_serial);
    handle = port.handle;
    return true;
}

bool InProcessMidiService::sendShort(MidiHandle handle, std::uint32_t word)
{
    // Read before record waits for the lock, so contention does not move the intended time.
    const TimePoint now = steadyNow();
    return record(handle, word, now, false);
}

bool InProcessMidiService::sendShortAt(MidiHandle handle, std::uint32_t word, TimePoint when)
{
    return record(handle, word, when, true);
}

bool InProcessMidiService::record(MidiHandle handle, std::uint32_t word, TimePoint intended, bool timed)
{
    {
        const std::lock_guard lock(m_lock);
        OutputPort* port = outputOf(handle);
        if (port == nullptr) {
            return false;
        }
        ++port->calls.send;
        std::array<std::uint8_t, 3> bytes{};
        if (has(*port, Fault::Send) || gone(*port) || bytesFromWord(word, bytes) == 0) {
            return false;
        }
        port->sent.push_back({word, steadyNow(), intended, timed});
    }
    m_changed.notify_all();
    return true;
}

bool InProcessMidiService::closeOutput(MidiHandle handle)
{
    const std::lock_guard lock(m_lock);
    OutputPort* port = outputOf(handle);
    if (port == nullptr) {
        return false;
    }
    ++port->calls.close;
    // No wait is needed as for inputs, since a send is recorded entirely under the lock. The sent
    // list stays readable after closing, and a reopened port adds to it.
    port->handle = 0;
    return true;
}

} // namespace rondel::platform
