#include "platform/JackMidiService.h"

#include "platform/PortHandle.h"
#include "platform/PortNames.h"
#include "platform/ShortMessageBytes.h"
#include "platform/SpscRing.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>

namespace rondel::platform {

namespace {

// An incoming message on its way from the process callback to the reader thread. handle is the
// port's handle when it was received, so that what is left over from an earlier open is dropped.
struct InputEvent {
    std::int64_t ns; // the steady time of the event's frame
    std::uint32_t word;
    MidiHandle handle;
};

using InputRing = SpscRing<InputEvent, 512>;

void quietJack(const char*) {}

} // namespace

struct JackMidiService::InputPort {
    std::string source;                      // the full name of the port we read from
    bool own = false;                        // our own input, registered for the whole run
    bool present = true;                     // the source exists now; GUI thread
    jack_port_t* registered = nullptr;       // our port while open (own: always); GUI thread
    std::atomic<jack_port_t*> live{nullptr}; // the same, as the process callback sees it
    InputRing ring;                          // process callback writes, reader thread reads
    std::atomic<MidiHandle> handle{0};
    std::atomic<MidiInputCallback> callback{nullptr};
    std::atomic<bool> started{false};
    std::atomic<std::int64_t> startNs{0}; // steady time of startInput
    std::int64_t lastNs = 0;              // stamp of the latest message queued; process thread only
    std::mutex delivery;                  // held by the reader thread while it calls the callback
    PortCounters counters;                // dropped: lost at the ring (process thread writes)
};

struct JackMidiService::OutputPort {
    std::string destination;                 // the full name of the port we write to
    bool own = false;                        // our own output, registered for the whole run
    bool present = true;                     // the destination exists now; GUI thread
    jack_port_t* registered = nullptr;       // our port while open (own: always); GUI thread
    std::atomic<jack_port_t*> live{nullptr}; // the same, as the process callback sees it
    std::atomic<bool> reachable{true};       // present, as the process callback sees it
    OutputTimeline timeline;                 // senders hand over, process writes
    std::atomic<MidiHandle> handle{0};       // the opening senders hand to; 0 while closed
    std::atomic<jack_nframes_t> latency{0};  // playback latency of our port, in frames
};

std::shared_ptr<JackMidiService> JackMidiService::create(const std::string& clientName, const std::string& serverName)
{
    try {
        std::shared_ptr<JackMidiService> service(new JackMidiService());
        if (!service->connect(clientName, serverName)) {
            return nullptr;
        }
        return service;
    } catch (...) {
        return nullptr;
    }
}

JackMidiService::JackMidiService() = default;

std::string JackMidiService::libraryVersion()
{
    const char* version = jack_get_version_string();
    return version != nullptr ? version : "";
}

bool JackMidiService::connect(const std::string& clientName, const std::string& serverName)
{
    // libjack reports a missing server, and later a lost one, on stderr; the callers of this
    // service learn of both from results instead.
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    // A server busy with clients that come and go now and then refuses an open it takes a moment
    // later; a server that is not there is not there on the second try either, and costs the
    // start OpenAttempts pauses.
    constexpr int OpenAttempts = 3;
    for (int attempt = 0; attempt < OpenAttempts && m_client == nullptr; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        jack_status_t status{};
        if (serverName.empty()) {
            m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        } else {
            m_client = jack_client_open(clientName.c_str(), jack_options_t(JackNoStartServer | JackServerName), &status,
                                        serverName.c_str());
        }
    }
    if (m_client == nullptr) {
        return false;
    }
    m_sampleRate.store(jack_get_sample_rate(m_client));
    m_bufferSize.store(jack_get_buffer_size(m_client));
    if (jack_set_process_callback(m_client, &JackMidiService::onProcess, this) != 0 ||
        jack_set_xrun_callback(m_client, &JackMidiService::onXrun, this) != 0 ||
        jack_set_sample_rate_callback(m_client, &JackMidiService::onSampleRate, this) != 0 ||
        jack_set_latency_callback(m_client, &JackMidiService::onLatency, this) != 0) {
        return false;
    }
    if (jack_set_port_registration_callback(m_client, &JackMidiService::onPortRegistration, this) != 0) {
        return false;
    }
    jack_on_info_shutdown(m_client, &JackMidiService::onShutdown, this);
    // PipeWire's JACK tells a daemon that went away only through the plain shutdown callback.
    jack_on_shutdown(m_client, &JackMidiService::onPlainShutdown, this);
    m_inputs.reserve(kMaxPortsPerDirection);
    m_outputs.reserve(kMaxPortsPerDirection);
    if (!registerOwnPorts(clientName)) {
        return false;
    }
    enumerate();
    if (sem_init(&m_wake, 0, 0) != 0) {
        return false;
    }
    m_wakeReady = true;
    m_reader = std::thread([this] { readInputs(); });
    return jack_activate(m_client) == 0;
}

JackMidiService::~JackMidiService()
{
    if (m_client != nullptr) {
        const bool gone = m_serverGone.load();
        if (!gone) {
            jack_deactivate(m_client);
            for (auto& port : m_inputs) {
                if (port->registered != nullptr) {
                    jack_port_unregister(m_client, port->registered);
                }
            }
            for (auto& port : m_outputs) {
                if (port->registered != nullptr) {
                    jack_port_unregister(m_client, port->registered);
                }
            }
        }
        jack_client_close(m_client);
    }
    if (m_reader.joinable()) {
        m_quit.store(true);
        sem_post(&m_wake);
        m_reader.join();
    }
    if (m_wakeReady) {
        sem_destroy(&m_wake);
    }
}

bool JackMidiService::registerOwnPorts(const std::string& clientName)
{
    jack_port_t* in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_port_t* out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (in == nullptr || out == nullptr) {
        return false;
    }
    m_inputs.push_back(std::make_unique<InputPort>());
    m_inputs.back()->source = clientName + ":in";
    m_inputs.back()->own = true;
    m_inputs.back()->registered = in;
    m_outputs.push_back(std::make_unique<OutputPort>());
    m_outputs.back()->destination = clientName + ":out";
    m_outputs.back()->own = true;
    m_outputs.back()->registered = out;
    m_ownOutput = out;
    m_inputsListed.store(m_inputs.size(), std::memory_order_release);
    m_outputsListed.store(m_outputs.size(), std::memory_order_release);
    return true;
}

std::vector<std::string> JackMidiService::othersPorts(unsigned long flags) const
{
    std::vector<std::string> found;
    const char** names = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (names == nullptr) {
        return found;
    }
    for (std::size_t i = 0; names[i] != nullptr; ++i) {
        jack_port_t* port = jack_port_by_name(m_client, names[i]);
        if (port != nullptr && jack_port_is_mine(m_client, port) == 0) {
            found.emplace_back(names[i]);
        }
    }
    jack_free(static_cast<void*>(names));
    return found;
}

template <typename Port, typename Connect>
bool JackMidiService::relist(std::vector<std::unique_ptr<Port>>& ports, std::atomic<std::size_t>& listed,
                             std::string Port::*name, const std::vector<std::string>& now, Connect connect)
{
    bool changed = false;
    for (auto& port : ports) {
        if (port->own) {
            continue;
        }
        const bool listedNow = std::find(now.begin(), now.end(), (*port).*name) != now.end();
        bool present = listedNow;
        // JACK dropped our connection when the port went; a port of ours still open reaches it
        // again. The returning client may not be active yet, which refuses the connection: the
        // port then stays absent and the reader thread asks for another refresh shortly.
        if (listedNow && !port->present && port->registered != nullptr && !connect(*port)) {
            present = false;
            m_settleSince.store(steadyNow().time_since_epoch().count());
        }
        if (present != port->present) {
            port->present = present;
            changed = true;
        }
        if constexpr (requires { port->reachable; }) {
            port->reachable.store(port->present || port->own);
        }
    }
    for (const std::string& portName : now) {
        const bool known = std::any_of(ports.begin(), ports.end(),
                                       [&](const std::unique_ptr<Port>& port) { return (*port).*name == portName; });
        if (!known && ports.size() < ports.capacity()) {
            ports.push_back(std::make_unique<Port>());
            (*ports.back()).*name = portName;
            // The process callback and the reader thread walk the ports up to this count; the
            // vector never grows past the capacity reserved at construction, so it never moves.
            listed.store(ports.size(), std::memory_order_release);
            changed = true;
        }
    }
    return changed;
}

void JackMidiService::enumerate()
{
    refreshPorts();
}

bool JackMidiService::refreshPorts()
{
    if (m_client == nullptr || m_serverGone.load()) {
        return false;
    }
    const bool inputs =
        relist(m_inputs, m_inputsListed, &InputPort::source, othersPorts(JackPortIsOutput), [this](InputPort& port) {
            const int result = jack_connect(m_client, port.source.c_str(), jack_port_name(port.registered));
            if (result == 0) {
                awaitConnection(port.registered, port.source);
            }
            return result == 0 || result == EEXIST;
        });
    const bool outputs = relist(
        m_outputs, m_outputsListed, &OutputPort::destination, othersPorts(JackPortIsInput), [this](OutputPort& port) {
            const int result = jack_connect(m_client, jack_port_name(port.registered), port.destination.c_str());
            if (result == 0) {
                awaitConnection(port.registered, port.destination);
            }
            return result == 0 || result == EEXIST;
        });
    return inputs || outputs;
}

template <typename Port>
bool JackMidiService::expect(std::vector<std::unique_ptr<Port>>& ports, std::atomic<std::size_t>& listed,
                             std::string Port::*name, const std::string& portName)
{
    const std::size_t colon = portName.find(':');
    if (m_client == nullptr || colon == 0 || colon == std::string::npos || colon + 1 == portName.size() ||
        portName.size() >= static_cast<std::size_t>(jack_port_name_size())) {
        return false;
    }
    if (std::any_of(ports.begin(), ports.end(),
                    [&](const std::unique_ptr<Port>& port) { return (*port).*name == portName; })) {
        return true;
    }
    if (ports.size() >= ports.capacity()) {
        return false;
    }
    // Listed as a port that vanished: relist marks it present, and connects an open port of ours
    // to it, once a port of that name appears.
    auto port = std::make_unique<Port>();
    (*port).*name = portName;
    port->present = false;
    if constexpr (requires { port->reachable; }) {
        port->reachable.store(false);
    }
    ports.push_back(std::move(port));
    listed.store(ports.size(), std::memory_order_release);
    return true;
}

bool JackMidiService::expectInput(const std::string& name)
{
    return expect(m_inputs, m_inputsListed, &InputPort::source, name);
}

bool JackMidiService::expectOutput(const std::string& name)
{
    return expect(m_outputs, m_outputsListed, &OutputPort::destination, name);
}

bool JackMidiService::inputPresent(unsigned index)
{
    return index < m_inputs.size() && m_inputs[index]->present;
}

bool JackMidiService::outputPresent(unsigned index)
{
    return index < m_outputs.size() && m_outputs[index]->present;
}

void JackMidiService::setPortsChangedNotice(PortsChangedNotice notice, void* context)
{
    const std::lock_guard lock(m_noticeLock);
    m_notice = notice;
    m_noticeContext = context;
}

void JackMidiService::onPortRegistration(jack_port_id_t, int, void* self)
{
    // JACK's notification thread, not the process thread: the lock only ever waits for
    // setPortsChangedNotice.
    auto* service = static_cast<JackMidiService*>(self);
    // The server tells of a port before its list shows the change: the reader thread asks for
    // another refresh once the changes have settled.
    service->m_settleSince.store(steadyNow().time_since_epoch().count());
    const std::lock_guard lock(service->m_noticeLock);
    if (service->m_notice != nullptr) {
        service->m_notice(service->m_noticeContext);
    }
}

std::string JackMidiService::clientName() const
{
    return m_client != nullptr ? jack_get_client_name(m_client) : std::string();
}

std::string JackMidiService::systemName() const
{
    return "JACK";
}

unsigned JackMidiService::inputCount()
{
    return static_cast<unsigned>(m_inputs.size());
}

unsigned JackMidiService::outputCount()
{
    return static_cast<unsigned>(m_outputs.size());
}

bool JackMidiService::inputName(unsigned index, std::string& name)
{
    if (index >= m_inputs.size()) {
        return false;
    }
    name = m_inputs[index]->source;
    return true;
}

bool JackMidiService::outputName(unsigned index, std::string& name)
{
    if (index >= m_outputs.size()) {
        return false;
    }
    name = m_outputs[index]->destination;
    return true;
}

JackMidiService::InputPort* JackMidiService::inputOf(MidiHandle handle)
{
    const unsigned index = portHandleIndex(handle);
    if (handle == 0 || index >= m_inputsListed.load(std::memory_order_acquire) ||
        m_inputs[index]->handle.load() != handle) {
        return nullptr;
    }
    return m_inputs[index].get();
}

JackMidiService::OutputPort* JackMidiService::outputOf(MidiHandle handle)
{
    const unsigned index = portHandleIndex(handle);
    if (handle == 0 || index >= m_outputsListed.load(std::memory_order_acquire)) {
        return nullptr;
    }
    OutputPort* port = m_outputs[index].get();
    return port->handle.load() == handle ? port : nullptr;
}

void JackMidiService::updateLatencies()
{
    const std::size_t listed = m_outputsListed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < listed; ++i) {
        OutputPort* port = m_outputs[i].get();
        jack_port_t* own = port->live.load();
        if (own != nullptr) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(own, JackPlaybackLatency, &range);
            port->latency.store(range.max, std::memory_order_relaxed);
        }
    }
}

