#include "loop/ControlInstance.h"
#include "timing/TimeBase.h"

#include "app/RondelApp.h"
#include "loop/AutoMode.h"
#include "loop/InterpolationMode.h"
#include "loop/LoopDropTarget.h"
#include "loop/MixMode.h"
#include "loop/SignalControl.h"
#include "mapping/MidiSlider.h"
#include "mapping/MidiToggleButton.h"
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

struct InterpolationEntry {
    InterpolationMode mode;
    const char* label;
};
// The row menu's interpolation entries, in menu order.
constexpr std::array<InterpolationEntry, 3> interpolationEntries{{
    {InterpolationMode::None, "None"},
    {InterpolationMode::Linear, "Linear"},
    {InterpolationMode::LinearLower, "Linear (Lower)"},
}};

wxString translated(const char* label)
{
    return wxGetTranslation(wxString::FromUTF8(label));
}

// modeSetting: a stored mode number, 0 when it names none of the three.
int modeSetting(long value)
{
    // The range test runs on the long, before the cast, so a huge stored number cannot narrow into
    // range: 2 stays 2, while 3 and -1 give 0.
    return value >= 0 && value <= 2 ? static_cast<int>(value) : 0;
}

// takeCountSetting: a stored take count held to 1..4; a negative number counts as 4.
unsigned takeCountSetting(long value)
{
    // 0 becomes 1 and 9 becomes 4; -1 becomes 4, as it would if read as a huge unsigned count.
    return value < 0 ? 4u : static_cast<unsigned>(std::clamp(value, 1L, 4L));
}

} // namespace

ControlInstance::ControlInstance(wxWindow* parent, int number)
    : wxBoxSizer(wxVERTICAL)
    , m_parent(parent)
    , m_engine(static_cast<RowControls&>(*this), wxGetApp().midiSystem())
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

    m_input1 = new MidiSelectorInput(parent, m_input1Id.GetValue());
    m_input2 = new MidiSelectorInput(parent, itemId(Item::Input2));
    m_leftDisplay = new SignalControl(parent, m_leftDisplayId.GetValue());
    m_rec = new MidiToggleButton(parent, m_recId.GetValue(), _("Rec"));
    m_drop = new MidiToggleButton(parent, m_dropId.GetValue(), _("Drop"));
    m_clear = new MidiToggleButton(parent, m_clearId.GetValue(), _("Clear"));
    m_rightDisplay = new SignalControl(parent, m_rightDisplayId.GetValue());
    m_output = new MidiSelectorOutput(parent, m_outputId.GetValue());
    m_beats = new wxSpinCtrl(parent, m_beatsId.GetValue(), wxEmptyString);
    m_outputMin = new MidiSlider(parent, itemId(Item::OutputMin), 0);
    m_outputMax = new MidiSlider(parent, itemId(Item::OutputMax), 1000);
    m_mute = new MidiToggleButton(parent, itemId(Item::Mute), _("Mute"));
    m_swap = new MidiToggleButton(parent, itemId(Item::Swap), _("Swap"));
    m_mixChoice = new wxChoice(parent, itemId(Item::MixChoice));
    m_mix = new MidiSlider(parent, itemId(Item::MixAmount), 0);

    m_beats->SetRange(static_cast<int>(ControlEngine::minBeatCount), static_cast<int>(ControlEngine::maxBeatCount));
    m_beats->SetValue(static_cast<int>(BeatPosition::DefaultBeatCount));
    // The sliders may be narrow; the spin control keeps the width the toolkit needs for its entry
    // and buttons.
    for (wxWindow* narrow : std::initializer_list<wxWindow*>{m_outputMin, m_outputMax, m_mix})
        narrow->SetMinSize(wxSize(minimumWidth, -1));
    // The displays take the height the window gives; eight rows fit a 1280 x 720 screen.
    for (SignalControl* display : {m_leftDisplay, m_rightDisplay})
        display->SetMinSize(wxSize(minimumWidth, minimumDisplayHeight));
    for (const MixModeEntry& entry : mixModes)
        m_mixChoice->Append(translated(entry.label));
    m_mixChoice->SetSelection(0);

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
    if (number > 0) {
        // Eight rows look alike: the number tells row 3 from row 7.
        m_numberLabel = new wxStaticText(parent, wxID_ANY, wxString::Format("%d", number));
        m_numberLabel->SetFont(m_numberLabel->GetFont().Bold().Larger());
        GetItem(std::size_t{0})->GetSizer()->Insert(0, m_numberLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    }
    Add(m_leftDisplay, 1, wxEXPAND | wxALL, 0);
    addLine({m_rec, m_drop, m_swap, m_clear, m_mute});
    addLine({m_beats, m_outputMin, m_outputMax});
    addLine({m_mixChoice, m_mix});
    Add(m_rightDisplay, 1, wxEXPAND | wxALL, 0);
    Add(m_output, 0, wxEXPAND | wxALL, 0);

    m_snapshot.recordCurve.resize(ControlEngine::curveSize);
    m_snapshot.outputCurve.resize(ControlEngine::curveSize);

    // The row is not an event handler: its handlers are bound on its widgets, which go before it.
    m_rec->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent& event) {
        m_engine.recToggled(event.GetInt() != 0);
        event.Skip();
    });
    m_mixChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) { m_engine.setMixMode(event.GetSelection()); });
    const auto onInput = [this](double time, int value) { m_engine.onInputValue(time, value); };
    m_input1->setValueHandler(onInput);
    m_input2->setValueHandler(onInput);
    m_leftDisplay->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& event) {
        const std::unique_ptr<wxMenu> menu = createMenu();
        m_leftDisplay->PopupMenu(menu.get(), event.GetPosition());
    });
    m_beats->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& event) {
        m_engine.setBeatCount(static_cast<unsigned>(std::max(event.GetPosition(), 1)));
    });
    m_leftDisplay->Bind(wxEVT_MENU, [this](wxCommandEvent& event) { onMenu(event); });
    m_leftDisplay->SetDropTarget(new LoopDropTarget(this));
}

