#include "platform/AlsaMidiService.h"

#include "platform/PortHandle.h"
#include "platform/ShortMessageBytes.h"
#include "platform/ThreadTiming.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <utility>

namespace rondel::platform {

namespace {

void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// sequencerOpens: whether the ALSA sequencer can be opened, asked of alsa-lib directly with its
// error printing silenced, so that a machine without a sequencer leaves nothing on stderr (RtMidi
// and alsa-lib would each print a message before RtMidi throws).
bool sequencerOpens()
{
    snd_lib_error_set_handler(quietAlsaError);
    snd_seq_t* seq = nullptr;
    const bool opened = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) >= 0;
    if (opened) {
        snd_seq_close(seq);
    }
    snd_lib_error_set_handler(nullptr);
    return opened;
}

// ignoreRtMidiError: given to the RtMidi objects that do not send, so that RtMidi neither prints
// nor throws after construction; an open is checked through isPortOpen instead.
void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// recordSendError: given to an open output; RtMidi calls it inside a failing send, on the sending
// thread with the port's send lock held. userData is the port's send-failed flag.
void recordSendError(RtMidiError::Type, const std::string&, void* userData)
{
    *static_cast<bool*>(userData) = true;
}

} // namespace

// PortName: a listed port. listed is the name shown and stored; rtMidi the full RtMidi name at
// enumeration; base the name without its address, and occurrence the number of earlier ports with
// the same base, so that the port is found again when its address has changed.
struct AlsaMidiService::PortName {
    std::string listed;
    std::string rtMidi;
    std::string base;
    unsigned occurrence = 0;
};

struct AlsaMidiService::InputPort {
    PortName name;
    std::unique_ptr<RtMidiIn> in; // GUI thread
    std::atomic<MidiHandle> handle{0};
    std::atomic<MidiInputCallback> callback{nullptr};
    std::atomic<bool> started{false};
    std::atomic<TimePoint::rep> start{0};
    // Input thread only, reset by startInput through fresh: the sum of RtMidi's deltas (queue time
    // of the latest event) and the smallest arrival - queue time seen.
    std::atomic<bool> fresh{true};
    std::int64_t queueNs = 0;
    std::int64_t offsetNs = 0;
};

struct AlsaMidiService::OutputPort {
    PortName name;
    std::mutex sendLock;            // held for one send, or while the port opens or closes
    std::unique_ptr<RtMidiOut> out; // guarded by sendLock
    MidiHandle handle = 0;          // guarded by sendLock
    bool sendFailed = false;        // guarded by sendLock
};

namespace {

// locatePort: the current RtMidi number of a listed port: the port with the same full name if the
// address is unchanged, else the occurrence-th port with the same base name. False when gone.
template <typename Port> bool locatePort(RtMidi& rt, const Port& port, unsigned& number)
{
    const unsigned count = rt.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (rt.getPortName(i) == port.name.rtMidi) {
            number = i;
            return true;
        }
    }
    unsigned seen = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (AlsaMidiService::stablePortName(rt.getPortName(i)) == port.name.base) {
            if (seen == port.name.occurrence) {
                number = i;
                return true;
            }
            ++seen;
        }
    }
    return false;
}

} // namespace

std::shared_ptr<AlsaMidiService> AlsaMidiService::create(const std::string& clientName)
{
    if (!sequencerOpens()) {
        return nullptr;
    }
    try {
        std::shared_ptr<AlsaMidiService> service(new AlsaMidiService(clientName));
        service->enumerate();
        return service;
    } catch (...) {
        return nullptr;
    }
}

std::string AlsaMidiService::stablePortName(const std::string& rtMidiName)
{
    // The address is " <digits>:<digits>" at the very end.
    std::size_t end = rtMidiName.size();
    std::size_t i = end;
    while (i > 0 && rtMidiName[i - 1] >= '0' && rtMidiName[i - 1] <= '9') {
        --i;
    }
    if (i == end || i == 0 || rtMidiName[i - 1] != ':') {
        return rtMidiName;
    }
    end = --i;
    while (i > 0 && rtMidiName[i - 1] >= '0' && rtMidiName[i - 1] <= '9') {
        --i;
    }
    if (i == end || i == 0 || rtMidiName[i - 1] != ' ') {
        return rtMidiName;
    }
    return rtMidiName.substr(0, i - 1);
}

AlsaMidiService::AlsaMidiService(std::string clientName)
    : m_clientName(std::move(clientName))
{
}

AlsaMidiService::~AlsaMidiService()
{
    {
        const std::lock_guard lock(m_queueLock);
        m_quit = true;
    }
    m_queueChanged.notify_all();
    if (m_sender.joinable()) {
        m_sender.join();
    }
    for (auto& port : m_inputs) {
        port->started.store(false);
        port->in.reset();
    }
    for (auto& port : m_outputs) {
        const std::lock_guard lock(port->sendLock);
        port->out.reset();
    }
}

