#pragma once
// ToggleControl: one of a row's five toggles (Rec, Drop, Swap, Clear, Mute) as the looper holds it:
// its pressed state, the time of the press that set it, the controller binding that flips it and
// the feedback that shows it on the controller's light. The window's toggle button is a view of it.
//
// A non-zero value of the bound controller flips the state, stamped with the value's own input
// stamp; a controller the row claimed (it records it) flips nothing. Every change, whatever made
// it, is shown on the feedback output and counted in version, and the change notice (if set) is
// told of it on the thread that made the change.
//
// Threads: set, state, stamp, version and the notice from any thread (lock-free, no allocation:
// set may run on the audio cycle); the controller's values on the MIDI input thread; bind and
// setNotice on the GUI thread (setNotice before the first bind).

#include "looper/ControllerFeedback.h"
#include "midi/ControllerBinding.h"

#include <atomic>
#include <limits>
#include <string_view>

namespace rondel {

class ToggleControl {
  public:
    // NoStamp: a change that is no performer's press (the engine's release, a stored setting): it
    // never lands on a loop end already passed.
    static constexpr double NoStamp = std::numeric_limits<double>::infinity();
    // Notice: told of a change to on (the control, its new state).
    using Notice = void (*)(void* context, bool on);

    explicit ToggleControl(MidiSystem& system);
    ~ToggleControl();
    ToggleControl(const ToggleControl&) = delete;
    ToggleControl& operator=(const ToggleControl&) = delete;

    // set: the state becomes on, pressed at stamp (time-base seconds, NoStamp for none). False
    // when it already was on (nothing changes then, not even the stamp).
    bool set(bool on, double stamp = NoStamp);
    // click: set, pressed now (a click in the window).
    bool click(bool on);
    // flip: the state turns over, pressed at stamp (a controller's press, a click).
    void flip(double stamp);
    bool state() const { return m_state.load(std::memory_order_acquire); }
    // stamp: when the latest change was pressed (NoStamp for none).
    double stamp() const { return m_stamp.load(std::memory_order_acquire); }
    // version: counts the changes; a view compares it with the one it showed.
    unsigned version() const { return m_version.load(std::memory_order_acquire); }

    // bind: the controller path that flips the toggle (empty: none); its feedback follows. True
    // when the path resolved.
    bool bind(std::string_view path);
    void setNotice(Notice notice, void* context);

    ControllerBinding& binding() { return m_binding; }
    const ControllerBinding& binding() const { return m_binding; }
    ControllerFeedback& feedback() { return m_feedback; }
    const ControllerFeedback& feedback() const { return m_feedback; }

  private:
    void onControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time);
    void changed(bool on, double stamp);

    std::atomic<bool> m_state{false};
    std::atomic<double> m_stamp{NoStamp};
    std::atomic<unsigned> m_version{0};
    MidiSystem& m_system;
    Notice m_notice = nullptr;
    void* m_noticeContext = nullptr;
    ControllerFeedback m_feedback;
    ControllerBinding m_binding;
};

} // namespace rondel