ControlInstance::~ControlInstance() = default;

// Works from a snapshot so that one redraw gets its flags, positions and curves in one call, while
// the timer thread may go on ticking the engine.
void ControlInstance::refreshDisplays()
{
    m_engine.prepare();
    m_engine.readSnapshot(m_snapshot);
    if (m_snapshot.recording)
        m_leftDisplay->drawTake(m_engine.buffer().take(m_snapshot.current), m_snapshot.recordPosition, 0.0f, 1.0f);
    else
        m_leftDisplay->drawCurve(m_snapshot.recordCurve, m_snapshot.recordPosition, 0.0f, 1.0f);

    // A muted row passes 0 for both ends of the range. Otherwise the sliders give them in
    // thousandths: 250 and 750 become 0.25 and 0.75.
    if (m_mute->toggleState()) {
        m_rightDisplay->drawCurve(m_snapshot.outputCurve, m_snapshot.outputPosition, 0.0f, 0.0f);
    } else {
        m_rightDisplay->drawCurve(m_snapshot.outputCurve, m_snapshot.outputPosition,
                                  static_cast<float>(m_outputMin->targetValue()) / 1000.0f,
                                  static_cast<float>(m_outputMax->targetValue()) / 1000.0f);
    }
}

std::array<ControlInstance::BindingKey, 11> ControlInstance::bindingKeys() const
{
    return {{
        {"MIDI/Input1", m_input1},
        {"MIDI/Input2", m_input2},
        {"MIDI/Output", m_output},
        {"MIDI/Record", m_rec},
        {"MIDI/Drop", m_drop},
        {"MIDI/Swap", m_swap},
        {"MIDI/Clear", m_clear},
        {"MIDI/Mute", m_mute},
        {"MIDI/Mix", m_mix},
        {"MIDI/OutputMin", m_outputMin},
        {"MIDI/OutputMax", m_outputMax},
    }};
}

