#include "platform/AlsaMidiService.h"

#include "platform/PortHandle.h"
#include "platform/ShortMessageBytes.h"
#include "platform/SteadyMilliseconds.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cstdint>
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
    std::atomic<std::uint32_t> startMs{0};
};

struct AlsaMidiService::OutputPort {
    PortName name;
    std::mutex sendLock; // held for one send, or while the port opens or closes
    std::unique_ptr<RtMidiOut> out; // guarded by sendLock
    MidiHandle handle = 0;          // guarded by sendLock
    bool sendFailed = false;        // guarded by sendLock
};

namespace {

// locatePort: the current RtMidi number of a listed port: the port with the same full name if the
// address is unchanged, else the occurrence-th port with the same base name. False when gone.
template <typename Port>
bool locatePort(RtMidi& rt, const Port& port, unsigned& number)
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
            name.listed = name.occurrence == 0 ? name.base
                                               : name.base + " #" + std::to_string(name.occurrence + 1);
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

void AlsaMidiService::onInputMessage(double, std::vector<unsigned char>* message, void* userData)
{
    const std::uint32_t arrival = steadyMilliseconds();
    auto& port = *static_cast<InputPort*>(userData);
    std::uint32_t word = 0;
    if (!port.started.load(std::memory_order_acquire) || message == nullptr ||
        !wordFromBytes(std::span<const std::uint8_t>(message->data(), message->size()), word)) {
        return;
    }
    const MidiInputCallback callback = port.callback.load(std::memory_order_acquire);
    if (callback != nullptr) {
        const std::uint32_t stamp = arrival - port.startMs.load(std::memory_order_acquire);
        callback(port.handle.load(std::memory_order_acquire), word, stamp);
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
    port->startMs.store(steadyMilliseconds(), std::memory_order_release);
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
