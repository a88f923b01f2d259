#pragma once
// MidiSlider: a slider (range 0..1000 unless changed) whose thumb follows its bound controller:
// value v moves it to min + v / 127 x (max - min), truncated. Moving it this way raises no slider
// or scroll event. Values that arrive faster than the GUI thread moves the thumb are skipped: the
// thumb goes to the latest. With soft takeover (on unless turned off) the knob moves the thumb
// only once it has reached the thumb's value (SoftTakeover), at first and after every change of
// the slider by another way; while it waits, the tooltip tells where the knob is.
//
// Built on a SliderControl of the looper, the slider is its view: the control holds the value,
// the binding and the takeover, a knob moves the control directly, and a drag sets it. sync, on
// the GUI thread, moves the thumb to the control's value when it changed.
//
// Threads: targetValue from any thread; OnControllerValue on the MIDI input thread; everything
// else on the GUI thread.

#include "looper/SliderControl.h"
#include "looper/SoftTakeover.h"
#include "mapping/MidiControlDropTarget.h"

#include <wx/slider.h>

#include <atomic>

namespace rondel {

wxDECLARE_EVENT(SliderValueEvent, wxCommandEvent);

class MidiSlider : public wxSlider, public MidiControlDropTargetInterface {
  public:
    MidiSlider(wxWindow* parent, MidiSystem& system, wxWindowID id, int value, long style = wxSL_HORIZONTAL,
               const wxString& name = wxASCII_STR(wxSliderNameStr));
    // A view of control (which must outlive the slider), range 0..1000.
    MidiSlider(wxWindow* parent, SliderControl& control, wxWindowID id);
    ~MidiSlider() override;
    // sync: moves the thumb to the control's value when it changed since the last sync (GUI thread).
    void sync();

    // SetValue, SetRange: the toolkit's operations; they also keep targetValue and the range the
    // MIDI thread scales to.
    void SetValue(int value) override;
    void SetRange(int minValue, int maxValue) override;
    // targetValue: the slider's current value as last set or moved (any thread).
    int targetValue() const { return m_control ? m_control->value() : m_targetValue.load(std::memory_order_acquire); }
    // setSoftTakeover / softTakeover: whether the knob must pick the slider up (GUI thread).
    void setSoftTakeover(bool on);
    bool softTakeover() const { return takeover().enabled(); }
    // takeoverWaiting: the knob was turned but has not reached the slider yet (any thread).
    bool takeoverWaiting() const { return takeover().waiting(); }

    void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time) override;

  private:
    SoftTakeover& takeover() { return m_control ? m_control->takeover() : m_takeover; }
    const SoftTakeover& takeover() const { return m_control ? m_control->takeover() : m_takeover; }
    void onSliderValue(wxCommandEvent& event);
    void onUserScroll(wxCommandEvent& event);
    // showTakeover: the tooltip shows where a waiting knob is, or the binding alone.
    void showTakeover();
    void showBindingTip() override;

    std::atomic<int> m_targetValue;
    // m_moveQueued: a move event is waiting for the GUI thread. The MIDI thread queues one only
    // when none waits, so a fast controller fills the event queue with one event, not one per
    // value; the handler clears it before reading the latest target.
    std::atomic<bool> m_moveQueued{false};
    std::atomic<int> m_min{0};
    std::atomic<int> m_max{1000};
    SoftTakeover m_takeover;
    bool m_showingWait = false;         // GUI thread
    SliderControl* m_control = nullptr; // the control viewed; null for a slider of its own
    unsigned m_shownVersion = 0;
};

} // namespace rondel
