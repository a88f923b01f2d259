#include "rows/ControlInstance.h"
#include "midi/MidiSystem.h"
#include "timing/TimeBase.h"

#include "loop/AutoMode.h"
#include "loop/InterpolationMode.h"
#include "loop/MixMode.h"
#include "looper/SettingsKeys.h"
#include "mapping/MidiSlider.h"
#include "mapping/MidiToggleButton.h"
#include "rows/LoopDropTarget.h"
#include "rows/RowStateView.h"
#include "rows/SignalControl.h"
#include "widgets/MidiSelector.h"

#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>

namespace rondel {

namespace {

constexpr int minimumWidth = 20;
constexpr int minimumDisplayHeight = 24;

using Item = ControlInstance::Item;

// The row menu's submenus, in menu order, then the entries of the menu itself.
enum class MenuGroup { Auto, Interpolate, TakeCount, Main };

struct MenuGroupEntry {
    MenuGroup group;
    const char* title; // untranslated
};

constexpr std::array<MenuGroupEntry, 3> submenus{{
    {MenuGroup::Auto, wxTRANSLATE("Auto")},
    {MenuGroup::Interpolate, wxTRANSLATE("Interpolate")},
    {MenuGroup::TakeCount, wxTRANSLATE("Passes per Recording")},
}};

// RowMenuEntry: one entry of the row menu: its item, its submenu and its choice there (the index
// into the auto or interpolation mode table, or the take count).
struct RowMenuEntry {
    Item item;
    MenuGroup group;
    unsigned choice;
};

// The row menu's entries, in menu order within each submenu.
constexpr std::array<RowMenuEntry, 15> rowMenu{{
    {Item::AutoNone, MenuGroup::Auto, 0},
    {Item::AutoDrop, MenuGroup::Auto, 1},
    {Item::AutoSwap, MenuGroup::Auto, 2},
    {Item::InterpolationNone, MenuGroup::Interpolate, 0},
    {Item::InterpolationLinear, MenuGroup::Interpolate, 1},
    {Item::InterpolationLinearLower, MenuGroup::Interpolate, 2},
    {Item::TakeCount1, MenuGroup::TakeCount, 1},
    {Item::TakeCount2, MenuGroup::TakeCount, 2},
    {Item::TakeCount3, MenuGroup::TakeCount, 3},
    {Item::TakeCount4, MenuGroup::TakeCount, 4},
    {Item::SoftTakeover, MenuGroup::Main, 0},
    {Item::Feedback, MenuGroup::Main, 0},
    {Item::Undo, MenuGroup::Main, 0},
    {Item::Redo, MenuGroup::Main, 0},
    {Item::SaveLoop, MenuGroup::Main, 0},
}};
static_assert(DataList<float>::takeLimit == 4, "the row menu offers one take count per take");

wxString translated(const char* label)
{
    return wxGetTranslation(wxString::FromUTF8(label));
}

using Toggle = Row::Toggle;
using Slider = Row::Slider;

} // namespace

ControlInstance::ControlInstance(wxWindow* parent, MidiSystem& system, int number)
    : ControlInstance(parent, *new Row(system), number)
{
    m_ownRow.reset(&m_row);
}

ControlInstance::ControlInstance(wxWindow* parent, Row& row, int number)
    : wxBoxSizer(wxVERTICAL)
    , m_parent(parent)
    , m_row(row)
    , m_input1Id(wxWindow::NewControlId())
    , m_leftDisplayId(wxWindow::NewControlId())
    , m_recId(wxWindow::NewControlId())
    , m_dropId(wxWindow::NewControlId())
    , m_clearId(wxWindow::NewControlId())
    , m_rightDisplayId(wxWindow::NewControlId())
    , m_outputId(wxWindow::NewControlId())
    , m_beatsId(wxWindow::NewControlId())
{
    for (wxWindowIDRef& id : m_itemIds)
        id = wxWindow::NewControlId();
    createWidgets(parent);
    layOut(parent, number);
    m_snapshot.recordCurve.resize(ControlEngine::curveSize);
    m_snapshot.outputCurve.resize(ControlEngine::curveSize);
    bindHandlers();
    describeControls();
}

void ControlInstance::createWidgets(wxWindow* parent)
{
    using B = Row::Binding;
    m_input1 = new MidiSelectorInput(parent, m_row.binding(B::Input1), m_input1Id.GetValue());
    m_input2 = new MidiSelectorInput(parent, m_row.binding(B::Input2), itemId(Item::Input2));
    m_leftDisplay = new SignalControl(parent, m_leftDisplayId.GetValue());
    m_rec = new MidiToggleButton(parent, m_row.control(Toggle::Rec), m_recId.GetValue(), _("Rec"));
    m_drop = new MidiToggleButton(parent, m_row.control(Toggle::Drop), m_dropId.GetValue(), _("Drop"));
    m_clear = new MidiToggleButton(parent, m_row.control(Toggle::Clear), m_clearId.GetValue(), _("Clear"));
    m_rightDisplay = new SignalControl(parent, m_rightDisplayId.GetValue());
    m_output = new MidiSelectorOutput(parent, m_row.binding(B::Output), m_outputId.GetValue());
    m_beats = new wxSpinCtrl(parent, m_beatsId.GetValue(), wxEmptyString);
    m_outputMin = new MidiSlider(parent, m_row.control(Slider::OutputMin), itemId(Item::OutputMin));
    m_outputMax = new MidiSlider(parent, m_row.control(Slider::OutputMax), itemId(Item::OutputMax));
    m_mute = new MidiToggleButton(parent, m_row.control(Toggle::Mute), itemId(Item::Mute), _("Mute"));
    m_swap = new MidiToggleButton(parent, m_row.control(Toggle::Swap), itemId(Item::Swap), _("Swap"));
    m_mixChoice = new wxChoice(parent, itemId(Item::MixChoice));
    m_mix = new MidiSlider(parent, m_row.control(Slider::Mix), itemId(Item::MixAmount));
    m_stateView = new RowStateView(parent);

    m_beats->SetRange(static_cast<int>(ControlEngine::minBeatCount), static_cast<int>(ControlEngine::maxBeatCount));
    m_shownBeats = static_cast<int>(m_row.engine().beatCount());
    m_beats->SetValue(m_shownBeats);
    // The sliders may be narrow; the spin control keeps the width the toolkit needs for its entry
    // and buttons.
    for (wxWindow* narrow : std::initializer_list<wxWindow*>{m_outputMin, m_outputMax, m_mix})
        narrow->SetMinSize(wxSize(minimumWidth, -1));
    // The displays take the height the window gives; eight rows fit a 1280 x 720 screen.
    for (SignalControl* display : {m_leftDisplay, m_rightDisplay})
        display->SetMinSize(wxSize(minimumWidth, minimumDisplayHeight));
    for (const MixModeEntry& entry : mixModes)
        m_mixChoice->Append(translated(entry.label));
    m_mixChoice->SetSelection(std::clamp(m_row.engine().mixMode(), 0, static_cast<int>(mixModes.size()) - 1));
}

void ControlInstance::layOut(wxWindow* parent, int number)
{
    // Inside a vertical sizer only the horizontal direction can be aligned, and expand fills it.
    // The spin control and the mix choice keep the width they need; the others share the rest (an
    // equal share for every control would make each line as wide as its widest control times the
    // number of controls).
    const auto addLine = [this](std::initializer_list<wxWindow*> windows) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        for (wxWindow* window : windows)
            line->Add(window, window == m_beats || window == m_mixChoice ? 0 : 1, wxEXPAND | wxALL, 0);
        Add(line, 0, wxEXPAND | wxBOTTOM, 1);
    };
    addLine({m_input1, m_input2});
    addLine({m_stateView});
    if (number > 0) {
        // Eight rows look alike: the number tells row 3 from row 7.
        m_numberLabel = new wxStaticText(parent, wxID_ANY, wxString::Format("%d", number));
        m_numberLabel->SetFont(m_numberLabel->GetFont().Bold().Larger());
        GetItem(std::size_t{1})->GetSizer()->Insert(0, m_numberLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    }
    Add(m_leftDisplay, 1, wxEXPAND | wxALL, 0);
    addLine({m_rec, m_drop, m_swap, m_clear, m_mute});
    addLine({m_beats, m_outputMin, m_outputMax});
    addLine({m_mixChoice, m_mix});
    Add(m_rightDisplay, 1, wxEXPAND | wxALL, 0);
    Add(m_output, 0, wxEXPAND | wxALL, 0);
}

void ControlInstance::bindHandlers()
{
    // The row is not an event handler: its handlers are bound on its widgets, which go before it.
    m_mixChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) { engine().setMixMode(event.GetSelection()); });
    m_leftDisplay->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& event) {
        const std::unique_ptr<wxMenu> menu = createMenu();
        m_leftDisplay->PopupMenu(menu.get(), event.GetPosition());
    });
    m_beats->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& event) {
        engine().setBeatCount(static_cast<unsigned>(std::max(event.GetPosition(), 1)));
    });
    m_leftDisplay->Bind(wxEVT_MENU, [this](wxCommandEvent& event) { onMenu(event); });
    m_leftDisplay->SetDropTarget(new LoopDropTarget(this));
}

