/*
 * Gives GUI tests control over the MIDI ports, event loop, configuration and windows of the
 * running application. Tests name a port by its position in the current lists; ScriptedPorts turns
 * that position into a port number of the in-process service and forwards the call. The
 * application's MidiSystem goes through the same translation, so both sides mean the same port.
 * createMidiService has to run before anything that touches ports, and setTemporaryFolder before
 * the folder getters return anything useful. The port lists are guarded by a mutex because threads
 * other than the GUI thread look ports up.
 */
#include "tests/gui/GuiTestSupport.h"

#include "app/RondelApp.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"

#include <chrono>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>

#include <mutex>
#include <thread>

namespace rondel::test {

namespace {

// ScriptedPorts: the service the application runs on. It shows only the ports of the last
// resetMidi and forwards everything else to one in-process service, whose ports are never removed:
// handles stay unique for the whole run, so a device some window still holds from an earlier test
// can never close a port of a later one.
class ScriptedPorts final : public platform::MidiService {
  public:
    platform::InProcessMidiService& service() { return m_service; }

    // The new ports are made first and the lists swapped in afterwards under one lock, so another
    // thread sees either the old pair of lists or the new one, never a half-filled list. The old
    // port numbers are merely dropped from the lists and still exist in the service.
    void replace(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
    {
        std::vector<unsigned> inputPorts;
        std::vector<unsigned> outputPorts;
        for (const std::string& name : inputs)
            inputPorts.push_back(m_service.addInput(name));
        for (const std::string& name : outputs)
            outputPorts.push_back(m_service.addOutput(name));
        const std::lock_guard lock(m_lock);
        m_inputs = std::move(inputPorts);
        m_outputs = std::move(outputPorts);
    }

    // add: one more port at the end of the current list, as a device plugged in while running.
    void add(bool input, const std::string& name)
    {
        // The service is called before the lock is taken: m_lock is not recursive, so a notice
        // that came back to inputCount on this thread would otherwise block forever.
        const unsigned port = input ? m_service.addInput(name) : m_service.addOutput(name);
        const std::lock_guard lock(m_lock);
        (input ? m_inputs : m_outputs).push_back(port);
    }

    unsigned inputPort(unsigned position) const { return portAt(m_inputs, position); }
    unsigned outputPort(unsigned position) const { return portAt(m_outputs, position); }

    std::string systemName() const override { return m_service.systemName(); }
    unsigned inputCount() override
    {
        const std::lock_guard lock(m_lock);
        return static_cast<unsigned>(m_inputs.size());
    }
    unsigned outputCount() override
    {
        const std::lock_guard lock(m_lock);
        return static_cast<unsigned>(m_outputs.size());
    }
    // The index is a position in the current list, whereas the calls that take a handle pass it
    // through unchanged, so a handle opened before a replace still reaches its own port.
    bool inputName(unsigned index, std::string& name) override { return m_service.inputName(inputPort(index), name); }
    bool outputName(unsigned index, std::string& name) override
    {
        return m_service.outputName(outputPort(index), name);
    }
    bool openInput(unsigned index, platform::MidiInputCallback callback, platform::MidiHandle& handle) override
    {
        return m_service.openInput(inputPort(index), callback, handle);
    }
    bool startInput(platform::MidiHandle handle) override { return m_service.startInput(handle); }
    bool stopInput(platform::MidiHandle handle) override { return m_service.stopInput(handle); }
    bool closeInput(platform::MidiHandle handle) override { return m_service.closeInput(handle); }
    bool openOutput(unsigned index, platform::MidiHandle& handle) override
    {
        return m_service.openOutput(outputPort(index), handle);
    }
    bool sendShort(platform::MidiHandle handle, std::uint32_t word) override
    {
        return m_service.sendShort(handle, word);
    }
    bool sendShortAt(platform::MidiHandle handle, std::uint32_t word, platform::TimePoint when) override
    {
        return m_service.sendShortAt(handle, word, when);
    }
    bool closeOutput(platform::MidiHandle handle) override { return m_service.closeOutput(handle); }
    void setPortsChangedNotice(platform::PortsChangedNotice notice, void* context) override
    {
        m_service.setPortsChangedNotice(notice, context);
    }
    bool refreshPorts() override { return m_service.refreshPorts(); }
    bool inputPresent(unsigned index) override { return m_service.inputPresent(inputPort(index)); }
    bool outputPresent(unsigned index) override { return m_service.outputPresent(outputPort(index)); }

  private:
    // With ports {4, 5}, position 1 gives 5 and position 2 gives the largest unsigned value. The
    // lock is released on return, before the caller uses the number; that number stays valid even
    // if the lists are replaced in between.
    unsigned portAt(const std::vector<unsigned>& ports, unsigned position) const
    {
        const std::lock_guard lock(m_lock);
        // Beyond the list: a port number the service has not made yet, which fails every call.
        return position < ports.size() ? ports[position] : static_cast<unsigned>(-1);
    }

    platform::InProcessMidiService m_service{"In-process (GUI tests)"};
    mutable std::mutex m_lock;
    std::vector<unsigned> m_inputs;
    std::vector<unsigned> m_outputs;
};

// Returned by reference so that createMidiService can fill it; until then it is null and ports()
// must not be called.
std::shared_ptr<ScriptedPorts>& scriptedPorts()
{
    static std::shared_ptr<ScriptedPorts> ports;
    return ports;
}

ScriptedPorts& ports()
{
    return *scriptedPorts();
}

struct Folders {
    wxString temporary;
    wxString config;
};

Folders& folders()
{
    static Folders f;
    return f;
}

} // namespace

platform::InProcessMidiService& midiService()
{
    return ports().service();
}

void resetMidi(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, bool enumerateNow)
{
    MidiSystem& system = wxGetApp().midiSystem();
    // Clearing comes first, since it is what lets the MidiSystem enumerate again; the enumeration
    // must then find the new ports already in place.
    system.clearDevices();
    ports().replace(inputs, outputs);
    if (enumerateNow)
        system.enumerate();
}

void addMidiPort(bool input, const std::string& name)
{
    ports().add(input, name);
}

// The fault is the opposite of presence: present false switches Vanished on, present true switches
// it off. The port keeps its place in the list either way, so later positions do not shift.
void setMidiPortPresent(bool input, unsigned position, bool present)
{
    midiService().setFault(
        input ? platform::InProcessMidiService::Direction::Input : platform::InProcessMidiService::Direction::Output,
        input ? inputPort(position) : outputPort(position), platform::InProcessMidiService::Fault::Vanished, !present);
}

unsigned inputPort(unsigned position)
{
    return ports().inputPort(position);
}

unsigned outputPort(unsigned position)
{
    return ports().outputPort(position);
}

bool injectControlChange(unsigned input, int channel, int controller, int value, std::uint32_t stampMs)
{
    return midiService().inject(inputPort(input), midi::controlChange(channel, controller, value),
                                std::chrono::milliseconds(stampMs));
}

void postControlChange(unsigned input, int channel, int controller, int value, std::uint32_t stampMs)
{
    midiService().post(inputPort(input), midi::controlChange(channel, controller, value),
                       std::chrono::milliseconds(stampMs));
}

// Each resetMidi makes new ports, so words sent by an earlier test belong to other port numbers
// and do not show up here.
std::vector<std::uint32_t> sentWords(unsigned output)
{
    return midiService().sentWords(outputPort(output));
}

ValuePlayer::ValuePlayer(unsigned input, int channel, int controller)
    : m_thread([this, input, channel, controller] {
        // After 127 comes (127 + 1) % 128 = 0. A value the port does not take is skipped, not
        // repeated, and is not counted.
        for (int value = 0; !m_stop.load(); value = (value + 1) % 128)
            if (injectControlChange(input, channel, controller, value))
                m_delivered.fetch_add(1);
    })
{
}

ValuePlayer::~ValuePlayer()
{
    // The flag must be set before the join, or the loop would never end and the join would wait
    // forever.
    m_stop = true;
    m_thread.join();
}

bool ValuePlayer::waitForDeliveries(int count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (delivered() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void processPendingEvents()
{
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    // ProcessIdle returns true while a handler asks for more idle time, so this runs until the
    // idle work is used up; a handler that always asks for more would keep it here.
    while (wxTheApp->ProcessIdle()) {
    }
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Events are handled and the condition tested before the deadline is looked at, so even a
        // zero timeout gives one full pass.
        processPendingEvents();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void resetConfig()
{
    wxConfigBase* config = wxGetApp().config();
    config->DeleteAll();
    // Writes the emptied store out now rather than when the store is destroyed, so the file agrees
    // with it.
    config->Flush();
}

wxString configFile()
{
    return folders().config;
}

wxString temporaryFolder()
{
    return folders().temporary;
}

wxImage windowImage(wxWindow* window)
{
    const wxSize size = window->GetClientSize();
    wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
    {
        // The inner scope ends the memory DC, which releases the bitmap, before the bitmap is
        // converted.
        wxClientDC screen(window);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.GetWidth(), size.GetHeight(), &screen, 0, 0);
    }
    return bitmap.ConvertToImage();
}

TestFrame::TestFrame(const wxSize& size)
    : m_frame(new wxFrame(nullptr, wxID_ANY, "Rondel GUI test", wxDefaultPosition, size))
{
    m_frame->Show();
}

TestFrame::~TestFrame()
{
    // Destroy only schedules the deletion of a top-level window, hence the event pass that
    // follows; the GUI thread must run this.
    m_frame->Destroy();
    // The frame is deleted with the idle work; its windows' pending events go with it.
    processPendingEvents();
}

namespace detail {

std::shared_ptr<platform::MidiService> createMidiService()
{
    // The static pointer shares ownership with the caller, so the tests and the application work
    // on the same object.
    scriptedPorts() = std::make_shared<ScriptedPorts>();
    return scriptedPorts();
}

void setTemporaryFolder(const wxString& folder, const wxString& configFile)
{
    folders() = {folder, configFile};
}

} // namespace detail

} // namespace rondel::test
