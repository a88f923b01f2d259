// The frame's own settings: restored once during construction, saved once by the close sequence,
// and "GUI/Maximise" written whenever the window is maximised. "MIDI/Clock/Send" (0 or 1) keeps
// the send-clock choice and "GUI/ImmediateMode" (0 or 1) the Immediate Mode check box;
// "MIDI/Clock/Source" ("output", "input" or "jack-transport") the tempo source, beside
// "MIDI/Clock/IsInput", which decides when the source is missing or unknown; the window's place
// and size are kept by FrameGeometry.
//
// Every value is read defensively: a key that is missing, holds text of the wrong type or a value
// out of range counts as absent and takes its default; the other keys are read all the same.

#include "app/FrameGeometry.h"
#include "app/RondelApp.h"
#include "app/RondelFrame.h"
#include "looper/SettingsKeys.h"
#include "looper/StoredValues.h"
#include "mapping/ControllerMap.h"
#include "mapping/MidiButton.h"
#include "mapping/MidiCheckBox.h"
#include "mapping/PanelMidiInput.h"
#include "mapping/PanelMidiOutput.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "rows/ControlInstance.h"

#include <wx/arrstr.h>
#include <wx/aui/dockart.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/radiobut.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rondel {

using stored::readBool;
using stored::readLong;
using stored::readString;

namespace {

// The fields of a pane in a stored layout, with the values this program can have saved. Dock
// layers, rows and positions stay small: the toolkit builds one sizer level per layer up to the
// largest one it is given.
struct LayoutField {
    const char* name;
    long min;
    long max;
    bool isText = false;
};
constexpr long sizeLimit = 100000;
constexpr long placeLimit = 99;
constexpr long lastDockDirection = wxAUI_DOCK_CENTER;
// The layout version before the MIDI map panes were made taller (RondelFrame::layoutVersion).
constexpr long lowerMapPanesVersion = 3;
constexpr std::array layoutFields{
    LayoutField{"name", 0, 0, true},
    LayoutField{"caption", 0, 0, true},
    LayoutField{"state", 0, std::numeric_limits<unsigned int>::max()},
    LayoutField{"dir", 0, lastDockDirection},
    LayoutField{"layer", 0, placeLimit},
    LayoutField{"row", 0, placeLimit},
    LayoutField{"pos", 0, placeLimit},
    LayoutField{"prop", 0, 1000 * sizeLimit},
    LayoutField{"bestw", -1, sizeLimit},
    LayoutField{"besth", -1, sizeLimit},
    LayoutField{"minw", -1, sizeLimit},
    LayoutField{"minh", -1, sizeLimit},
    LayoutField{"maxw", -1, sizeLimit},
    LayoutField{"maxh", -1, sizeLimit},
    LayoutField{"floatx", -sizeLimit, sizeLimit},
    LayoutField{"floaty", -sizeLimit, sizeLimit},
    LayoutField{"floatw", -1, sizeLimit},
    LayoutField{"floath", -1, sizeLimit},
};

bool isNumberIn(const wxString& text, long min, long max)
{
    long value = 0;
    return text.ToLong(&value) && value >= min && value <= max;
}

// isWellFormedDockSize: "dock_size(direction,layer,row)=size".
bool isWellFormedDockSize(const wxString& part)
{
    const wxString numbers = part.BeforeFirst('=').AfterFirst('(').BeforeLast(')');
    const wxArrayString pieces = wxSplit(numbers, ',', '\0');
    return part.BeforeFirst('(') == "dock_size" && pieces.size() == 3 && isNumberIn(pieces[0], 0, lastDockDirection) &&
           isNumberIn(pieces[1], 0, placeLimit) && isNumberIn(pieces[2], 0, placeLimit) &&
           isNumberIn(part.AfterFirst('=').Trim(false), -1, sizeLimit);
}

// isWellFormedPane: ";"-separated fields, each known and in range; the pane is shown. name gets
// the pane's name.
bool isWellFormedPane(wxString part, wxString& name)
{
    bool shown = false;
    for (;;) {
        const wxString field = part.BeforeFirst(';');
        part = part.AfterFirst(';');
        wxString fieldName = field.BeforeFirst('=').Lower().Trim(true).Trim(false);
        wxString value = field.AfterFirst('=').Trim(true).Trim(false);
        if (fieldName.empty())
            return shown && !name.empty();
        const auto known = std::find_if(layoutFields.begin(), layoutFields.end(),
                                        [&](const LayoutField& f) { return fieldName == f.name; });
        if (known == layoutFields.end() || (!known->isText && !isNumberIn(value, known->min, known->max)))
            return false;
        if (fieldName == "name")
            name = value;
        else if (unsigned long state = 0; fieldName == "state" && value.ToULong(&state))
            shown = (state & wxAuiPaneInfo::optionHidden) == 0;
    }
}

// isWellFormedLayout: whether layout is one this frame can have saved: the toolkit's perspective
// of every pane of manager, each shown (none can be closed), in the grammar of its loader. The
// loader asserts on an unknown field, leaves a dock size it cannot read uninitialised and keeps a
// pane it does not find hidden, so anything else keeps the layout built by the frame.
bool isWellFormedLayout(const wxString& layout, wxAuiManager& manager)
{
    wxString input = layout;
    input.Replace("\\|", "\a");
    input.Replace("\\;", "\b");
    if (input.BeforeFirst('|').Trim(true).Trim(false) != "layout2")
        return false;
    input = input.AfterFirst('|');

    std::set<wxString> names;
    for (;;) {
        wxString part = input.BeforeFirst('|');
        input = input.AfterFirst('|');
        part.Trim(true);
        if (part.empty())
            break;
        if (part.StartsWith("dock_size")) {
            if (!isWellFormedDockSize(part))
                return false;
            continue;
        }
        wxString name;
        if (!isWellFormedPane(part, name))
            return false;
        names.insert(name);
    }

    const wxAuiPaneInfoArray& panes = manager.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) {
        if (!names.contains(panes[i].name))
            return false;
    }
    return true;
}

} // namespace