ControlInstance::~ControlInstance() = default;

void ControlInstance::refreshDisplays()
{
    if (m_ownRow)
        m_row.housekeep();
    for (MidiToggleButton* button : {m_rec, m_drop, m_swap, m_clear, m_mute})
        button->sync();
    for (MidiSlider* slider : {m_outputMin, m_outputMax, m_mix})
        slider->sync();
    m_row.engine().readSnapshot(m_snapshot);
    if (m_snapshot.recording)
        m_leftDisplay->drawTake(m_row.engine().buffer().take(m_snapshot.current), m_snapshot.recordPosition, 0.0f,
                                1.0f);
    else
        m_leftDisplay->drawCurve(m_snapshot.recordCurve, m_snapshot.recordPosition, 0.0f, 1.0f);

    if (m_mute->toggleState()) {
        m_rightDisplay->drawCurve(m_snapshot.outputCurve, m_snapshot.outputPosition, 0.0f, 0.0f);
    } else {
        m_rightDisplay->drawCurve(m_snapshot.outputCurve, m_snapshot.outputPosition,
                                  static_cast<float>(m_outputMin->targetValue()) / 1000.0f,
                                  static_cast<float>(m_outputMax->targetValue()) / 1000.0f);
    }
    m_stateView->show(rowState(m_row.engine().situation()));
    // The record side's length changes with a Swap, an undo or a loaded loop too.
    // (Read from the snapshot, not asked of the control: the toolkit's spin button parses its text
    // for every reading.)
    if (const int beats = static_cast<int>(m_snapshot.recordPosition.beatCount); beats != m_shownBeats) {
        m_shownBeats = beats;
        m_beats->SetValue(beats);
    }
    describeControls();
}

