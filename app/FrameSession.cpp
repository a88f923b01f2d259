// The frame under a session manager: the window's visibility as the session keeps it, the open
// answered once the window is built, the manager's save (everything written, then the reply), its
// show and hide, and the rows' dirtiness reported as it changes.

#include "app/RondelApp.h"
#include "app/RondelFrame.h"
#include "app/StateKeeper.h"
#include "looper/SettingsKeys.h"
#include "nsm/NsmClient.h"
#include "timing/MidiClock.h"

#include <wx/config.h>

#include <string>

namespace rondel {

namespace {

// Whether the window was shown when the session was last saved; a new session starts hidden.
constexpr const char* ShownKey = "NSM/WindowShown";

} // namespace

void RondelFrame::startSession(NsmClient& session)
{
    m_session = &session;
    // The manager's messages come on its client's thread; the work is done here.
    session.setHandlers({[this] { CallAfter(&RondelFrame::sessionSave); },
                         [this](bool show) { CallAfter([this, show] { sessionShow(show); }); }});
    if (StateKeeper* keeper = wxGetApp().stateKeeper())
        keeper->setDirtyHandler([&session](bool dirty) { session.dirty(dirty); });
    const bool shown = wxGetApp().config()->ReadBool(ShownKey, false);
    startLooper();
    if (shown)
        Show(true);
    session.replyOpen(0, "Rondel is ready");
    session.windowShown(shown);
    session.dirty(false);
}

void RondelFrame::sessionSave()
{
    if (!m_session)
        return;
    if (m_closed) {
        m_session->replySave(NsmClient::ErrNotNow, "Rondel is ending");
        return;
    }
    wxConfigBase& config = *wxGetApp().config();
    saveSettings(config);
    std::string why;
    StateKeeper* keeper = wxGetApp().stateKeeper();
    const bool saved = !keeper || keeper->save(
                                      keptRows(), m_midiSystem.internalClock().secondsPerBeat(),
                                      [this] { return settingsText(); }, why);
    if (saved)
        m_session->replySave(0, "Rondel saved its rows and settings");
    else
        m_session->replySave(NsmClient::ErrGeneral, "Rondel could not save: " + why);
}

void RondelFrame::sessionShow(bool show)
{
    if (m_closed)
        return;
    Show(show);
    if (show)
        Raise();
    wxGetApp().config()->Write(ShownKey, show);
    if (m_session)
        m_session->windowShown(show);
}

} // namespace rondel