void RondelFrame::restoreSettings(wxConfigBase& config)
{
    Maximize(readBool(config, settingskey::Maximise, false));
    restoreLayout(config);

    for (unsigned i = 0; i < m_midiSystem.inputCount(); ++i) {
        const std::shared_ptr<MidiInputDevice> device = m_midiSystem.input(i);
        const wxString name = wxString::FromUTF8(device->name());
        if (readBool(config, settingskey::inputActive(name), false)) {
            device->open();
            m_midiInputPanel->MarkActiveDevice(name);
        }
        if (const std::optional<wxString> feedback = readString(config, settingskey::inputFeedbackTo(name)))
            m_midiSystem.feedbackRoutes().setRoute(device->name(), feedback->utf8_string());
    }

    m_immediateCheckBox->SetValue(readBool(config, settingskey::ImmediateMode, false));
    m_looper->setImmediate(m_immediateCheckBox->IsChecked());

    // The stored clock input and clock destinations are listed (absent) when their ports are not
    // there yet, so they are kept, saved back, and used once their ports appear.
    const std::optional<wxString> clockInput = readString(config, settingskey::ClockInput);
    int selection = wxNOT_FOUND;
    if (clockInput) {
        const std::string path = "MIDI/IN/" + clockInput->utf8_string();
        ControllerAddress address;
        if (m_midiSystem.expect(path) && m_midiSystem.resolve(path, address) &&
            address.device->index() < m_inputChoice->GetCount())
            selection = static_cast<int>(address.device->index());
        else
            selection = m_inputChoice->FindString(*clockInput, true);
    }
    if (selection == wxNOT_FOUND && !m_inputChoice->IsEmpty())
        selection = 0;
    if (selection != wxNOT_FOUND)
        m_inputChoice->SetSelection(selection);

    for (const wxString& destination : Looper::storedClockDestinations(config))
        m_midiSystem.expect("MIDI/OUT/" + destination.utf8_string());
    // By the devices' names: an entry's label may say that its port is absent.
    const unsigned outputs = std::min<unsigned>(m_outputList->GetCount(), m_midiSystem.outputCount());
    for (unsigned i = 0; i < outputs; ++i)
        m_outputList->Check(
            i,
            readBool(config, settingskey::clockDestination(wxString::FromUTF8(m_midiSystem.output(i)->name())), false));

    // A settings file from before the transport choice, or one naming an unknown source, keeps
    // its IsInput choice. The transport is only followed where there is one; elsewhere the
    // internal clock runs.
    const std::optional<wxString> sourceName = readString(config, settingskey::ClockSource);
    const std::optional<TempoSource> source =
        sourceName ? TempoSourceName::parse(sourceName->utf8_string()) : std::nullopt;
    if (source == TempoSource::Transport && m_transportRadio->IsEnabled()) {
        m_transportRadio->SetValue(true);
        applyTransportMode();
    } else if (source ? source == TempoSource::Input : readBool(config, settingskey::ClockIsInput, false)) {
        m_inputRadio->SetValue(true);
        applyInputMode();
    } else {
        // Link is only ever joined when the user chose it (and so stored it).
        if (source == TempoSource::Link) {
            m_linkRadio->SetValue(true);
            applyLinkMode();
        } else {
            applyOutputMode();
        }
        // Sending is only possible from output mode and Link mode, so only they restore it.
        if (readBool(config, settingskey::ClockSend, false)) {
            m_sendClockCheckBox->SetValue(true);
            applySendClock();
        }
    }
}