void AlsaMidiService::enumerate()
{
    // Names of one direction, without our own ports, duplicates numbered " #2", " #3"...
    const auto listPorts = [this](RtMidi& rt) {
        std::vector<PortName> names;
        const std::string own = m_clientName + ":";
        const unsigned count = rt.getPortCount();
        for (unsigned i = 0; i < count && names.size() < kMaxPortsPerDirection; ++i) {
            PortName name;
            name.rtMidi = rt.getPortName(i);
            name.base = stablePortName(name.rtMidi);
            if (name.rtMidi.empty() || name.base.starts_with(own)) {
                continue;
            }
            for (const auto& earlier : names) {
                if (earlier.base == name.base) {
                    ++name.occurrence;
                }
            }
            name.listed = name.occurrence == 0 ? name.base : name.base + " #" + std::to_string(name.occurrence + 1);
            names.push_back(std::move(name));
        }
        return names;
    };

    RtMidiIn in(RtMidi::LINUX_ALSA, m_clientName);
    in.setErrorCallback(ignoreRtMidiError);
    for (auto& name : listPorts(in)) {
        auto port = std::make_unique<InputPort>();
        port->name = std::move(name);
        m_inputs.push_back(std::move(port));
    }
    RtMidiOut out(RtMidi::LINUX_ALSA, m_clientName);
    out.setErrorCallback(ignoreRtMidiError);
    for (auto& name : listPorts(out)) {
        auto port = std::make_unique<OutputPort>();
        port->name = std::move(name);
        m_outputs.push_back(std::move(port));
    }
}

std::string AlsaMidiService::systemName() const
{
    return "ALSA";
}

unsigned AlsaMidiService::inputCount()
{
    return static_cast<unsigned>(m_inputs.size());
}

unsigned AlsaMidiService::outputCount()
{
    return static_cast<unsigned>(m_outputs.size());
}

bool AlsaMidiService::inputName(unsigned index, std::string& name)
{
    if (index >= m_inputs.size()) {
        return false;
    }
    name = m_inputs[index]->name.listed;
    return true;
}

bool AlsaMidiService::outputName(unsigned index, std::string& name)
{
    if (index >= m_outputs.size()) {
        return false;
    }
    name = m_outputs[index]->name.listed;
    return true;
}

AlsaMidiService::InputPort* AlsaMidiService::inputOf(MidiHandle handle)
{
    const unsigned index = portHandleIndex(handle);
    if (handle == 0 || index >= m_inputs.size() || m_inputs[index]->handle.load() != handle) {
        return nullptr;
    }
    return m_inputs[index].get();
}

void AlsaMidiService::onInputMessage(double deltaSeconds, std::vector<unsigned char>* message, void* userData)
{
    const std::int64_t arrival = steadyNow().time_since_epoch().count();
    auto& port = *static_cast<InputPort*>(userData);
    // The queue time counts every event the port read, whether it is passed on or not.
    const double deltaNs =
        std::isfinite(deltaSeconds) && deltaSeconds > 0.0 ? std::round(deltaSeconds * 1.0e6) * 1000.0 : 0.0;
    if (port.fresh.exchange(false, std::memory_order_acq_rel)) {
        port.queueNs = 0;
        port.offsetNs = std::numeric_limits<std::int64_t>::max();
    } else {
        port.queueNs += static_cast<std::int64_t>(std::min(deltaNs, 1.0e15));
    }
    port.offsetNs = std::min(port.offsetNs, arrival - port.queueNs);
    std::uint32_t word = 0;
    if (!port.started.load(std::memory_order_acquire) || message == nullptr ||
        !wordFromBytes(std::span<const std::uint8_t>(message->data(), message->size()), word)) {
        return;
    }
    const MidiInputCallback callback = port.callback.load(std::memory_order_acquire);
    if (callback != nullptr) {
        const std::int64_t stamp = port.offsetNs + port.queueNs - port.start.load(std::memory_order_acquire);
        callback(port.handle.load(std::memory_order_acquire), word,
                 std::chrono::nanoseconds(std::max<std::int64_t>(stamp, 0)));
    }
}

bool AlsaMidiService::openInput(unsigned index, MidiInputCallback callback, MidiHandle& handle)
{
    if (index >= m_inputs.size() || callback == nullptr) {
        return false;
    }
    InputPort& port = *m_inputs[index];
    if (port.in) {
        return false;
    }
    try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, m_clientName);
        in->setErrorCallback(ignoreRtMidiError);
        // Timing Clock must come through (it drives the tempo follower); SysEx and Active
        // Sensing are of no use here.
        in->ignoreTypes(true, false, true);
        const MidiHandle opened = makePortHandle(index, ++m_serial);
        port.started.store(false);
        port.callback.store(callback);
        port.handle.store(opened);
        in->setCallback(&AlsaMidiService::onInputMessage, &port);
        unsigned number = 0;
        if (!locatePort(*in, port, number)) {
            port.handle.store(0);
            return false;
        }
        in->openPort(number, "in");
        if (!in->isPortOpen()) {
            port.handle.store(0);
            return false;
        }
        port.in = std::move(in);
        handle = opened;
        return true;
    } catch (...) {
        port.handle.store(0);
        return false;
    }
}

