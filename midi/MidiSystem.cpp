#include "midi/MidiSystem.h"

#include "midi/MidiDevice.h"

#include <wx/translation.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace rondel {

namespace {

enum class Direction { None, In, Out };

// The first pieces of a controller path; the ones after the controller piece are not needed.
struct PathPieces {
    static constexpr std::size_t Looked = 5;
    std::array<std::string_view, Looked> piece{};
    std::size_t count = 0;
};

// splitPath: pieces between slashes; empty pieces count, a trailing slash adds none, the empty
// path has none.
PathPieces splitPath(std::string_view path)
{
    PathPieces pieces;
    std::size_t start = 0;
    while (start < path.size() && pieces.count < PathPieces::Looked) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.piece[pieces.count++] = path.substr(start);
            break;
        }
        pieces.piece[pieces.count++] = path.substr(start, slash - start);
        // After a trailing slash start equals the size and the loop ends, so "MIDI/IN/" gives two
        // pieces, while "MIDI//x" gives three with an empty one in the middle.
        start = slash + 1;
    }
    return pieces;
}

bool equalsTranslation(std::string_view piece, const char* word)
{
    // The word is matched in the current language and byte for byte as UTF-8, case included, so a
    // path written under one translation of IN or OUT need not match under another.
    const wxScopedCharBuffer translated = wxGetTranslation(wxString(word)).utf8_str();
    return piece == std::string_view(translated.data(), translated.length());
}

Direction directionOf(const PathPieces& pieces)
{
    if (pieces.count < 2 || pieces.piece[0] != "MIDI")
        return Direction::None;
    if (equalsTranslation(pieces.piece[1], "IN"))
        return Direction::In;
    if (equalsTranslation(pieces.piece[1], "OUT"))
        return Direction::Out;
    return Direction::None;
}

// numberAfter: the value of piece when it is prefix followed by one or more ASCII digits and
// nothing else, within first..last. Digits beyond the range are not accumulated further, so no
// length of number overflows.
std::optional<int> numberAfter(std::string_view piece, std::string_view prefix, int first, int last)
{
    if (!piece.starts_with(prefix) || piece.size() == prefix.size())
        return std::nullopt;
    int value = 0;
    for (const char c : piece.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // With last 16, "CH999" goes 9, 99 and then stays at 99, which fails the range test below;
        // the remaining characters are still checked for being digits.
        if (value <= last)
            value = value * 10 + (c - '0');
    }
    if (value < first || value > last)
        return std::nullopt;
    return value;
}

template <class Device>
std::shared_ptr<Device> findByName(const std::vector<std::shared_ptr<Device>>& devices, std::string_view name)
{
    // The first match wins, so of two devices with the same name only the earlier one can be
    // reached by path.
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [name](const std::shared_ptr<Device>& d) { return d->nameRef() == name; });
    return found == devices.end() ? nullptr : *found;
}

bool readName(platform::MidiService& service, bool input, unsigned port, std::string& name)
{
    try {
        return input ? service.inputName(port, name) : service.outputName(port, name);
    } catch (...) {
        return false;
    }
}

template <class Device>
void addDevices(MidiSystem& system, bool input, unsigned first, unsigned ports,
                std::vector<std::shared_ptr<Device>>& devices, const std::vector<DeviceListener>& listeners)
{
    for (unsigned port = first; port < ports; ++port) {
        std::string name;
        if (!readName(system.service(), input, port, name))
            continue;
        const auto index = static_cast<unsigned>(devices.size());
        devices.push_back(std::make_shared<Device>(system, index, port, std::move(name)));
        const std::shared_ptr<MidiDevice> device = devices.back();
        // A port listed while it is absent (expected by a stored binding) is told as absent.
        device->setPresent(input ? system.service().inputPresent(port) : system.service().outputPresent(port));
        for (const DeviceListener& listener : listeners)
            listener(device);
    }
}

// readChannelAndController: the channel and controller pieces of a path into address; false when
// one that is there is not valid.
bool readChannelAndController(const PathPieces& pieces, ControllerAddress& address)
{
    if (pieces.count > 3) {
        const std::optional<int> channel = numberAfter(pieces.piece[3], "CH", 1, 16);
        if (!channel)
            return false;
        address.channel = *channel;
    }
    if (pieces.count > 4) {
        const std::optional<int> controller = numberAfter(pieces.piece[4], "CC", 0, 127);
        if (!controller)
            return false;
        address.hasController = 1;
        address.controller = *controller;
    }
    return true;
}

