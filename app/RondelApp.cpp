#include "app/RondelApp.h"

#include "app/ConsoleLog.h"
#include "app/RondelFrame.h"
#include "app/StateKeeper.h"
#include "nsm/NsmClient.h"
#include "platform/MidiService.h"
#include "timing/TimeBase.h"

#include <wx/debugrpt.h>
#include <wx/event.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

namespace rondel {

wxIMPLEMENT_DYNAMIC_CLASS(RondelApp, wxApp);

// The native store under "Rondel": on this platform a file in the user's home folder, unless the
// command line named another. The local file is named explicitly: without it the file-backed store
// would keep every setting in memory only and lose it at exit. A damaged file must not stop the
// program: its unreadable lines are skipped quietly and the rest is kept.
wxString RondelApp::settingsPath(const wxString& settingsFile)
{
    // The store is made before the application object is complete, so its file is named here
    // rather than looked up through the toolkit's standard paths, which need the application.
    wxFileName file = settingsFile.empty() ? wxFileName(wxGetHomeDir(), ".Rondel") : wxFileName(settingsFile);
    file.MakeAbsolute();
    return file.GetFullPath();
}

wxConfigBase* RondelApp::createConfig(const wxString& settingsFile)
{
    wxLogNull quiet;
    const wxFileName file(settingsPath(settingsFile));
    // A damaged line must not stop the program (nor, in checking builds, report itself).
    const wxAssertHandler_t assertHandler = wxSetAssertHandler(nullptr);
    auto* config = new wxConfig("Rondel", wxEmptyString, file.GetFullPath(), wxEmptyString,
                                wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    wxSetAssertHandler(assertHandler);
    // Port names and controller paths are stored as they are: a "$" in one is not a variable.
    config->SetExpandEnvVars(false);
    return config;
}

RondelApp::RondelApp()
    : RondelApp(platform::createSystemMidiService(), createConfig({}), LinkSession::Network::Used)
{
}

RondelApp::RondelApp(std::shared_ptr<platform::MidiService> service, wxConfigBase* config, LinkSession::Network network)
    : m_midiSystem(std::move(service), TimeBase::instance())
    , m_linkNetwork(network)
    , m_config(config)
{
}

RondelApp::~RondelApp()
{
    delete m_config;
}

void RondelApp::setStateKeeper(std::unique_ptr<StateKeeper> keeper)
{
    m_stateKeeper = std::move(keeper);
}

void RondelApp::setSession(std::unique_ptr<NsmClient> session)
{
    m_session = std::move(session);
}

bool RondelApp::OnInit()
{
    wxHandleFatalExceptions(true);
    if (!wxApp::OnInit())
        return false;

    {
        // A machine without the user's locale installed still runs the program, untranslated;
        // the toolkit's complaint about it would otherwise pop up before the window.
        wxLogNull quiet;
        if (m_locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT))
            m_locale.AddCatalog("Rondel");
    }

    limitIdleWork();
    delete wxLog::SetActiveTarget(new ConsoleLog(m_printStatus));

    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);

    auto* frame = new RondelFrame(_("Rondel v0.1.3"), wxSize(400, 300));
    if (m_session)
        frame->startSession(*m_session);
    else
        frame->Show(true);
    return true;
}

void RondelApp::limitIdleWork()
{
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
}

int RondelApp::OnExit()
{
    if (m_config)
        m_config->Flush();
    delete m_config;
    m_config = nullptr;
    return wxApp::OnExit();
}

void RondelApp::OnFatalException()
{
    wxDebugReportCompress report;
    wxDebugReportPreviewStd preview;
    report.AddAll(wxDebugReport::Context_Exception);
    if (!preview.Show(report))
        return;
    if (report.Process())
        wxMessageBox(report.GetCompressedFileName(), "Message", wxOK | wxCENTRE);
    else
        wxMessageBox(_("Error processing debug report"), "Message", wxOK | wxCENTRE);
}

} // namespace rondel
