#include "mapping/MidiSlider.h"

#include <wx/intl.h>

namespace rondel {

wxDEFINE_EVENT(SliderValueEvent, wxCommandEvent);

namespace {
constexpr int SliderMin = 0;
constexpr int SliderMax = 1000;
} // namespace

MidiSlider::MidiSlider(wxWindow* parent, MidiSystem& system, wxWindowID id, int value, long style, const wxString& name)
    : wxSlider(parent, id, value, SliderMin, SliderMax, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator,
               name)
    , MidiControlDropTargetInterface(system, BindingDisplay::Tooltip)
    , m_targetValue(value)
{
    AttachMidiDropTarget(this, this, true);
    Bind(SliderValueEvent, &MidiSlider::onSliderValue, this);
    Bind(wxEVT_SLIDER, &MidiSlider::onUserScroll, this);
}

MidiSlider::MidiSlider(wxWindow* parent, SliderControl& control, wxWindowID id)
    : wxSlider(parent, id, control.value(), SliderControl::Min, SliderControl::Max, wxDefaultPosition, wxDefaultSize,
               wxSL_HORIZONTAL, wxDefaultValidator, wxASCII_STR(wxSliderNameStr))
    , MidiControlDropTargetInterface(control.binding(), BindingDisplay::Tooltip)
    , m_targetValue(control.value())
    , m_control(&control)
    , m_shownVersion(control.version())
{
    AttachMidiDropTarget(this, this, true);
    Bind(wxEVT_SLIDER, &MidiSlider::onUserScroll, this);
}

void MidiSlider::sync()
{
    if (!m_control || m_control->version() == m_shownVersion)
        return;
    m_shownVersion = m_control->version();
    wxSlider::SetValue(m_control->value());
    showTakeover();
}

MidiSlider::~MidiSlider()
{
    detachBinding();
}

void MidiSlider::SetValue(int value)
{
    if (m_control) {
        m_control->set(value);
        m_shownVersion = m_control->version();
    }
    m_targetValue.store(value, std::memory_order_release);
    m_takeover.sliderSet();
    wxSlider::SetValue(value);
    showTakeover();
}

void MidiSlider::setSoftTakeover(bool on)
{
    if (m_control)
        m_control->setSoftTakeover(on);
    m_takeover.setEnabled(on);
    m_takeover.sliderSet();
    showTakeover();
}

void MidiSlider::SetRange(int minValue, int maxValue)
{
    wxSlider::SetRange(minValue, maxValue);
    m_min.store(minValue, std::memory_order_relaxed);
    m_max.store(maxValue, std::memory_order_relaxed);
}

void MidiSlider::OnControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double)
{
    if (isBindingClaimed())
        return;
    const int min = m_min.load(std::memory_order_relaxed);
    const int max = m_max.load(std::memory_order_relaxed);
    // On 0..1000 the value 64 gives 503.9, cut to 503, and 127 gives exactly 1000.
    const int target = static_cast<int>(min + value / 127.0 * (max - min));
    // A knob that has not picked the slider up yet only tells the GUI thread where it is.
    if (m_takeover.offer(value, sliderSteps(m_targetValue.load(std::memory_order_acquire), min, max)))
        m_targetValue.store(target, std::memory_order_release);
    // A refused value also gets this far, so that the tooltip can follow the waiting knob.
    if (m_moveQueued.exchange(true, std::memory_order_acq_rel))
        return;
    auto* moved = new wxCommandEvent(SliderValueEvent, GetId());
    moved->SetInt(target);
    moved->SetEventObject(this);
    wxQueueEvent(this, moved);
}

void MidiSlider::onSliderValue(wxCommandEvent&)
{
    // Cleared before the read: a value stored after it queues the next move.
    m_moveQueued.store(false, std::memory_order_release);
    // The base version on purpose: the class's own SetValue would report a change made without the
    // knob, and could overwrite a newer target from the MIDI thread.
    wxSlider::SetValue(m_targetValue.load(std::memory_order_acquire));
    showTakeover();
}

void MidiSlider::onUserScroll(wxCommandEvent& event)
{
    if (m_control) {
        m_control->set(GetValue());
        m_shownVersion = m_control->version();
    }
    m_targetValue.store(GetValue(), std::memory_order_release);
    m_takeover.sliderSet();
    showTakeover();
    event.Skip();
}

void MidiSlider::showTakeover()
{
    const bool waiting = takeover().waiting();
    if (!waiting && !m_showingWait)
        return;
    m_showingWait = waiting;
    wxString tip = bindingTip();
    if (waiting) {
        const int min = m_min.load(std::memory_order_relaxed);
        const int max = m_max.load(std::memory_order_relaxed);
        const int knob = static_cast<int>(min + takeover().knobValue() / 127.0 * (max - min));
        tip += "\n" + wxString::Format(_("Knob at %d: turn it to %d to take the slider over"), knob, GetValue());
    }
    SetToolTip(tip);
}

void MidiSlider::showBindingTip()
{
    // The knob's place stays in the tip while it waits.
    m_showingWait = true;
    showTakeover();
}

} // namespace rondel
