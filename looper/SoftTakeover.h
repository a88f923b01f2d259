#pragma once
// SoftTakeover: the rule by which a slider bound to a knob picks the knob up instead of jumping
// to it. After the slider was set by another way (the mouse, a loaded setting) or before the knob
// was first turned, the knob's values leave the slider where it is until the knob reaches the
// slider's value: a value within PickUpSteps of it (in the knob's 0..127 steps), or two values in a
// row on either side of it (the knob passed through it between them). From then on every value
// moves the slider, until the slider is set by another way again. Turned off, every value moves
// the slider.
//
// Threads: offer on the MIDI input thread; sliderSet, setEnabled and the readers on any thread.
// All state is atomic; a sliderSet that crosses an offer in flight lets that one value through
// at most.

#include <atomic>

namespace rondel {

class SoftTakeover {
  public:
    // PickUpSteps: how close (in 7-bit steps) the knob must come to the slider to pick it up.
    static constexpr double PickUpSteps = 2.0;
    // NoKnob: knobValue before the first value.
    static constexpr int NoKnob = -1;

    // offer: the knob sent value (0..127) while the slider stands at sliderSteps (the slider's
    // value in the knob's steps, 0..127, fractions allowed). True when the value moves the slider.
    bool offer(int value, double sliderSteps);
    // sliderSet: the slider was set by another way; the knob must pick it up again.
    void sliderSet() { m_engaged.store(false, std::memory_order_release); }
    // setEnabled: on by default; off, every value moves the slider.
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_release); }
    bool enabled() const { return m_enabled.load(std::memory_order_acquire); }
    // waiting: the knob has been turned but has not picked the slider up yet.
    bool waiting() const { return enabled() && !m_engaged.load(std::memory_order_acquire) && knobValue() != NoKnob; }
    // knobValue: the latest value offered, NoKnob before the first.
    int knobValue() const { return m_knob.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_engaged{false};
    std::atomic<int> m_knob{NoKnob};
};

// sliderSteps: a slider value in the knob's 0..127 steps, for a slider of range min..max.
double sliderSteps(int value, int min, int max);

} // namespace rondel