const RowState& ControlInstance::state() const
{
    return m_stateView->state();
}

void ControlInstance::describeControls()
{
    const std::array<int, 6> values{m_outputMin->targetValue(),  m_outputMax->targetValue(),
                                    m_mix->targetValue(),        m_shownBeats,
                                    m_mixChoice->GetSelection(), static_cast<int>(m_row.engine().takeCount())};
    if (values == m_described)
        return;
    m_described = values;
    const auto sevenBit = [](int value) { return value * 127 / 1000; };
    m_outputMin->setDescription(wxString::Format(_("Min: the lowest value the row sends, %d of 1000 (CC value %d)"),
                                                 values[0], sevenBit(values[0])));
    m_outputMax->setDescription(wxString::Format(_("Max: the highest value the row sends, %d of 1000 (CC value %d)"),
                                                 values[1], sevenBit(values[1])));
    const int mode = std::clamp(values[4], 0, static_cast<int>(mixModes.size()) - 1);
    const wxString modeLabel = translated(mixModes[static_cast<std::size_t>(mode)].label);
    m_mix->setDescription(wxString::Format(
        _("Mix: how much of the output mode's result (%s) replaces the played loop, %d of 1000 (0: the loop alone)"),
        modeLabel, values[2]));
    m_beats->SetToolTip(wxString::Format(wxPLURAL("Loop length of the next recording: %d beat",
                                                  "Loop length of the next recording: %d beats", values[3]),
                                         values[3]));
    wxString modes = wxString::Format(_("Output mode: %s. What Mix blends into the played loop (B):"), modeLabel);
    for (const MixModeEntry& entry : mixModes)
        modes += "\n" + translated(entry.label) + ": " + translated(entry.meaning);
    m_mixChoice->SetToolTip(modes);
    m_rec->setDescription(
        wxString::Format(wxPLURAL("Rec: records the inputs from the next loop start, %d pass",
                                  "Rec: records the inputs from the next loop start, %d passes averaged", values[5]),
                         values[5]));
    m_drop->setDescription(_("Drop: plays the recorded take from the end of the played loop"));
    m_swap->setDescription(_("Swap: exchanges the recorded take and the played loop at the loop end"));
    m_clear->setDescription(_("Clear: empties the played loop at the loop end"));
    m_mute->setDescription(_("Mute: the row sends nothing while this is on"));
}

std::array<ControlInstance::BindingKey, 11> ControlInstance::bindingKeys() const
{
    return {{
        {settingskey::RowInput1, m_input1},
        {settingskey::RowInput2, m_input2},
        {settingskey::RowOutput, m_output},
        {settingskey::RowRecord, m_rec},
        {settingskey::RowDrop, m_drop},
        {settingskey::RowSwap, m_swap},
        {settingskey::RowClear, m_clear},
        {settingskey::RowMute, m_mute},
        {settingskey::RowMix, m_mix},
        {settingskey::RowOutputMin, m_outputMin},
        {settingskey::RowOutputMax, m_outputMax},
    }};
}

void ControlInstance::saveSettings(wxConfigBase& config, const wxString& prefix)
{
    m_row.saveSettings(config, prefix);
}

void ControlInstance::loadSettings(wxConfigBase& config, const wxString& prefix)
{
    m_row.loadSettings(config, prefix);
    showRow();
}