void addListener(std::vector<DeviceListener>& listeners, const DeviceListener& listener)
{
    // A listener without a function is dropped here, as the loops that call listeners do not test
    // for it. Duplicates are kept and called once per entry; removal erases all equal entries.
    if (listener.function != nullptr)
        listeners.push_back(listener);
}

} // namespace

MidiSystem::MidiSystem(std::shared_ptr<platform::MidiService> service, TimeBase& timeBase)
    : m_service(std::move(service))
    , m_timeBase(timeBase)
    , m_internalClock(timeBase)
{
    if (!m_service)
        throw std::invalid_argument("MidiSystem needs a MIDI service");
}

MidiSystem::~MidiSystem()
{
    clearDevices();
}

void MidiSystem::addInputListener(const DeviceListener& listener)
{
    std::unique_lock lock(m_lock);
    addListener(m_inputListeners, listener);
}

void MidiSystem::addOutputListener(const DeviceListener& listener)
{
    std::unique_lock lock(m_lock);
    addListener(m_outputListeners, listener);
}

void MidiSystem::removeInputListener(const DeviceListener& listener)
{
    std::unique_lock lock(m_lock);
    std::erase(m_inputListeners, listener);
}

void MidiSystem::removeOutputListener(const DeviceListener& listener)
{
    std::unique_lock lock(m_lock);
    std::erase(m_outputListeners, listener);
}

void MidiSystem::enumerate()
{
    std::unique_lock lock(m_lock);
    if (m_enumerated)
        return;
    m_enumerated = true;
    // The port counts are kept apart from the list sizes because skipped ports count here too;
    // refresh starts looking for new ports at these numbers.
    m_inputPorts = m_service->inputCount();
    m_outputPorts = m_service->outputCount();
    addDevices(*this, true, 0, m_inputPorts, m_inputs, m_inputListeners);
    addDevices(*this, false, 0, m_outputPorts, m_outputs, m_outputListeners);
}

void MidiSystem::refresh()
{
    std::unique_lock lock(m_lock);
    if (!m_enumerated || !m_service->refreshPorts())
        return;
    const auto updatePresence = [this](const auto& devices, bool input) {
        for (const auto& device : devices) {
            const bool present =
                input ? m_service->inputPresent(device->port()) : m_service->outputPresent(device->port());
            if (present == device->present())
                continue;
            device->setPresent(present);
            const std::shared_ptr<MidiDevice> changed = device;
            for (const DeviceListener& listener : m_presenceListeners)
                listener(changed);
        }
    };
    // Presence is settled before new ports are added, so presence listeners hear only of devices
    // listed before; a new device is announced through the device listeners alone.
    updatePresence(m_inputs, true);
    updatePresence(m_outputs, false);
    const unsigned inputPorts = m_service->inputCount();
    const unsigned outputPorts = m_service->outputCount();
    // With 3 ports listed and 5 reported now, ports 3 and 4 get devices. A count that has not
    // grown adds nothing, as the loop starts at or past its end.
    addDevices(*this, true, m_inputPorts, inputPorts, m_inputs, m_inputListeners);
    addDevices(*this, false, m_outputPorts, outputPorts, m_outputs, m_outputListeners);
    m_inputPorts = inputPorts;
    m_outputPorts = outputPorts;
}

void MidiSystem::addPresenceListener(const DeviceListener& listener)
{
    std::unique_lock lock(m_lock);
    addListener(m_presenceListeners, listener);
}

void MidiSystem::removePresenceListener(const DeviceListener& listener)
{
    std::unique_lock lock(m_lock);
    std::erase(m_presenceListeners, listener);
}

std::shared_ptr<MidiInputDevice> MidiSystem::input(unsigned index) const
{
    std::shared_lock lock(m_lock);
    if (index >= m_inputs.size())
        throw std::out_of_range(wxGetTranslation(wxString("Invalid input device id")).utf8_string());
    return m_inputs[index];
}

std::shared_ptr<MidiOutputDevice> MidiSystem::output(unsigned index) const
{
    std::shared_lock lock(m_lock);
    if (index >= m_outputs.size())
        throw std::out_of_range(wxGetTranslation(wxString("Invalid output device id")).utf8_string());
    return m_outputs[index];
}

unsigned MidiSystem::inputCount() const
{
    std::shared_lock lock(m_lock);
    return static_cast<unsigned>(m_inputs.size());
}

unsigned MidiSystem::outputCount() const
{
    std::shared_lock lock(m_lock);
    return static_cast<unsigned>(m_outputs.size());
}