void JackMidiService::awaitConnection(jack_port_t* own, const std::string& other) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!jack_port_connected_to(own, other.c_str()) && !m_serverGone.load() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void JackMidiService::waitForProcessCycle()
{
    const std::uint64_t started = m_cyclesStarted.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (m_cyclesDone.load() < started && !m_serverGone.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool JackMidiService::openInput(unsigned index, MidiInputCallback callback, MidiHandle& handle)
{
    if (m_serverGone.load() || index >= m_inputs.size() || callback == nullptr) {
        return false;
    }
    InputPort& port = *m_inputs[index];
    if (port.handle.load() != 0) {
        return false;
    }
    jack_port_t* own = port.registered;
    if (!port.own) {
        const std::string shortName = portNameFor("from ", port.source, shortNameLimit());
        own = jack_port_register(m_client, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (own == nullptr) {
            return false;
        }
        // An absent source is connected when it returns (refreshPorts).
        if (port.present && jack_connect(m_client, port.source.c_str(), jack_port_name(own)) != 0) {
            jack_port_unregister(m_client, own);
            return false;
        }
        if (port.present) {
            awaitConnection(own, port.source);
        }
    }
    const MidiHandle opened = makePortHandle(index, ++m_serial);
    port.started.store(false);
    port.callback.store(callback);
    port.handle.store(opened);
    port.registered = own;
    port.live.store(own);
    handle = opened;
    return true;
}

bool JackMidiService::startInput(MidiHandle handle)
{
    InputPort* port = inputOf(handle);
    if (port == nullptr || m_serverGone.load()) {
        return false;
    }
    port->startNs.store(steadyNow().time_since_epoch().count());
    port->started.store(true);
    return true;
}

bool JackMidiService::stopInput(MidiHandle handle)
{
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    port->started.store(false);
    // A delivery in progress ends before stopInput returns.
    const std::lock_guard lock(port->delivery);
    return true;
}

bool JackMidiService::closeInput(MidiHandle handle)
{
    InputPort* port = inputOf(handle);
    if (port == nullptr) {
        return false;
    }
    port->started.store(false);
    port->handle.store(0);
    port->live.store(nullptr);
    waitForProcessCycle();
    {
        // Whatever the reader thread delivers after this finds the handle changed.
        const std::lock_guard lock(port->delivery);
    }
    if (!port->own) {
        if (!m_serverGone.load()) {
            jack_port_unregister(m_client, port->registered);
        }
        port->registered = nullptr;
    }
    return true;
}

bool JackMidiService::openOutput(unsigned index, MidiHandle& handle)
{
    if (m_serverGone.load() || index >= m_outputs.size()) {
        return false;
    }
    OutputPort& port = *m_outputs[index];
    if (port.live.load() != nullptr) {
        return false;
    }
    jack_port_t* own = port.registered;
    if (!port.own) {
        const std::string shortName = portNameFor("to ", port.destination, shortNameLimit());
        own = jack_port_register(m_client, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (own == nullptr) {
            return false;
        }
        if (port.present && jack_connect(m_client, jack_port_name(own), port.destination.c_str()) != 0) {
            jack_port_unregister(m_client, own);
            return false;
        }
        if (port.present) {
            awaitConnection(own, port.destination);
        }
    }
    const MidiHandle opened = makePortHandle(index, ++m_serial);
    // The process callback follows the new opening by its handle: what was handed to an earlier
    // opening is dropped by its tag.
    port.handle.store(opened);
    port.registered = own;
    port.live.store(own);
    updateLatencies();
    handle = opened;
    return true;
}

bool JackMidiService::queue(MidiHandle handle, std::uint32_t word, std::int64_t when)
{
    const unsigned index = portHandleIndex(handle);
    std::array<std::uint8_t, 3> bytes{};
    if (handle == 0 || index >= m_outputsListed.load(std::memory_order_acquire) || bytesFromWord(word, bytes) == 0) {
        return false;
    }
    OutputPort& port = *m_outputs[index];
    if (port.handle.load() != handle || m_serverGone.load()) {
        port.timeline.refuse();
        return false;
    }
    return port.timeline.hand(word, when, handle);
}

bool JackMidiService::sendShort(MidiHandle handle, std::uint32_t word)
{
    // One period from now: what is sent at once keeps its spacing to the frame.
    return queue(handle, word, (steadyNow() + outputLead()).time_since_epoch().count());
}

bool JackMidiService::sendShortAt(MidiHandle handle, std::uint32_t word, TimePoint when)
{
    const TimePoint now = steadyNow();
    if (when > now + kMaxAhead) {
        when = now;
    }
    return queue(handle, word, when.time_since_epoch().count());
}

std::chrono::nanoseconds JackMidiService::outputLead() const
{
    const double rate = std::max<double>(m_sampleRate.load(std::memory_order_relaxed), 1.0);
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(1.0e9 * m_bufferSize.load(std::memory_order_relaxed) / rate));
}

PortCounts JackMidiService::inputCounts(unsigned index) const
{
    return index < m_inputsListed.load(std::memory_order_acquire) ? m_inputs[index]->counters.read() : PortCounts{};
}

PortCounts JackMidiService::outputCounts(unsigned index) const
{
    return index < m_outputsListed.load(std::memory_order_acquire) ? m_outputs[index]->timeline.counts() : PortCounts{};
}

std::uint64_t JackMidiService::xrunCount() const
{
    return m_placement.xruns();
}

bool JackMidiService::closeOutput(MidiHandle handle)
{
    OutputPort* port = outputOf(handle);
    if (port == nullptr) {
        return false;
    }
    port->handle.store(0);
    port->live.store(nullptr);
    waitForProcessCycle();
    if (!port->own) {
        if (!m_serverGone.load()) {
            jack_port_unregister(m_client, port->registered);
        }
        port->registered = nullptr;
    }
    return true;
}

std::size_t JackMidiService::shortNameLimit() const
{
    // A full name is "client:port" and the terminating zero within jack_port_name_size().
    const std::size_t full = static_cast<std::size_t>(jack_port_name_size());
    const std::size_t client = std::strlen(jack_get_client_name(m_client)) + 2;
    return full > client ? full - client : 0;
}

int JackMidiService::onProcess(jack_nframes_t frames, void* self)
{
    static_cast<JackMidiService*>(self)->process(frames);
    return 0;
}

int JackMidiService::onSampleRate(jack_nframes_t rate, void* self)
{
    static_cast<JackMidiService*>(self)->m_sampleRate.store(rate);
    return 0;
}

void JackMidiService::onLatency(jack_latency_callback_mode_t mode, void* self)
{
    if (mode == JackPlaybackLatency) {
        static_cast<JackMidiService*>(self)->updateLatencies();
    }
}

int JackMidiService::onXrun(void* self)
{
    auto* service = static_cast<JackMidiService*>(self);
    service->m_placement.noteXrun();
    return 0;
}

void JackMidiService::onPlainShutdown(void* self)
{
    static_cast<JackMidiService*>(self)->m_serverGone.store(true);
}

void JackMidiService::onShutdown(jack_status_t, const char*, void* self)
{
    static_cast<JackMidiService*>(self)->m_serverGone.store(true);
}

void JackMidiService::process(jack_nframes_t frames)
{
    m_cyclesStarted.fetch_add(1);
    const std::int64_t startedNs = steadyNow().time_since_epoch().count();
    m_bufferSize.store(frames, std::memory_order_relaxed);
    m_placement.beginCycle(jack_last_frame_time(m_client), frames,
                           static_cast<double>(m_sampleRate.load(std::memory_order_relaxed)), startedNs);
    followTransport(m_placement.frame());

    const bool queued = readInputPorts(frames);
    callCycleListener(frames);
    writeOutputPorts(frames);
    if (queued) {
        sem_post(&m_wake);
    }
    m_cyclesDone.fetch_add(1);
}

bool JackMidiService::setCycleListener(CycleListener listener, void* context)
{
    m_cycleListener.store(nullptr, std::memory_order_release);
    waitForProcessCycle();
    // Without a server no cycle will call a listener: the caller drives itself.
    if (listener == nullptr || m_serverGone.load()) {
        return listener == nullptr;
    }
    m_cycleContext.store(context, std::memory_order_release);
    m_cycleListener.store(listener, std::memory_order_release);
    return true;
}

bool JackMidiService::cyclesRunning() const
{
    return !m_serverGone.load();
}

void JackMidiService::callCycleListener(jack_nframes_t frames)
{
    const CycleListener listener = m_cycleListener.load(std::memory_order_acquire);
    if (listener == nullptr) {
        return;
    }
    // What the cycle's output covers: its frames, as late as the port with the longest playback
    // latency plays them (a message for a time past a shorter port's window waits for its next
    // cycle there).
    jack_nframes_t latency = 0;
    const std::size_t outputs = m_outputsListed.load(std::memory_order_acquire);
    for (std::size_t o = 0; o < outputs; ++o) {
        if (m_outputs[o]->live.load() != nullptr) {
            latency = std::max(latency, m_outputs[o]->latency.load(std::memory_order_relaxed));
        }
    }
    const auto at = [&](double offset) { return TimePoint(std::chrono::nanoseconds(m_placement.nsAtOffset(offset))); };
    listener(m_cycleContext.load(std::memory_order_acquire), at(static_cast<double>(latency)),
             at(static_cast<double>(frames) + static_cast<double>(latency)));
}

bool JackMidiService::readInputPorts(jack_nframes_t frames)
{
    bool queued = false;
    const std::size_t inputs = m_inputsListed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < inputs; ++i) {
        InputPort* port = m_inputs[i].get();
        jack_port_t* own = port->live.load();
        if (own == nullptr || !port->started.load()) {
            continue;
        }
        void* buffer = jack_port_get_buffer(own, frames);
        const MidiHandle handle = port->handle.load();
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            std::uint32_t word = 0;
            if (jack_midi_event_get(&event, buffer, i) != 0 ||
                !wordFromBytes(std::span<const std::uint8_t>(event.buffer, event.size), word)) {
                continue;
            }
            // A message never arrives before the one before it, even when the frame clock's line
            // was fitted afresh in between.
            const std::int64_t ns = std::max(port->lastNs, m_placement.nsAtOffset(event.time));
            if (port->ring.push(InputEvent{ns, word, handle})) {
                port->lastNs = ns;
                queued = true;
            } else {
                PortCounters::add(port->counters.dropped);
                PortCounters::add(port->counters.full);
            }
        }
    }
    return queued;
}

void JackMidiService::writeOutputPorts(jack_nframes_t frames)
{
    // A message for time t goes out at the frame of t less the port's latency, in the order of the
    // times of the port's messages whoever sent them; one already past goes at the cycle's start.
    const std::size_t outputs = m_outputsListed.load(std::memory_order_acquire);
    for (std::size_t o = 0; o < outputs; ++o) {
        OutputPort* port = m_outputs[o].get();
        jack_port_t* own = port->live.load();
        port->timeline.follow(port->handle.load());
        if (own == nullptr) {
            if (port->own) {
                // Our own output is always connectable: it carries nothing while it is closed.
                jack_midi_clear_buffer(jack_port_get_buffer(m_ownOutput, frames));
            }
            // What was waiting when the port closed is dropped, and counted.
            port->timeline.discard();
            continue;
        }
        void* buffer = jack_port_get_buffer(own, frames);
        jack_midi_clear_buffer(buffer);
        const auto latency = static_cast<double>(port->latency.load(std::memory_order_relaxed));
        // Written while the destination is gone, a message reaches nobody.
        const bool reachable = port->reachable.load(std::memory_order_relaxed);
        port->timeline.write(
            frames, static_cast<double>(frames), [&](std::int64_t ns) { return m_placement.offsetOf(ns) - latency; },
            [&](std::uint32_t at, std::uint32_t word) {
                std::array<std::uint8_t, 3> bytes{};
                const unsigned length = bytesFromWord(word, bytes);
                if (jack_midi_event_write(buffer, at, bytes.data(), length) != 0) {
                    return false;
                }
                if (!reachable) {
                    PortCounters::add(port->timeline.counters().dropped);
                }
                return true;
            });
    }
}

void JackMidiService::followTransport(std::uint64_t frame)
{
    jack_position_t position{};
    const jack_transport_state_t state = jack_transport_query(m_client, &position);
    TransportReading reading;
    reading.rolling = state == JackTransportRolling;
    reading.hasBarBeat = (position.valid & JackPositionBBT) != 0;
    reading.bar = position.bar;
    reading.beat = position.beat;
    reading.tick = position.tick;
    reading.ticksPerBeat = position.ticks_per_beat;
    reading.beatsPerBar = position.beats_per_bar;
    reading.beatsPerMinute = position.beats_per_minute;
    reading.frameOffset = (position.valid & JackBBTFrameOffset) != 0 ? position.bbt_offset : 0;
    reading.cycleFrame = static_cast<double>(frame);
    reading.sampleRate = static_cast<double>(m_sampleRate.load(std::memory_order_relaxed));
    // On PipeWire the bar/beat is the one the master gave the cycle before.
    reading.frameOffset += m_barBeatAge.observe(reading, position.frame);
    m_transportFollower.observe(reading);
    // Beat 0 and the beat's length in steady time by the line the outputs of this cycle are placed
    // with, so beat n lies on the frame of beat 0 plus n beats of frames.
    TransportBeat beat = m_transportFollower.beat();
    beat.beatZeroNs = m_placement.clock().nsAt(beat.beatZeroFrame);
    beat.steadySecondsPerBeat = beat.secondsPerBeat * reading.sampleRate * m_placement.clock().nsPerFrame() * 1.0e-9;
    m_transport.publish(beat);
}

TransportBeat JackMidiService::transport() const
{
    return m_transport.read();
}

void JackMidiService::readInputs()
{
    constexpr std::int64_t kSettleNs = 250'000'000;
    for (;;) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += kSettleNs;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
        int woken = 0;
        while ((woken = sem_timedwait(&m_wake, &deadline)) != 0 && errno == EINTR) {
        }
        if (m_quit.load()) {
            return;
        }
        std::int64_t since = m_settleSince.load();
        if (since != 0 && steadyNow().time_since_epoch().count() - since >= kSettleNs &&
            m_settleSince.compare_exchange_strong(since, 0)) {
            const std::lock_guard lock(m_noticeLock);
            if (m_notice != nullptr) {
                m_notice(m_noticeContext);
            }
        }
        if (woken != 0) {
            continue;
        }
        const std::size_t listed = m_inputsListed.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < listed; ++i) {
            deliver(*m_inputs[i]);
        }
    }
}

void JackMidiService::deliver(InputPort& port)
{
    const std::lock_guard lock(port.delivery);
    InputEvent event{};
    while (port.ring.tryPop(event)) {
        const MidiInputCallback callback = port.callback.load();
        if (event.handle != port.handle.load() || !port.started.load() || callback == nullptr) {
            continue;
        }
        const std::int64_t ns = event.ns - port.startNs.load();
        callback(event.handle, event.word, std::chrono::nanoseconds(std::max<std::int64_t>(ns, 0)));
    }
}

} // namespace rondel::platform
