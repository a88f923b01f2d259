#include "platform/AlsaMidiService.h"

#include "platform/PortHandle.h"
#include "platform/PortNames.h"
#include "platform/ShortMessageBytes.h"
#include "platform/ThreadTiming.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

// ignoreRtMidiError: given to the RtMidi objects that do not send, so that RtMidi neither prints
// nor throws after construction; an open is checked through isPortOpen instead.
void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// recordSendError: given to an open output; RtMidi calls it inside a failing send, on the sending
// thread with the port's send lock held. userData is the port's send-failed flag.
void recordSendError(RtMidiError::Type, const std::string&, void* userData)
{
    *static_cast<bool*>(userData) = true;
}

// kPortNameLimit: the longest port name the sequencer keeps, in bytes.
constexpr std::size_t kPortNameLimit = 63;

// placeOnSteadyClock: the stamp of an input event, counted from startNs, whose sequencer queue
// time is queueNs and which was read at arrivalNs on the steady clock; offsetNs is the port's
// smallest (arrival - queue time) so far, updated here. Never negative.
std::int64_t placeOnSteadyClock(std::int64_t arrivalNs, std::int64_t queueNs, std::int64_t startNs,
                                std::int64_t& offsetNs)
{
    offsetNs = std::min(offsetNs, arrivalNs - queueNs);
    return std::max<std::int64_t>(offsetNs + queueNs - startNs, 0);
}

} // namespace

// OwnClient: the sequencer client of the service itself. seq is opened non-blocking; its input
// side is read by the reader thread only, its output side used under the own output port's
// sendLock (alsa-lib keeps the two apart). encoder is used under that lock too, decoder by the
// reader thread only. wake is a pipe whose write end stops the reader.
struct AlsaMidiService::OwnClient {
    snd_seq_t* seq = nullptr;
    int id = -1;
    int inPort = -1;
    int outPort = -1;
    int announcePort = -1;
    int queue = -1;
    snd_midi_event_t* encoder = nullptr;
    snd_midi_event_t* decoder = nullptr;
    std::array<int, 2> wake{-1, -1};

    OwnClient() = default;
    OwnClient(const OwnClient&) = delete;
    OwnClient& operator=(const OwnClient&) = delete;
    ~OwnClient()
    {
        if (encoder != nullptr)
            snd_midi_event_free(encoder);
        if (decoder != nullptr)
            snd_midi_event_free(decoder);
        if (seq != nullptr)
            snd_seq_close(seq);
        for (const int fd : wake) {
            if (fd >= 0)
                close(fd);
        }
    }
};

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
    bool own = false;             // the own client's "in" port
    bool present = true;          // GUI thread
    std::unique_ptr<RtMidiIn> in; // GUI thread
    std::mutex delivery;          // own port: held by the reader thread while it calls the callback
    std::atomic<MidiHandle> handle{0};
    std::atomic<MidiInputCallback> callback{nullptr};
    std::atomic<bool> started{false};
    std::atomic<TimePoint::rep> start{0};
    // Input (or reader) thread only, reset by startInput through fresh: the queue time of the
    // latest event (for RtMidi, the sum of its deltas) and the smallest arrival - queue time seen.
    std::atomic<bool> fresh{true};
    std::int64_t queueNs = 0;
    std::int64_t offsetNs = 0;
    PortCounters counters; // own port: the input pool's overruns (reader thread writes)
};

struct AlsaMidiService::OutputPort {
    PortName name;
    bool own = false;                  // the own client's "out" port
    bool present = true;               // GUI thread
    std::atomic<bool> reachable{true}; // present, as the senders and the sender thread see it
    std::mutex sendLock;               // held for one send, or while the port opens or closes
    std::unique_ptr<RtMidiOut> out;    // guarded by sendLock
    std::atomic<MidiHandle> handle{0}; // changed under sendLock; 0 while closed
    bool sendFailed = false;           // guarded by sendLock
    OutputTimeline timeline;           // senders hand over, the sender thread writes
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
    try {
        std::shared_ptr<AlsaMidiService> service(new AlsaMidiService(clientName));
        if (!service->openOwnClient()) {
            return nullptr;
        }
        service->enumerate();
        service->m_reader = std::thread([raw = service.get()] { raw->runReader(); });
        // Started before any port can be opened, so a timed send never finds it missing.
        service->m_sender = std::thread([raw = service.get()] { raw->runSender(); });
        return service;
    } catch (...) {
        return nullptr;
    }
}