void ControlInstance::saveSettings(wxConfigBase& config, const wxString& prefix)
{
    for (const BindingKey& binding : bindingKeys())
        config.Write(prefix + binding.key, binding.control->bindingPath());
    config.Write(prefix + "BeatCount", static_cast<long>(m_beats->GetValue()));
    config.Write(prefix + "AutoMode", static_cast<long>(m_engine.autoMode()));
    config.Write(prefix + "Interpolation", static_cast<long>(m_engine.interpolation()));
    config.Write(prefix + "RecordCount", static_cast<long>(m_engine.takeCount()));
    config.Write(prefix + "SoftTakeover", softTakeover());
    config.Write(prefix + "Feedback", feedback());
}

void ControlInstance::loadSettings(wxConfigBase& config, const wxString& prefix)
{
    for (const BindingKey& binding : bindingKeys()) {
        wxString path;
        if (config.Read(prefix + binding.key, &path) && !path.empty())
            binding.control->SetBinding(path);
    }
    long value = 0;
    if (config.Read(prefix + "BeatCount", &value)) {
        m_beats->SetValue(static_cast<int>(std::clamp(value, static_cast<long>(ControlEngine::minBeatCount),
                                                      static_cast<long>(ControlEngine::maxBeatCount))));
        m_engine.setBeatCount(static_cast<unsigned>(m_beats->GetValue()));
    }
    if (config.Read(prefix + "AutoMode", &value))
        m_engine.setAutoMode(autoModes[static_cast<std::size_t>(modeSetting(value))].mode);
    if (config.Read(prefix + "Interpolation", &value))
        m_engine.setInterpolationMode(modeSetting(value));
    if (config.Read(prefix + "RecordCount", &value))
        m_engine.setTakeCount(takeCountSetting(value));
    bool on = true;
    if (config.Read(prefix + "SoftTakeover", &on))
        setSoftTakeover(on);
    if (config.Read(prefix + "Feedback", &on))
        setFeedback(on);
}

// Switches all five toggles together, which lets feedback() answer for them by asking Rec alone.
void ControlInstance::setFeedback(bool on)
{
    for (MidiToggleButton* button : {m_rec, m_drop, m_swap, m_clear, m_mute})
        button->feedback().setEnabled(on);
}

bool ControlInstance::feedback() const
{
    return m_rec->feedback().enabled();
}

// Sets the three sliders alike, so softTakeover() needs to ask only m_mix.
void ControlInstance::setSoftTakeover(bool on)
{
    for (MidiSlider* slider : {m_outputMin, m_outputMax, m_mix})
        slider->setSoftTakeover(on);
}

bool ControlInstance::softTakeover() const
{
    return m_mix->softTakeover();
}

std::unique_ptr<wxMenu> ControlInstance::createMenu() const
{
    auto menu = std::make_unique<wxMenu>();

    auto* autoMenu = new wxMenu;
    for (std::size_t i = 0; i < autoModes.size(); ++i) {
        const wxWindowID id = itemId(static_cast<Item>(static_cast<std::size_t>(Item::AutoNone) + i));
        autoMenu->AppendCheckItem(id, translated(autoModes[i].label))->Check(autoModes[i].mode == m_engine.autoMode());
    }
    menu->AppendSubMenu(autoMenu, _("Auto"));

    auto* interpolationMenu = new wxMenu;
    for (std::size_t i = 0; i < interpolationEntries.size(); ++i) {
        const wxWindowID id = itemId(static_cast<Item>(static_cast<std::size_t>(Item::InterpolationNone) + i));
        interpolationMenu->AppendCheckItem(id, translated(interpolationEntries[i].label))
            ->Check(static_cast<int>(interpolationEntries[i].mode) == m_engine.interpolation());
    }
    menu->AppendSubMenu(interpolationMenu, _("Interpolate"));

    auto* countMenu = new wxMenu;
    for (unsigned count = 1; count <= DataList<float>::takeLimit; ++count) {
        const wxWindowID id = itemId(static_cast<Item>(static_cast<unsigned>(Item::TakeCount1) + count - 1));
        countMenu->AppendCheckItem(id, wxString::Format("%u", count))->Check(count == m_engine.takeCount());
    }
    menu->AppendSubMenu(countMenu, _("Record Loop Count"));

    menu->AppendCheckItem(itemId(Item::SoftTakeover), _("Soft Takeover"))->Check(softTakeover());
    menu->AppendCheckItem(itemId(Item::Feedback), _("Controller Feedback"))->Check(feedback());

    menu->AppendSeparator();
    menu->Append(itemId(Item::Undo), _("Undo"))->Enable(m_engine.canUndo());
    menu->Append(itemId(Item::Redo), _("Redo"))->Enable(m_engine.canRedo());

    menu->AppendSeparator();
    menu->Append(itemId(Item::SaveLoop), _("Save Loop..."))->Enable(m_engine.buffer().hasData());
    return menu;
}

