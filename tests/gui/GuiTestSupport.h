#pragma once
// The GUI test harness. GuiTestMain starts the toolkit under the display of the environment (Xvfb in
// scripts/test) with the application object rondel::RondelApp built on an in-process MIDI service and
// on a file-backed configuration store in a fresh temporary folder, which is also the working folder
// of the run (so "./loops/" lands there). OnInit is not called: no main frame exists, each test builds
// the windows it needs and destroys them before it ends.
//
// MIDI: the application's MidiSystem sees the ports of the last resetMidi. The MidiSystem enumerates
// once after each clearDevices, so a test calls resetMidi before it builds its windows (with
// enumerateNow false when a frame does the enumeration). Inputs and outputs are then addressed by
// their position in the lists given to resetMidi.
//
// Threads: everything here on the GUI thread (the test's thread), except injectControlChange, postControlChange,
// inputPort, outputPort and sentWords, which any thread may call.

#include "tests/support/InProcessMidiService.h"

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/string.h>
#include <wx/window.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rondel::test {

// midiService: the scripted service under the application's MidiSystem.
platform::InProcessMidiService& midiService();

// resetMidi: clears the MidiSystem's devices (devices still held elsewhere stay alive), scripts
// new ports with these names and, with enumerateNow, enumerates them in order. A test that builds a
// frame passes false: the frame enumerates while it is built and its device listeners hear of every
// port.
void resetMidi(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
               bool enumerateNow = true);
// addMidiPort: a port that appears while the program runs, at the end of its direction's list;
// the service tells its notice, and MidiSystem::refresh lists it.
void addMidiPort(bool input, const std::string& name);
// setMidiPortPresent: the port at position goes away (false) or returns under its name (true);
// the service tells its notice.
void setMidiPortPresent(bool input, unsigned position, bool present);
// inputPort, outputPort: the service's port number of the port at position of the last resetMidi;
// an unknown position gives a port number the service does not have.
unsigned inputPort(unsigned position);
unsigned outputPort(unsigned position);

// injectControlChange: one Control Change on the input at position, delivered on the calling
// thread. True when delivered (the port is open and started).
bool injectControlChange(unsigned input, int channel, int controller, int value, std::uint32_t stampMs = 0);
// postControlChange: the same, delivered on the service's own callback thread like a driver's;
// midiService().waitForPosted() waits for it.
void postControlChange(unsigned input, int channel, int controller, int value, std::uint32_t stampMs = 0);
// sentWords: the words the output at position has sent since the last resetMidi.
std::vector<std::uint32_t> sentWords(unsigned output);

// ValuePlayer: a thread that injects Control Change on one controller of an input without pause,
// values counting 0..127 round, until it is destroyed. For tests that change bindings or destroy
// windows while values arrive.
//
// While it plays, wait with waitForDeliveries rather than processEventsUntil: a window that queues
// an event per value receives them faster than the GUI thread handles them, and the toolkit's
// pending-event processing does not return while its queue keeps filling. Events still queued to
// a window go with the window.
class ValuePlayer {
  public:
    ValuePlayer(unsigned input, int channel, int controller);
    ~ValuePlayer();
    ValuePlayer(const ValuePlayer&) = delete;
    ValuePlayer& operator=(const ValuePlayer&) = delete;

    // delivered: how many values the port has delivered so far.
    int delivered() const { return m_delivered.load(); }
    // waitForDeliveries: waits, handling no events, until delivered() reaches count (true) or the
    // timeout passes (false).
    bool waitForDeliveries(int count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_delivered{0};
    std::thread m_thread;
};

// processPendingEvents: handles the toolkit's pending events, queued events and idle work once.
void processPendingEvents();
// processEventsUntil: handles events until condition holds (true) or timeout passes (false).
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// resetConfig: empties the application's configuration store (and its file).
void resetConfig();
// configFile: the file behind the configuration store.
wxString configFile();
// temporaryFolder: the run's temporary folder, the working folder of the tests.
wxString temporaryFolder();

// windowImage: the pixels of window's client area as they are on the screen. The window must be
// shown; call processEventsUntil first if it has just been shown or changed.
wxImage windowImage(wxWindow* window);

// TestFrame: a shown top-level frame for a test's windows, destroyed with everything in it when the
// TestFrame goes.
class TestFrame {
  public:
    explicit TestFrame(const wxSize& size = wxSize(400, 300));
    ~TestFrame();
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    wxFrame* get() const { return m_frame; }
    wxFrame* operator->() const { return m_frame; }

  private:
    wxFrame* m_frame;
};

namespace detail {
// For GuiTestMain: the service the application object is built on.
std::shared_ptr<platform::MidiService> createMidiService();
void setTemporaryFolder(const wxString& folder, const wxString& configFile);
} // namespace detail

} // namespace rondel::test
