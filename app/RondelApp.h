#pragma once
// RondelApp: the application object. Owns, for the whole run, the MidiSystem (first member, so it
// outlives everything else), the locale and the configuration store, and says whether the
// looper's Link session may go on the network. The main frame takes them
// from here (wxGetApp()) and hands each panel, row and control the ones it needs; nothing below
// app/ reaches the application object.
//
// Threads: GUI thread only.

#include "link/LinkSession.h"
#include "midi/MidiSystem.h"

#include <wx/app.h>
#include <wx/config.h>
#include <wx/intl.h>

#include <memory>

namespace rondel {
namespace platform {
class MidiService;
}

class NsmClient;
class StateKeeper;

class RondelApp : public wxApp {
  public:
    // The program's application: the system MIDI service and the native configuration store.
    RondelApp();
    // An application on a given MIDI service and configuration store (the GUI tests use the
    // in-process service and a store in a temporary folder), whose Link session goes on the
    // network when the user chooses Link, or never (the tests of the window, which run where
    // nothing may be sent). Takes ownership of config.
    RondelApp(std::shared_ptr<platform::MidiService> service, wxConfigBase* config, LinkSession::Network network);
    ~RondelApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnFatalException() override;

    // limitIdleWork: after every event the toolkit would send an idle event and an update-UI
    // event to each of the program's several hundred windows, 25 times a second with the GUI tick.
    // No window of the program handles either, so only windows that ask get them (the floating
    // pane frames, see PaneManager). Called once at start-up, before the first window.
    static void limitIdleWork();

    // createConfig: the program's configuration store, kept in settingsFile (empty: ~/.Rondel).
    static wxConfigBase* createConfig(const wxString& settingsFile);
    // settingsPath: the absolute path of the file createConfig keeps the settings in.
    static wxString settingsPath(const wxString& settingsFile);
    // setStateKeeper: what keeps the rows and the settings safe while the program runs; none
    // (the GUI tests) writes the settings at the close only, as the toolkit does. Before OnInit.
    void setStateKeeper(std::unique_ptr<StateKeeper> keeper);
    StateKeeper* stateKeeper() const { return m_stateKeeper.get(); }
    // setSession: the session manager the program runs under (NSM_URL), none without one. Before
    // OnInit, which answers its open once the window is built.
    void setSession(std::unique_ptr<NsmClient> session);
    NsmClient* session() const { return m_session.get(); }

    // setPrintStatus: the status lines also go to stdout (--print-status); before OnInit.
    void setPrintStatus(bool print) { m_printStatus = print; }
    bool printStatus() const { return m_printStatus; }

    MidiSystem& midiSystem() { return m_midiSystem; }
    // linkNetwork: whether the looper's Link session may go on the network.
    LinkSession::Network linkNetwork() const { return m_linkNetwork; }
    // config: the configuration store; null only after OnExit.
    wxConfigBase* config() const { return m_config; }

  private:
    MidiSystem m_midiSystem;
    LinkSession::Network m_linkNetwork;
    wxLocale m_locale;
    wxConfigBase* m_config = nullptr;
    bool m_printStatus = false;
    std::unique_ptr<StateKeeper> m_stateKeeper;
    std::unique_ptr<NsmClient> m_session;

    wxDECLARE_DYNAMIC_CLASS(RondelApp);
};

} // namespace rondel

wxDECLARE_APP(rondel::RondelApp);