void ControlInstance::onMenu(wxCommandEvent& event)
{
    const auto found = std::find_if(m_itemIds.begin(), m_itemIds.end(),
                                    [&](const wxWindowIDRef& id) { return id.GetValue() == event.GetId(); });
    const auto position = static_cast<std::size_t>(found - m_itemIds.begin());
    const auto at = [](Item item) { return static_cast<std::size_t>(item); };
    if (position <= at(Item::InterpolationLinearLower))
        m_engine.setInterpolation(static_cast<int>(position));
    else if (position <= at(Item::AutoSwap))
        m_engine.setAutoMode(autoModes[position - at(Item::AutoNone)].mode);
    else if (position <= at(Item::TakeCount4))
        m_engine.setTakeCount(static_cast<unsigned>(position - at(Item::TakeCount1) + 1));
    else if (position == at(Item::SaveLoop))
        onSaveLoop();
    else if (position == at(Item::SoftTakeover))
        setSoftTakeover(!softTakeover());
    else if (position == at(Item::Undo))
        m_engine.requestUndo();
    else if (position == at(Item::Redo))
        m_engine.requestRedo();
    else if (position == at(Item::Feedback))
        setFeedback(!feedback());
    else
        event.Skip();
}

// Blocks in a modal dialog. Cancel, or an empty handler, drops the name; an empty name confirmed
// with OK is passed on for the handler to judge.
void ControlInstance::onSaveLoop()
{
    wxTextEntryDialog dialog(m_parent, _("Enter a name"), _("Save Loop"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() == wxID_OK && m_saveLoop)
        m_saveLoop(*this, dialog.GetValue());
}

// The handler starts out as RowLoops::load, so a row accepts drops without further setup; an empty
// handler makes them do nothing.
void ControlInstance::loopDropped(const wxString& name)
{
    if (m_loopDrop)
        m_loopDrop(*this, name);
}

MidiToggleButton* ControlInstance::toggle(Toggle toggle) const
{
    switch (toggle) {
    case Toggle::Rec:
        return m_rec;
    case Toggle::Drop:
        return m_drop;
    case Toggle::Swap:
        return m_swap;
    case Toggle::Clear:
        return m_clear;
    case Toggle::Mute:
        return m_mute;
    }
    // Reached only by a value outside the enumeration; Rec stands in so that callers need no null
    // check.
    return m_rec;
}

bool ControlInstance::isPressed(Toggle toggle) const
{
    // The explicit this is needed because the parameter hides the method of the same name.
    return this->toggle(toggle)->toggleState();
}

void ControlInstance::postToggle(Toggle toggle, bool on)
{
    this->toggle(toggle)->PostToggleState(on);
}

int ControlInstance::sliderValue(Slider slider) const
{
    switch (slider) {
    case Slider::OutputMin:
        return m_outputMin->targetValue();
    case Slider::OutputMax:
        return m_outputMax->targetValue();
    case Slider::Mix:
        return m_mix->targetValue();
    }
    return 0;
}

void ControlInstance::sendAt(int value, double time)
{
    // timeBase turns the engine's time into the time point the selector expects; recFeedbackAt
    // below passes its time on unconverted.
    m_output->sendAt(value, m_engine.timeBase().pointAt(time));
}

void ControlInstance::recFeedbackAt(int value, double time)
{
    m_rec->feedback().sendAt(value, time);
}

std::string ControlInstance::inputPath(int index) const
{
    // Index 0 means the first input; any other index gives the second.
    return (index == 0 ? m_input1 : m_input2)->bindingPath().utf8_string();
}

} // namespace rondel
