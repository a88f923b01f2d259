#pragma once
// ButtonControl: one of the looper's global buttons (BEAT, The One, Drop all, Clear all, Undo) as
// the looper holds it: the controller binding that presses it, the feedback that flashes its
// light, and the presses not yet taken. The window's button is a view of it.
//
// A non-zero value of the bound controller is a press, stamped with its input stamp; a controller
// a row claimed presses nothing. The looper takes the presses (take) and carries them out.
//
// Threads: press, take and the readers from any thread (lock-free, no allocation); the
// controller's values on the MIDI input thread; bind and setNotice on the GUI thread (setNotice
// before the first bind).

#include "looper/ControllerFeedback.h"
#include "midi/ControllerBinding.h"

#include <atomic>
#include <limits>
#include <string_view>

namespace rondel {

class ButtonControl {
  public:
    static constexpr double FlashSeconds = 0.15;
    // Notice: told of each press on the thread that made it (the stamp in time-base seconds).
    using Notice = void (*)(void* context, double stamp);

    explicit ButtonControl(MidiSystem& system);
    ~ButtonControl();
    ButtonControl(const ButtonControl&) = delete;
    ButtonControl& operator=(const ButtonControl&) = delete;

    // press: a press at stamp (time-base seconds); the light flashes when flash is set.
    void press(double stamp, bool flash = true);
    // take: the presses since the last take (0: none), with the latest one's stamp in stamp.
    unsigned take(double& stamp);

    bool bind(std::string_view path);
    void setNotice(Notice notice, void* context);
    ControllerBinding& binding() { return m_binding; }
    const ControllerBinding& binding() const { return m_binding; }
    ControllerFeedback& feedback() { return m_feedback; }

  private:
    void onControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time);

    std::atomic<unsigned> m_presses{0};
    std::atomic<double> m_stamp{0.0};
    Notice m_notice = nullptr;
    void* m_noticeContext = nullptr;
    ControllerFeedback m_feedback;
    ControllerBinding m_binding;
};

} // namespace rondel