void MidiSystem::clearDevices()
{
    std::vector<std::shared_ptr<MidiInputDevice>> inputs;
    std::vector<std::shared_ptr<MidiOutputDevice>> outputs;
    {
        // Swapping takes the devices out under the lock without destroying any; with m_enumerated
        // false, refresh does nothing until the next enumerate.
        std::unique_lock lock(m_lock);
        inputs.swap(m_inputs);
        outputs.swap(m_outputs);
        m_enumerated = false;
    }
    // Released off the lock: closing a port waits for its running callback, whose listeners may
    // take this lock (isClaimed).
    inputs.clear();
    outputs.clear();
    // Comes last so that handles parked while the devices were being released are closed as well.
    closePortsLeftOpen();
}

bool MidiSystem::resolve(std::string_view path, ControllerAddress& address) const
{
    address.reset();
    const PathPieces pieces = splitPath(path);
    const Direction direction = directionOf(pieces);
    if (direction == Direction::None || pieces.count < 3)
        return false;

    ControllerAddress found;
    {
        std::shared_lock lock(m_lock);
        if (direction == Direction::In)
            found.device = findByName(m_inputs, pieces.piece[2]);
        else
            found.device = findByName(m_outputs, pieces.piece[2]);
    }
    if (!found.device || !readChannelAndController(pieces, found))
        return false;
    address = std::move(found);
    return true;
}

bool MidiSystem::expect(std::string_view path)
{
    const PathPieces pieces = splitPath(path);
    const Direction direction = directionOf(pieces);
    ControllerAddress tail;
    if (direction == Direction::None || pieces.count < 3 || pieces.piece[2].empty() ||
        !readChannelAndController(pieces, tail))
        return false;
    const bool input = direction == Direction::In;
    const std::string name(pieces.piece[2]);
    std::unique_lock lock(m_lock);
    if (!m_enumerated)
        return false;
    if (input ? findByName(m_inputs, name) != nullptr : findByName(m_outputs, name) != nullptr)
        return true;
    if (!(input ? m_service->expectInput(name) : m_service->expectOutput(name)))
        return false;
    // Listed as refresh lists a new port: the device at the end of its list, the device listeners
    // told (the device is absent by then).
    if (input) {
        const unsigned ports = m_service->inputCount();
        addDevices(*this, true, m_inputPorts, ports, m_inputs, m_inputListeners);
        m_inputPorts = ports;
        return findByName(m_inputs, name) != nullptr;
    }
    const unsigned ports = m_service->outputCount();
    addDevices(*this, false, m_outputPorts, ports, m_outputs, m_outputListeners);
    m_outputPorts = ports;
    return findByName(m_outputs, name) != nullptr;
}

bool MidiSystem::isInputPath(std::string_view path)
{
    // Looks at the first two pieces only: "MIDI/IN" is enough, with no port named and no device
    // list consulted.
    return directionOf(splitPath(path)) == Direction::In;
}

bool MidiSystem::isOutputPath(std::string_view path)
{
    return directionOf(splitPath(path)) == Direction::Out;
}

void MidiSystem::claim(std::string_view path)
{
    std::unique_lock lock(m_lock);
    // Stored as a string of its own, so the caller's view may end. Claims are not counted: a path
    // claimed twice is held twice and one release removes both.
    m_claimedPaths.emplace_back(path);
}

void MidiSystem::release(std::string_view path)
{
    std::unique_lock lock(m_lock);
    std::erase_if(m_claimedPaths, [path](const std::string& claimed) { return claimed == path; });
}

bool MidiSystem::isClaimed(std::string_view path) const
{
    std::shared_lock lock(m_lock);
    return std::any_of(m_claimedPaths.begin(), m_claimedPaths.end(),
                       [path](const std::string& claimed) { return claimed == path; });
}

// With every slot taken (more ports lost on the callback thread than ever exist) the port stays
// open until the service goes.
void MidiSystem::closeInputLater(platform::MidiHandle handle)
{
    for (std::atomic<platform::MidiHandle>& slot : m_inputsToClose) {
        // Zero marks a free slot. It is set anew for each slot because a failed exchange
        // overwrites it with the handle found there.
        platform::MidiHandle empty = 0;
        if (slot.compare_exchange_strong(empty, handle, std::memory_order_acq_rel))
            return;
    }
}

void MidiSystem::closePortsLeftOpen()
{
    for (std::atomic<platform::MidiHandle>& slot : m_inputsToClose) {
        // The exchange takes the handle and frees the slot in one step, so a parked handle is
        // closed once even when this runs again from the destructor.
        const platform::MidiHandle handle = slot.exchange(0, std::memory_order_acq_rel);
        if (handle != 0) {
            m_service->stopInput(handle);
            m_service->closeInput(handle);
        }
    }
}

} // namespace rondel
