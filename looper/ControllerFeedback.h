#pragma once
// ControllerFeedback: what a bindable toggle or button sends back to the controller it is bound
// to, so that the controller's light shows the control's state: 127 when on, 0 when off, as a
// Control Change of the bound channel and number on the feedback output of the bound input port
// (FeedbackRoutes). The state is sent on every change, again when the feedback output is opened
// (a new binding, a new route) or comes back after its port went away, and 0 when the feedback is
// turned off. sendAt hands out other
// values with the time they must leave (the blink of an armed Rec).
//
// Threads: sendAt and enabled from any thread (sendAt allocates nothing and touches no window);
// everything else on the GUI thread. The output device sendAt uses stays listed by the MIDI system
// (and so alive) until the system's devices are cleared, which happens after every other thread
// has stopped sending.

#include "midi/ControllerAddress.h"

#include <atomic>
#include <memory>

namespace rondel {

class MidiDevice;
class MidiOutputDevice;
class MidiSystem;

class ControllerFeedback {
  public:
    static constexpr int On = 127;
    static constexpr int Off = 0;

    explicit ControllerFeedback(MidiSystem& system);
    ~ControllerFeedback();
    ControllerFeedback(const ControllerFeedback&) = delete;
    ControllerFeedback& operator=(const ControllerFeedback&) = delete;

    // bind: the control is bound to address now (unbound: no controller). Leaves the old feedback
    // output, opens the one of the address's input port and sends the state there.
    void bind(const ControllerAddress& address);
    // setState: the control's state changed to on; sends it now.
    void setState(bool on);
    bool state() const { return m_state.load(std::memory_order_relaxed); }
    // setEnabled: off sends 0 once and then nothing; on sends the state again.
    void setEnabled(bool on);
    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // resend: sends the state again.
    void resend();
    // flash: 127 now and 0 seconds later: a button's press, which has no state to show.
    void flash(double seconds);
    // sendAt: value (0..127) to leave at time (time-base seconds), unless the feedback is off or
    // has no output. False when nothing was handed over. Any thread.
    bool sendAt(int value, double time);
    // output: the feedback output in use; empty when none.
    const std::shared_ptr<MidiOutputDevice>& output() const { return m_output; }

  private:
    void onRouteChanged(const std::shared_ptr<MidiDevice>& input);
    void onPresenceChanged(const std::shared_ptr<MidiDevice>& device);
    // follow: takes the feedback output of the bound input as it is routed now; sends the state
    // when it changed.
    void follow();
    bool sendNow(int value);

    MidiSystem& m_system;
    ControllerAddress m_address;
    std::shared_ptr<MidiOutputDevice> m_output; // held open while in use
    std::atomic<MidiOutputDevice*> m_sendTo{nullptr};
    // The Control Change's status and controller bytes as a message word; 0 while unbound.
    std::atomic<unsigned> m_word{0};
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_state{false};
};

} // namespace rondel