void RondelFrame::restoreLayout(wxConfigBase& config)
{
    const std::optional<long> version = readLong(config, settingskey::LayoutVersion);
    const std::optional<wxString> layout = readString(config, settingskey::Layout);
    const bool restored = (version == layoutVersion || version == lowerMapPanesVersion) && layout &&
                          isWellFormedLayout(*layout, m_auiManager) && m_auiManager.LoadPerspective(*layout, true);
    if (version != layoutVersion)
        config.Write(settingskey::LayoutVersion, layoutVersion);
    // A layout the user arranged in this version keeps its heights; the first start and a layout
    // from the version with lower panes get the height made for this window.
    if (!restored || version != layoutVersion)
        raiseMapPanes();
}

int RondelFrame::mapPanesHeight()
{
    const wxAuiDockInfo* dock = m_auiManager.dockOf("Pane3");
    const int best = dock ? dock->size : 0;
    // Besides the dock: the rows pane's border, the border of every pane, the sash and the
    // panes' captions, and a few pixels to spare: rows a pixel short of room would scroll both
    // ways (the vertical scroll bar takes the width the rows need).
    constexpr int spare = 4;
    wxAuiDockArt& art = *m_auiManager.GetArtProvider();
    const int between = (m_rowsPanel->GetSize().y - m_rowsPanel->GetClientSize().y) +
                        4 * art.GetMetric(wxAUI_DOCKART_PANE_BORDER_SIZE) + art.GetMetric(wxAUI_DOCKART_SASH_SIZE) +
                        art.GetMetric(wxAUI_DOCKART_CAPTION_SIZE) + spare;
    const int client = GetClientSize().GetHeight();
    const int left = client - m_rowsSizer->GetMinSize().GetHeight() - between;
    return std::max(best, std::min(left, client / 3));
}

void RondelFrame::raiseMapPanes()
{
    const int height = mapPanesHeight();
    for (const char* pane : {"Pane3", "Pane4"}) {
        wxAuiDockInfo* dock = m_auiManager.dockOf(pane);
        if (dock && dock->IsHorizontal() && dock->size < height)
            dock->size = height;
    }
    m_auiManager.Update();
}

void RondelFrame::saveSettings(wxConfigBase& config)
{
    m_looper->saveSettings(config);

    SaveControllerMap(config, settingskey::InputControllers, m_midiInputPanel->controllersBranch(), *m_midiInputPanel);
    SaveControllerMap(config, settingskey::OutputControllers, m_midiOutputPanel->controllersBranch(),
                      *m_midiOutputPanel);

    for (unsigned i = 0; i < m_midiSystem.inputCount(); ++i) {
        const std::string name = m_midiSystem.input(i)->name();
        const std::string route = m_midiSystem.feedbackRoutes().route(name);
        const wxString key = settingskey::inputFeedbackTo(wxString::FromUTF8(name));
        if (!route.empty())
            config.Write(key, wxString::FromUTF8(route));
        else if (config.HasEntry(key))
            config.DeleteEntry(key);
    }
    config.Write(settingskey::ClockIsInput, m_inputRadio->GetValue());
    const std::string_view sourceName = TempoSourceName::of(tempoSource());
    config.Write(settingskey::ClockSource, wxString::FromUTF8(sourceName.data(), sourceName.size()));
    config.Write(settingskey::ClockSend, m_sendClockCheckBox->IsChecked());
    config.Write(settingskey::ImmediateMode, m_immediateCheckBox->IsChecked());
    // By the devices' names: an entry's label may say that its port is absent.
    const int selection = m_inputChoice->GetSelection();
    if (selection != wxNOT_FOUND && static_cast<unsigned>(selection) < m_midiSystem.inputCount())
        config.Write(settingskey::ClockInput,
                     wxString::FromUTF8(m_midiSystem.input(static_cast<unsigned>(selection))->name()));
    const unsigned outputs = std::min<unsigned>(m_outputList->GetCount(), m_midiSystem.outputCount());
    for (unsigned i = 0; i < outputs; ++i)
        config.Write(settingskey::clockDestination(wxString::FromUTF8(m_midiSystem.output(i)->name())),
                     m_outputList->IsChecked(i));
    config.Write(settingskey::Layout, m_auiManager.SavePerspective());
    // A maximised window keeps the place and size it is restored to.
    if (!IsMaximized() && !IsIconized())
        FrameGeometry::write(config, GetRect());
}

std::string RondelFrame::settingsText()
{
    // The store writes its file itself only at exit, and not safely; its text goes through the
    // state keeper's writer instead.
    wxConfigBase* config = wxGetApp().config();
    return config ? stored::text(*config) : std::string();
}

void RondelFrame::onMaximize(wxMaximizeEvent& event)
{
    if (wxConfigBase* config = wxGetApp().config())
        config->Write(settingskey::Maximise, IsMaximized());
    event.Skip();
}

} // namespace rondel
