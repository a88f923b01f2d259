#include "midi/MidiDevice.h"

#include "midi/MidiSystem.h"
#include "timing/TimeBase.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace rondel {

namespace {

using platform::MidiHandle;

// InputHandleRegistry: the program-wide map from open input handle to device that the platform
// callback uses to find its device. Entries are added on the GUI thread before the port starts
// and removed after it closed, so a running port always has its entry; the callback thread only
// reads, without a lock. Fixed slots of atomics: nothing to construct or destroy at program
// start or exit, nothing allocated.
class InputHandleRegistry {
  public:
    // add: GUI thread. False when the handle is already entered or every slot is taken.
    bool add(MidiHandle handle, MidiInputDevice* device)
    {
        if (handle == 0 || find(handle) != nullptr)
            return false;
        for (Entry& entry : m_entries) {
            MidiHandle expected = 0;
            if (entry.handle.compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
                entry.device.store(device, std::memory_order_release);
                return true;
            }
        }
        return false;
    }

    // remove: GUI thread (or the callback thread for a port closed there).
    void remove(MidiHandle handle)
    {
        for (Entry& entry : m_entries) {
            if (entry.handle.load(std::memory_order_acquire) == handle) {
                entry.device.store(nullptr, std::memory_order_release);
                entry.handle.store(0, std::memory_order_release);
                return;
            }
        }
    }

    // find: any thread; null when the handle is not entered.
    MidiInputDevice* find(MidiHandle handle) const
    {
        if (handle == 0)
            return nullptr;
        for (const Entry& entry : m_entries) {
            if (entry.handle.load(std::memory_order_acquire) == handle)
                return entry.device.load(std::memory_order_acquire);
        }
        return nullptr;
    }

  private:
    struct Entry {
        std::atomic<MidiHandle> handle{0};
        std::atomic<MidiInputDevice*> device{nullptr};
    };
    // More input ports than this open at once is refused by open.
    std::array<Entry, 128> m_entries;
};

constinit InputHandleRegistry g_inputHandles;

// Set while this thread runs the input callback: a port closed here is handed to the MidiSystem
// instead of being stopped from inside its own callback.
thread_local bool t_inInputCallback = false;

class InputCallbackScope {
  public:
    InputCallbackScope()
        : m_outer(t_inInputCallback)
    {
        t_inInputCallback = true;
    }
    ~InputCallbackScope() { t_inInputCallback = m_outer; }
    InputCallbackScope(const InputCallbackScope&) = delete;
    InputCallbackScope& operator=(const InputCallbackScope&) = delete;

  private:
    bool m_outer;
};

// The platform input callback: messages for a handle that is not (or no longer) entered are
// ignored.
void inputCallback(MidiHandle handle, std::uint32_t word, std::chrono::nanoseconds stamp)
{
    MidiInputDevice* device = g_inputHandles.find(handle);
    if (device == nullptr)
        return;
    const InputCallbackScope scope;
    device->handleMessage(word, device->stampTime(stamp));
}

enum class MessageKind : std::uint8_t { Dropped, ControlChange, TimingClock, Start, Continue, Stop, SongPosition };

// What each status byte does; data bytes (below 0x80), channel messages other than Control Change
// and every system message but the clock's (Timing Clock, Start, Continue, Stop, Song Position
// Pointer) are dropped.
constexpr std::array<MessageKind, 256> MessageKinds = [] {
    std::array<MessageKind, 256> kinds{};
    kinds.fill(MessageKind::Dropped);
    for (std::size_t status = midi::ControlChange; status < midi::ControlChange + 16u; ++status)
        kinds[status] = MessageKind::ControlChange;
    kinds[midi::TimingClock] = MessageKind::TimingClock;
    kinds[midi::Start] = MessageKind::Start;
    kinds[midi::Continue] = MessageKind::Continue;
    kinds[midi::Stop] = MessageKind::Stop;
    kinds[midi::SongPosition] = MessageKind::SongPosition;
    return kinds;
}();

} // namespace

// ---- MidiDevice

MidiDevice::MidiDevice(MidiSystem& owner, unsigned index, unsigned port, std::string name)
    : m_owner(owner)
    , m_index(index)
    , m_port(port)
    , m_name(std::move(name))
    , m_clock(owner.timeBase())
{
    for (std::size_t i = 0; i < m_channels.size(); ++i)
        m_channels[i].setNumber(static_cast<int>(i) + 1);
}

MidiDevice::~MidiDevice() = default;

std::string MidiDevice::name() const
{
    return m_name;
}

MidiChannel& MidiDevice::channel(int n)
{
    if (n < 1 || n > static_cast<int>(m_channels.size()))
        throw std::out_of_range("MIDI channel outside 1..16");
    return m_channels[static_cast<std::size_t>(n - 1)];
}

void MidiDevice::addNewControllerListener(const ControllerListener& listener)
{
    if (listener.function == nullptr)
        return;
    std::unique_lock lock(m_newControllerLock);
    m_newControllerListeners.push_back(listener);
}

void MidiDevice::removeNewControllerListener(const ControllerListener& listener)
{
    std::unique_lock lock(m_newControllerLock);
    std::erase(m_newControllerListeners, listener);
}

void MidiDevice::notifyNewController(int channel, int controller, int value, double time)
{
    const std::shared_ptr<MidiDevice> self = weak_from_this().lock();
    if (!self)
        return;
    std::shared_lock lock(m_newControllerLock);
    for (const ControllerListener& listener : m_newControllerListeners)
        listener(self, channel, controller, value, time);
}