bool AlsaMidiService::openOwnClient()
{
    auto own = std::make_unique<OwnClient>();
    // Asked with alsa-lib's error printing silenced, so that a machine without a sequencer leaves
    // nothing on stderr.
    snd_lib_error_set_handler(quietAlsaError);
    const bool opened = snd_seq_open(&own->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) >= 0;
    snd_lib_error_set_handler(nullptr);
    if (!opened) {
        own->seq = nullptr;
        return false;
    }
    snd_seq_t* seq = own->seq;
    snd_seq_set_client_name(seq, m_clientName.c_str());
    own->id = snd_seq_client_id(seq);
    own->queue = snd_seq_alloc_named_queue(seq, m_clientName.c_str());
    if (own->id < 0 || own->queue < 0) {
        return false;
    }
    // The own input is stamped by the sequencer with the queue's real time on arrival.
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, "in");
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_timestamping(info, 1);
    snd_seq_port_info_set_timestamp_real(info, 1);
    snd_seq_port_info_set_timestamp_queue(info, own->queue);
    if (snd_seq_create_port(seq, info) < 0) {
        return false;
    }
    own->inPort = snd_seq_port_info_get_port(info);
    own->outPort = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // A port no patchbay lists (no subscription rights), for the announce events.
    own->announcePort = snd_seq_create_simple_port(seq, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                   SND_SEQ_PORT_TYPE_APPLICATION);
    if (own->outPort < 0 || own->announcePort < 0 ||
        snd_seq_connect_from(seq, own->announcePort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0 ||
        snd_seq_start_queue(seq, own->queue, nullptr) < 0 || snd_seq_drain_output(seq) < 0) {
        return false;
    }
    if (snd_midi_event_new(16, &own->encoder) < 0 || snd_midi_event_new(16, &own->decoder) < 0) {
        return false;
    }
    // Every decoded message carries its status byte.
    snd_midi_event_no_status(own->decoder, 1);
    if (pipe(own->wake.data()) != 0) {
        own->wake = {-1, -1};
        return false;
    }
    m_own = std::move(own);
    return true;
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
    if (m_reader.joinable()) {
        const char stop = 0;
        while (write(m_own->wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        m_reader.join();
    }
    // The sender ends before the ports and the own client it sends through.
    m_timelines.stop();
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
    // The own client closes with m_own, after every thread that used it.
}

std::vector<AlsaMidiService::PortName> AlsaMidiService::listPorts(bool inputs)
{
    // RtMidi's name of a port is "<client>:<port> <client number>:<port number>"; the names are
    // made the same way here, so an open finds its port in RtMidi's list.
    std::vector<PortName> names;
    const std::string own = m_clientName + ":";
    const unsigned wanted = inputs ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                   : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(m_own->seq, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        if (number == SND_SEQ_CLIENT_SYSTEM || number == m_own->id) {
            continue;
        }
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(m_own->seq, port) >= 0 && names.size() < kMaxPortsPerDirection) {
            const unsigned type = snd_seq_port_info_get_type(port);
            const unsigned caps = snd_seq_port_info_get_capability(port);
            if ((type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION)) ==
                    0 ||
                (caps & wanted) != wanted) {
                continue;
            }
            PortName name;
            name.rtMidi = std::string(snd_seq_client_info_get_name(client)) + ":" + snd_seq_port_info_get_name(port) +
                          " " + std::to_string(number) + ":" + std::to_string(snd_seq_port_info_get_port(port));
            name.base = stablePortName(name.rtMidi);
            // Our own clients that reach other ports (and those of another program of ours).
            if (name.base.starts_with(own)) {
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
    }
    return names;
}

void AlsaMidiService::enumerate()
{
    m_inputs.reserve(kMaxPortsPerDirection);
    m_outputs.reserve(kMaxPortsPerDirection);
    auto ownIn = std::make_unique<InputPort>();
    ownIn->own = true;
    ownIn->name.listed = m_clientName + ":in";
    m_inputs.push_back(std::move(ownIn));
    auto ownOut = std::make_unique<OutputPort>();
    ownOut->own = true;
    ownOut->name.listed = m_clientName + ":out";
    m_outputs.push_back(std::move(ownOut));
    for (auto& name : listPorts(true)) {
        if (m_inputs.size() == kMaxPortsPerDirection) {
            break;
        }
        auto port = std::make_unique<InputPort>();
        port->name = std::move(name);
        m_inputs.push_back(std::move(port));
    }
    for (auto& name : listPorts(false)) {
        if (m_outputs.size() == kMaxPortsPerDirection) {
            break;
        }
        auto port = std::make_unique<OutputPort>();
        port->name = std::move(name);
        m_outputs.push_back(std::move(port));
    }
    m_inputCount.store(static_cast<unsigned>(m_inputs.size()), std::memory_order_release);
    m_outputCount.store(static_cast<unsigned>(m_outputs.size()), std::memory_order_release);
}

void AlsaMidiService::runReader()
{
    snd_seq_t* seq = m_own->seq;
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds.back() = pollfd{m_own->wake[0], POLLIN, 0};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds.back().revents != 0) {
            return;
        }
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int read = snd_seq_event_input(seq, &event);
            if (read == -ENOSPC) {
                // The input pool ran over: events were lost (how many is not told); the next
                // ones are read.
                PortCounters& counters = m_inputs[0]->counters;
                PortCounters::add(counters.dropped);
                PortCounters::add(counters.full);
                continue;
            }
            if (read < 0 || event == nullptr) {
                break;
            }
            readOwnEvent(event);
        }
    }
}

