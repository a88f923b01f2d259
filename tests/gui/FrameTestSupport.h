#pragma once
// Shared fixture of the main-frame tests: an empty configuration store, the MIDI ports a test asks
// for, the internal clock and the time base as a fresh start finds them, and a RondelFrame that
// is closed (and so saves) and destroyed before the test ends.

#include "app/RondelApp.h"
#include "app/RondelFrame.h"
#include "midi/MidiSystem.h"
#include "tests/gui/GuiTestSupport.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

namespace rondel::test {

class FrameTest : public testing::Test {
  protected:
    void SetUp() override
    {
        resetConfig();
        system().internalClock().setSecondsPerBeat(1.0);
        system().internalClock().setSendEnabled(false);
    }

    void TearDown() override { closeFrame(); }

    static MidiSystem& system() { return wxGetApp().midiSystem(); }
    static wxConfigBase& config() { return *wxGetApp().config(); }

    // openFrame: the ports, then the frame on them, shown as the application shows it. The frame
    // enumerates the ports itself.
    template <class Frame = RondelFrame>
    Frame* openFrame(const std::vector<std::string>& inputs = {}, const std::vector<std::string>& outputs = {})
    {
        resetMidi(inputs, outputs, false);
        auto* frame = new Frame(_("Rondel v0.1.3"), wxSize(400, 300));
        frame->Show();
        m_frame = frame;
        return frame;
    }

    // closeFrame: the close box, then the frame's destruction; true when it is gone.
    bool closeFrame()
    {
        if (!m_frame)
            return true;
        m_frame->Close(false);
        return waitUntilDestroyed();
    }

    bool waitUntilDestroyed()
    {
        return processEventsUntil([this] { return !m_frame; });
    }

    template <class Window> Window* find(wxWindowID id) const
    {
        return dynamic_cast<Window*>(wxWindow::FindWindowById(id, m_frame.get()));
    }

    // click: the command event a user's action on the control with this id sends.
    void click(wxWindowID id, wxEventType type, int value = 0)
    {
        wxWindow* window = wxWindow::FindWindowById(id, m_frame.get());
        ASSERT_NE(window, nullptr) << "no window with id " << id;
        wxCommandEvent event(type, id);
        event.SetEventObject(window);
        event.SetInt(value);
        window->GetEventHandler()->ProcessEvent(event);
    }

    wxString readString(const wxString& key) const { return config().Read(key, wxString("<absent>")); }

    wxWeakRef<RondelFrame> m_frame;
};

} // namespace rondel::test