bool AlsaMidiService::startInput(MidiHandle handle)
{
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    port->start.store(steadyNow().time_since_epoch().count(), std::memory_order_release);
    port->fresh.store(true, std::memory_order_release);
    port->started.store(true, std::memory_order_release);
    return true;
}

bool AlsaMidiService::stopInput(MidiHandle handle)
{
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    port->started.store(false, std::memory_order_release);
    return true;
}

bool AlsaMidiService::closeInput(MidiHandle handle)
{
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    port->started.store(false, std::memory_order_release);
    // Destroying the RtMidi object closes the port and joins its input thread, so no callback
    // runs once it is gone.
    port->in.reset();
    port->handle.store(0);
    return true;
}

bool AlsaMidiService::openOutput(unsigned index, MidiHandle& handle)
{
    if (index >= m_outputs.size()) {
        return false;
    }
    OutputPort& port = *m_outputs[index];
    {
        const std::lock_guard lock(port.sendLock);
        if (port.out) {
            return false;
        }
    }
    try {
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, m_clientName);
        out->setErrorCallback(ignoreRtMidiError);
        unsigned number = 0;
        if (!locatePort(*out, port, number)) {
            return false;
        }
        out->openPort(number, "out");
        if (!out->isPortOpen()) {
            return false;
        }
        out->setErrorCallback(recordSendError, &port.sendFailed);
        const std::lock_guard lock(port.sendLock);
        port.out = std::move(out);
        port.handle = makePortHandle(index, ++m_serial);
        handle = port.handle;
        return true;
    } catch (...) {
        return false;
    }
}

bool AlsaMidiService::sendShort(MidiHandle handle, std::uint32_t word)
{
    const unsigned index = portHandleIndex(handle);
    std::array<std::uint8_t, 3> bytes{};
    const unsigned length = bytesFromWord(word, bytes);
    if (handle == 0 || index >= m_outputs.size() || length == 0) {
        return false;
    }
    OutputPort& port = *m_outputs[index];
    const std::lock_guard lock(port.sendLock);
    if (port.handle != handle || !port.out) {
        return false;
    }
    port.sendFailed = false;
    try {
        port.out->sendMessage(bytes.data(), length);
    } catch (...) {
        return false;
    }
    return !port.sendFailed;
}

bool AlsaMidiService::sendShortAt(MidiHandle handle, std::uint32_t word, TimePoint when)
{
    const unsigned index = portHandleIndex(handle);
    std::array<std::uint8_t, 3> bytes{};
    if (handle == 0 || index >= m_outputs.size() || bytesFromWord(word, bytes) == 0) {
        return false;
    }
    {
        OutputPort& port = *m_outputs[index];
        const std::lock_guard lock(port.sendLock);
        if (port.handle != handle || !port.out) {
            return false;
        }
    }
    const TimePoint now = steadyNow();
    if (when > now + kMaxAhead) {
        when = now;
    }
    {
        const std::lock_guard lock(m_queueLock);
        if (m_queueCount == kQueueSize || m_quit) {
            return false;
        }
        if (!m_sender.joinable()) {
            // The one allocation of the timed path, made by the first timed send of the run.
            try {
                m_sender = std::thread([this] { runSender(); });
            } catch (...) {
                return false;
            }
        }
        m_queue[(m_queueHead + m_queueCount) % kQueueSize] = Timed{handle, word, when};
        ++m_queueCount;
    }
    m_queueChanged.notify_one();
    return true;
}

void AlsaMidiService::runSender()
{
    lowerTimerSlack();
    std::unique_lock lock(m_queueLock);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_quit || m_queueCount > 0; });
        if (m_quit) {
            return;
        }
        const Timed next = m_queue[m_queueHead];
        if (steadyNow() < next.when) {
            // Woken early by a new message or spuriously: look again, the head may not have changed.
            m_queueChanged.wait_until(lock, next.when, [this] { return m_quit; });
            continue;
        }
        m_queueHead = (m_queueHead + 1) % kQueueSize;
        --m_queueCount;
        lock.unlock();
        // A port closed or gone since: the message is dropped.
        sendShort(next.handle, next.word);
        lock.lock();
    }
}

bool AlsaMidiService::closeOutput(MidiHandle handle)
{
    const unsigned index = portHandleIndex(handle);
    if (handle == 0 || index >= m_outputs.size()) {
        return false;
    }
    OutputPort& port = *m_outputs[index];
    std::unique_ptr<RtMidiOut> out;
    {
        const std::lock_guard lock(port.sendLock);
        if (port.handle != handle || !port.out) {
            return false;
        }
        out = std::move(port.out);
        port.handle = 0;
    }
    return true;
}

} // namespace rondel::platform