void AlsaMidiService::readOwnEvent(const void* raw)
{
    const auto* event = static_cast<const snd_seq_event_t*>(raw);
    if (event->dest.port == m_own->announcePort) {
        switch (event->type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            if (event->data.addr.client != m_own->id) {
                const std::lock_guard lock(m_noticeLock);
                if (m_notice != nullptr) {
                    m_notice(m_noticeContext);
                }
            }
            break;
        default:
            break;
        }
        return;
    }
    if (event->dest.port != m_own->inPort) {
        return;
    }
    const std::int64_t arrival = steadyNow().time_since_epoch().count();
    InputPort& port = *m_inputs[0];
    const std::int64_t startNs = port.start.load(std::memory_order_acquire);
    if (port.fresh.exchange(false, std::memory_order_acq_rel)) {
        port.offsetNs = std::numeric_limits<std::int64_t>::max();
    }
    std::int64_t stamp = std::max<std::int64_t>(arrival - startNs, 0);
    if ((event->flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL) {
        port.queueNs = static_cast<std::int64_t>(event->time.time.tv_sec) * 1000000000 +
                       static_cast<std::int64_t>(event->time.time.tv_nsec);
        stamp = placeOnSteadyClock(arrival, port.queueNs, startNs, port.offsetNs);
    }
    std::array<unsigned char, 16> bytes{};
    snd_midi_event_reset_decode(m_own->decoder);
    const long length = snd_midi_event_decode(m_own->decoder, bytes.data(), bytes.size(), event);
    std::uint32_t word = 0;
    if (length <= 0 ||
        !wordFromBytes(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(length)), word)) {
        return;
    }
    const std::lock_guard lock(port.delivery);
    const MidiInputCallback callback = port.callback.load(std::memory_order_acquire);
    if (callback != nullptr && port.started.load(std::memory_order_acquire)) {
        callback(port.handle.load(std::memory_order_acquire), word, std::chrono::nanoseconds(stamp));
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
    const std::int64_t stamp =
        placeOnSteadyClock(arrival, port.queueNs, port.start.load(std::memory_order_acquire), port.offsetNs);
    std::uint32_t word = 0;
    if (!port.started.load(std::memory_order_acquire) || message == nullptr ||
        !wordFromBytes(std::span<const std::uint8_t>(message->data(), message->size()), word)) {
        return;
    }
    const MidiInputCallback callback = port.callback.load(std::memory_order_acquire);
    if (callback != nullptr) {
        callback(port.handle.load(std::memory_order_acquire), word, std::chrono::nanoseconds(stamp));
    }
}

bool AlsaMidiService::openInput(unsigned index, MidiInputCallback callback, MidiHandle& handle)
{
    if (index >= m_inputs.size() || callback == nullptr) {
        return false;
    }
    InputPort& port = *m_inputs[index];
    if (port.handle.load() != 0) {
        return false;
    }
    const MidiHandle opened = makePortHandle(index, ++m_serial);
    if (port.own) {
        // The own port is always there; opening it only lets its events through.
        const std::lock_guard lock(port.delivery);
        port.started.store(false);
        port.callback.store(callback);
        port.handle.store(opened);
        handle = opened;
        return true;
    }
    try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, m_clientName);
        in->setErrorCallback(ignoreRtMidiError);
        // Timing Clock must come through (it drives the tempo follower); SysEx and Active
        // Sensing are of no use here.
        in->ignoreTypes(true, false, true);
        port.started.store(false);
        port.callback.store(callback);
        port.handle.store(opened);
        in->setCallback(&AlsaMidiService::onInputMessage, &port);
        unsigned number = 0;
        if (!locatePort(*in, port, number)) {
            port.handle.store(0);
            return false;
        }
        in->openPort(number, portNameFor("from ", port.name.listed, kPortNameLimit));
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
    if (port->own) {
        // The reader thread calls the callback only with delivery held.
        const std::lock_guard lock(port->delivery);
        port->callback.store(nullptr);
        port->handle.store(0);
        return true;
    }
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
        if (port.handle.load() != 0) {
            return false;
        }
        if (port.own) {
            handle = makePortHandle(index, ++m_serial);
            port.handle.store(handle);
            return true;
        }
    }
    try {
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, m_clientName);
        out->setErrorCallback(ignoreRtMidiError);
        unsigned number = 0;
        if (!locatePort(*out, port, number)) {
            return false;
        }
        out->openPort(number, portNameFor("to ", port.name.listed, kPortNameLimit));
        if (!out->isPortOpen()) {
            return false;
        }
        out->setErrorCallback(recordSendError, &port.sendFailed);
        const std::lock_guard lock(port.sendLock);
        port.out = std::move(out);
        handle = makePortHandle(index, ++m_serial);
        port.handle.store(handle);
        return true;
    } catch (...) {
        return false;
    }
}