void ControlInstance::showRow()
{
    for (const BindingKey& binding : bindingKeys())
        binding.control->bindingChanged();
    m_shownBeats = static_cast<int>(m_row.engine().beatCount());
    m_beats->SetValue(m_shownBeats);
    m_mixChoice->SetSelection(std::clamp(m_row.engine().mixMode(), 0, static_cast<int>(mixModes.size()) - 1));
    for (MidiToggleButton* button : {m_rec, m_drop, m_swap, m_clear, m_mute})
        button->sync();
    for (MidiSlider* slider : {m_outputMin, m_outputMax, m_mix})
        slider->sync();
    describeControls();
}

void ControlInstance::setFeedback(bool on)
{
    m_row.setFeedback(on);
}

bool ControlInstance::feedback() const
{
    return m_row.feedback();
}

void ControlInstance::setSoftTakeover(bool on)
{
    m_row.setSoftTakeover(on);
    for (MidiSlider* slider : {m_outputMin, m_outputMax, m_mix})
        slider->sync();
}

bool ControlInstance::softTakeover() const
{
    return m_row.softTakeover();
}

std::unique_ptr<wxMenu> ControlInstance::createMenu() const
{
    auto menu = std::make_unique<wxMenu>();
    for (const MenuGroupEntry& submenu : submenus) {
        auto* entries = new wxMenu;
        for (const RowMenuEntry& entry : rowMenu) {
            if (entry.group != submenu.group)
                continue;
            const wxWindowID id = itemId(entry.item);
            switch (entry.group) {
            case MenuGroup::Auto: {
                const AutoModeEntry& mode = autoModes[entry.choice];
                entries->AppendCheckItem(id, translated(mode.label))->Check(mode.mode == m_row.engine().autoMode());
                break;
            }
            case MenuGroup::Interpolate: {
                const InterpolationModeEntry& mode = interpolationModes[entry.choice];
                entries->AppendCheckItem(id, translated(mode.label))
                    ->Check(static_cast<int>(mode.mode) == m_row.engine().interpolation());
                break;
            }
            case MenuGroup::TakeCount:
                entries->AppendCheckItem(id, wxString::Format("%u", entry.choice))
                    ->Check(entry.choice == m_row.engine().takeCount());
                break;
            case MenuGroup::Main:
                break;
            }
        }
        menu->AppendSubMenu(entries, translated(submenu.title));
    }

    menu->AppendCheckItem(itemId(Item::SoftTakeover), _("Soft Takeover"))->Check(softTakeover());
    menu->AppendCheckItem(itemId(Item::Feedback), _("Controller Feedback"))->Check(feedback());

    menu->AppendSeparator();
    menu->Append(itemId(Item::Undo), _("Undo"))->Enable(m_row.engine().canUndo());
    menu->Append(itemId(Item::Redo), _("Redo"))->Enable(m_row.engine().canRedo());

    menu->AppendSeparator();
    menu->Append(itemId(Item::SaveLoop), _("Save Loop..."))->Enable(m_row.engine().buffer().hasData());
    return menu;
}

void ControlInstance::onMenu(wxCommandEvent& event)
{
    const auto found = std::find_if(rowMenu.begin(), rowMenu.end(),
                                    [&](const RowMenuEntry& entry) { return itemId(entry.item) == event.GetId(); });
    if (found == rowMenu.end()) {
        event.Skip();
        return;
    }
    switch (found->group) {
    case MenuGroup::Auto:
        m_row.engine().setAutoMode(autoModes[found->choice].mode);
        break;
    case MenuGroup::Interpolate:
        m_row.engine().setInterpolation(static_cast<int>(interpolationModes[found->choice].mode));
        break;
    case MenuGroup::TakeCount:
        m_row.engine().setTakeCount(found->choice);
        break;
    case MenuGroup::Main:
        onMainItem(found->item);
        break;
    }
}

void ControlInstance::onMainItem(Item item)
{
    switch (item) {
    case Item::SoftTakeover:
        setSoftTakeover(!softTakeover());
        break;
    case Item::Feedback:
        setFeedback(!feedback());
        break;
    case Item::Undo:
        m_row.engine().requestUndo(m_row.midiSystem().timeBase().now());
        break;
    case Item::Redo:
        m_row.engine().requestRedo(m_row.midiSystem().timeBase().now());
        break;
    case Item::SaveLoop:
        onSaveLoop();
        break;
    default:
        break;
    }
}

void ControlInstance::onSaveLoop()
{
    wxTextEntryDialog dialog(m_parent, _("Enter a name"), _("Save Loop"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() == wxID_OK && m_saveLoop)
        m_saveLoop(*this, dialog.GetValue());
}

void ControlInstance::loopDropped(const wxString& name)
{
    if (m_loopDrop)
        m_loopDrop(*this, name);
}

void ControlInstance::loopSaved(const wxString& name)
{
    if (m_loopSaved)
        m_loopSaved(name);
}

} // namespace rondel
