#pragma once
// SliderControl: one of a row's three sliders (Min, Max, Mix) as the looper holds it: its value
// 0..1000, the controller binding that moves it and the soft takeover by which a knob picks it up.
// The window's slider is a view of it.
//
// A value v of the bound controller moves the slider to v / 127 x 1000, truncated, once the knob
// has picked the slider up (SoftTakeover; at once with soft takeover off); a controller the row
// claimed moves nothing. Every change is counted in version.
//
// Threads: value, version and the takeover's readers from any thread (lock-free); set from any
// thread (a view's drag, a stored state); the controller's values on the MIDI input thread; bind
// and setSoftTakeover on the GUI thread.

#include "looper/SoftTakeover.h"
#include "midi/ControllerBinding.h"

#include <atomic>
#include <string_view>

namespace rondel {

class SliderControl {
  public:
    static constexpr int Min = 0;
    static constexpr int Max = 1000;

    SliderControl(MidiSystem& system, int value);
    ~SliderControl();
    SliderControl(const SliderControl&) = delete;
    SliderControl& operator=(const SliderControl&) = delete;

    int value() const { return m_value.load(std::memory_order_acquire); }
    // set: the slider moved to value (held to Min..Max) by another way than its knob, which must
    // pick it up again.
    void set(int value);
    unsigned version() const { return m_version.load(std::memory_order_acquire); }

    bool bind(std::string_view path) { return m_binding.bind(path); }
    ControllerBinding& binding() { return m_binding; }
    const ControllerBinding& binding() const { return m_binding; }
    SoftTakeover& takeover() { return m_takeover; }
    const SoftTakeover& takeover() const { return m_takeover; }
    void setSoftTakeover(bool on);

  private:
    void onControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time);

    std::atomic<int> m_value;
    std::atomic<unsigned> m_version{0};
    SoftTakeover m_takeover;
    ControllerBinding m_binding;
};

} // namespace rondel