bool AlsaMidiService::sendShort(MidiHandle handle, std::uint32_t word)
{
    const unsigned index = portHandleIndex(handle);
    if (handle == 0 || index >= m_outputCount.load(std::memory_order_acquire)) {
        return false;
    }
    OutputPort& port = *m_outputs[index];
    const std::lock_guard lock(port.sendLock);
    return port.handle.load() == handle && sendNow(port, word);
}

bool AlsaMidiService::sendNow(OutputPort& port, std::uint32_t word)
{
    std::array<std::uint8_t, 3> bytes{};
    const unsigned length = bytesFromWord(word, bytes);
    if (length == 0) {
        return false;
    }
    if (port.own) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_midi_event_reset_encode(m_own->encoder);
        if (snd_midi_event_encode(m_own->encoder, bytes.data(), length, &event) != static_cast<long>(length) ||
            event.type == SND_SEQ_EVENT_NONE) {
            return false;
        }
        snd_seq_ev_set_source(&event, m_own->outPort);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        return snd_seq_event_output_direct(m_own->seq, &event) >= 0;
    }
    if (!port.out) {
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
    if (handle == 0 || index >= m_outputCount.load(std::memory_order_acquire) || bytesFromWord(word, bytes) == 0) {
        return false;
    }
    OutputPort& port = *m_outputs[index];
    if (port.handle.load() != handle || !port.reachable.load()) {
        port.timeline.refuse();
        return false;
    }
    const TimePoint now = steadyNow();
    if (when > now + kMaxAhead) {
        when = now;
    }
    if (!port.timeline.hand(word, when.time_since_epoch().count(), handle)) {
        return false;
    }
    m_timelines.wake();
    return true;
}