void MidiDevice::handleMessage(MidiShortMessage word, double time)
{
    const std::uint8_t status = midi::status(word);
    switch (MessageKinds[status]) {
    case MessageKind::Dropped:
        return;
    case MessageKind::TimingClock:
        m_clock.tick(time);
        m_lastClockTime.store(time, std::memory_order_relaxed);
        return;
    case MessageKind::Start:
        m_clock.receiveStart(time);
        return;
    case MessageKind::Continue:
        m_clock.receiveContinue(time);
        return;
    case MessageKind::Stop:
        m_clock.receiveStop(time);
        return;
    case MessageKind::SongPosition:
        m_clock.receiveSongPosition(midi::data1(word), midi::data2(word), time);
        return;
    case MessageKind::ControlChange: {
        const std::uint8_t controller = midi::data1(word);
        const std::uint8_t value = midi::data2(word);
        if (controller > 127 || value > 127)
            return;
        // Held for the delivery, so the device outlives its listeners' calls.
        const std::shared_ptr<MidiDevice> self = weak_from_this().lock();
        if (!self)
            return;
        m_channels[status - midi::ControlChange].dispatch(self, controller, value, time);
        return;
    }
    }
}

bool MidiDevice::close()
{
    if (openCount() == 0)
        return false;
    if (m_openCount.fetch_sub(1, std::memory_order_acq_rel) > 1 || handle() == 0)
        return true;
    closePort();
    return true;
}

// ---- MidiInputDevice

MidiInputDevice::MidiInputDevice(MidiSystem& owner, unsigned index, std::string name)
    : MidiInputDevice(owner, index, index, std::move(name))
{
}

MidiInputDevice::MidiInputDevice(MidiSystem& owner, unsigned index, unsigned port, std::string name)
    : MidiDevice(owner, index, port, std::move(name))
{
}

MidiInputDevice::~MidiInputDevice()
{
    if (handle() != 0)
        closePort();
    m_openCount.store(0, std::memory_order_release);
}

std::string MidiInputDevice::path() const
{
    return "MIDI/IN/" + m_name;
}

double MidiInputDevice::stampTime(std::chrono::nanoseconds stamp) const
{
    const TimeBase::TimePoint openPoint{TimeBase::TimePoint::duration(m_openPoint.load(std::memory_order_acquire))};
    return m_owner.timeBase().secondsAt(openPoint + std::chrono::duration_cast<TimeBase::TimePoint::duration>(stamp));
}

bool MidiInputDevice::open()
{
    if (handle() != 0) {
        m_openCount.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }
    platform::MidiService& service = m_owner.service();
    MidiHandle opened = 0;
    if (!service.openInput(m_port, &inputCallback, opened))
        return false;
    if (!g_inputHandles.add(opened, this)) {
        // A handle the registry cannot route would deliver nothing: refuse the port.
        service.closeInput(opened);
        return false;
    }
    const TimeBase& timeBase = m_owner.timeBase();
    const TimeBase::TimePoint openPoint = timeBase.reading();
    m_openPoint.store(openPoint.time_since_epoch().count(), std::memory_order_release);
    m_openTime.store(timeBase.secondsAt(openPoint), std::memory_order_release);
    m_handle.store(opened, std::memory_order_release);
    m_openCount.fetch_add(1, std::memory_order_acq_rel);
    return service.startInput(opened);
}

void MidiInputDevice::closePort()
{
    const MidiHandle closing = m_handle.exchange(0, std::memory_order_acq_rel);
    if (t_inInputCallback) {
        // Stopping the port from its own callback would wait for this very call to end.
        g_inputHandles.remove(closing);
        m_owner.closeInputLater(closing);
        return;
    }
    platform::MidiService& service = m_owner.service();
    service.stopInput(closing);
    service.closeInput(closing);
    g_inputHandles.remove(closing);
}

// ---- MidiOutputDevice

MidiOutputDevice::MidiOutputDevice(MidiSystem& owner, unsigned index, std::string name)
    : MidiOutputDevice(owner, index, index, std::move(name))
{
}

MidiOutputDevice::MidiOutputDevice(MidiSystem& owner, unsigned index, unsigned port, std::string name)
    : MidiDevice(owner, index, port, std::move(name))
{
}

MidiOutputDevice::~MidiOutputDevice()
{
    if (handle() != 0)
        closePort();
    m_openCount.store(0, std::memory_order_release);
}

std::string MidiOutputDevice::path() const
{
    return "MIDI/OUT/" + m_name;
}

bool MidiOutputDevice::open()
{
    if (handle() == 0) {
        MidiHandle opened = 0;
        if (!m_owner.service().openOutput(m_port, opened))
            return false;
        m_handle.store(opened, std::memory_order_release);
    }
    m_openCount.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void MidiOutputDevice::closePort()
{
    m_owner.service().closeOutput(m_handle.exchange(0, std::memory_order_acq_rel));
}

bool MidiOutputDevice::send(MidiShortMessage word)
{
    const MidiHandle target = handle();
    return target != 0 && m_owner.service().sendShort(target, word);
}

double MidiOutputDevice::clockLead() const
{
    return std::chrono::duration<double>(m_owner.service().outputLead()).count();
}

bool MidiOutputDevice::sendAt(MidiShortMessage word, platform::TimePoint when)
{
    const MidiHandle target = handle();
    return target != 0 && m_owner.service().sendShortAt(target, word, when);
}

} // namespace rondel