void AlsaMidiService::runSender()
{
    lowerTimerSlack();
    raiseToRealtime();
    m_timelines.run([this] { return m_outputCount.load(std::memory_order_acquire); },
                    [this](std::size_t index) {
                        OutputPort& port = *m_outputs[index];
                        const MidiHandle opening = port.reachable.load() ? port.handle.load() : 0;
                        return TimelineSender::Port{port.timeline, opening};
                    },
                    [this](std::size_t index, MidiHandle opening, std::uint32_t word) {
                        return sendTimed(*m_outputs[index], opening, word);
                    });
}

TimelineSender::Delivery AlsaMidiService::sendTimed(OutputPort& port, MidiHandle opening, std::uint32_t word)
{
    const std::lock_guard lock(port.sendLock);
    if (port.handle.load() != opening) {
        return TimelineSender::Delivery::Closed;
    }
    return sendNow(port, word) ? TimelineSender::Delivery::Sent : TimelineSender::Delivery::Full;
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
        if (port.handle.load() != handle || (!port.own && !port.out)) {
            return false;
        }
        out = std::move(port.out);
        port.handle.store(0);
    }
    // What still waits for the port is dropped, and counted, by the sender thread's next pass.
    m_timelines.wake();
    return true;
}

PortCounts AlsaMidiService::inputCounts(unsigned index) const
{
    return index < m_inputCount.load(std::memory_order_acquire) ? m_inputs[index]->counters.read() : PortCounts{};
}

PortCounts AlsaMidiService::outputCounts(unsigned index) const
{
    return index < m_outputCount.load(std::memory_order_acquire) ? m_outputs[index]->timeline.counts() : PortCounts{};
}

void AlsaMidiService::setPortsChangedNotice(PortsChangedNotice notice, void* context)
{
    const std::lock_guard lock(m_noticeLock);
    m_notice = notice;
    m_noticeContext = context;
}

bool AlsaMidiService::inputPresent(unsigned index)
{
    return index < m_inputs.size() && m_inputs[index]->present;
}

bool AlsaMidiService::outputPresent(unsigned index)
{
    return index < m_outputs.size() && m_outputs[index]->present;
}

namespace {

// expectedName: the name parts of a port listed under listed before it was seen: its base name
// and occurrence as listPorts makes them.
template <typename Name> Name expectedName(const std::string& listed)
{
    Name name;
    name.listed = listed;
    name.base = listed;
    const std::size_t mark = listed.rfind(" #");
    if (mark != std::string::npos && mark + 2 < listed.size() &&
        std::all_of(listed.begin() + static_cast<std::ptrdiff_t>(mark + 2), listed.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string digits = listed.substr(mark + 2);
        if (digits.size() < 6 && digits[0] != '0' && std::stoul(digits) >= 2) {
            name.base = listed.substr(0, mark);
            name.occurrence = static_cast<unsigned>(std::stoul(digits) - 1);
        }
    }
    return name;
}

template <typename Port>
bool expectPort(std::vector<std::unique_ptr<Port>>& ports, std::atomic<unsigned>& count, const std::string& listed)
{
    if (listed.empty() || listed.size() > 2 * kPortNameLimit + 1) {
        return false;
    }
    if (std::any_of(ports.begin(), ports.end(),
                    [&](const std::unique_ptr<Port>& port) { return port->name.listed == listed; })) {
        return true;
    }
    if (ports.size() >= kMaxPortsPerDirection) {
        return false;
    }
    auto port = std::make_unique<Port>();
    port->name = expectedName<decltype(port->name)>(listed);
    port->present = false;
    if constexpr (requires { port->reachable; }) {
        port->reachable.store(false);
    }
    ports.push_back(std::move(port));
    count.store(static_cast<unsigned>(ports.size()), std::memory_order_release);
    return true;
}

} // namespace

bool AlsaMidiService::expectInput(const std::string& name)
{
    return expectPort(m_inputs, m_inputCount, name);
}

bool AlsaMidiService::expectOutput(const std::string& name)
{
    return expectPort(m_outputs, m_outputCount, name);
}

bool AlsaMidiService::refreshPorts()
{
    bool changed = false;
    // Marks each listed port present or absent by the fresh list (a port is the same when its name
    // without address and its occurrence agree), connects an open port whose device returned, and
    // returns the fresh names that are not listed yet.
    const auto update = [&changed](auto& ports, std::vector<PortName> fresh, auto reconnect) {
        for (auto& port : ports) {
            if (port->own) {
                continue;
            }
            const auto found = std::find_if(fresh.begin(), fresh.end(), [&port](const PortName& name) {
                return name.base == port->name.base && name.occurrence == port->name.occurrence;
            });
            const bool present = found != fresh.end();
            if (present) {
                port->name.rtMidi = found->rtMidi;
                fresh.erase(found);
            }
            if (present != port->present) {
                port->present = present;
                changed = true;
                if (present) {
                    reconnect(*port);
                }
            }
        }
        return fresh;
    };
    // RtMidi's closePort and openPort keep the port of ours (and its name) and subscribe it to the
    // returned device, wherever the sequencer numbered it now.
    const auto reconnectInput = [](InputPort& port) {
        if (!port.in) {
            return;
        }
        try {
            port.in->closePort();
            port.fresh.store(true, std::memory_order_release);
            unsigned number = 0;
            if (locatePort(*port.in, port, number)) {
                port.in->openPort(number, portNameFor("from ", port.name.listed, kPortNameLimit));
            }
        } catch (...) {
        }
    };
    const auto reconnectOutput = [](OutputPort& port) {
        const std::lock_guard lock(port.sendLock);
        if (!port.out) {
            return;
        }
        try {
            port.out->closePort();
            unsigned number = 0;
            if (locatePort(*port.out, port, number)) {
                port.out->openPort(number, portNameFor("to ", port.name.listed, kPortNameLimit));
            }
        } catch (...) {
        }
    };
    for (auto& name : update(m_inputs, listPorts(true), reconnectInput)) {
        if (m_inputs.size() == kMaxPortsPerDirection) {
            break;
        }
        auto port = std::make_unique<InputPort>();
        port->name = std::move(name);
        m_inputs.push_back(std::move(port));
        changed = true;
    }
    for (auto& name : update(m_outputs, listPorts(false), reconnectOutput)) {
        if (m_outputs.size() == kMaxPortsPerDirection) {
            break;
        }
        auto port = std::make_unique<OutputPort>();
        port->name = std::move(name);
        m_outputs.push_back(std::move(port));
        changed = true;
    }
    for (auto& port : m_outputs) {
        port->reachable.store(port->present);
    }
    m_inputCount.store(static_cast<unsigned>(m_inputs.size()), std::memory_order_release);
    m_outputCount.store(static_cast<unsigned>(m_outputs.size()), std::memory_order_release);
    if (changed) {
        // What waits for a port whose device left is dropped by the sender thread's next pass.
        m_timelines.wake();
    }
    return changed;
}

} // namespace rondel::platform
