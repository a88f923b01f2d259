#pragma once
// RowControls: what a row's engine reads from and asks of the controls of its row: the pressed
// state of its five toggles, the values of its three sliders, the paths of its two input bindings
// and the output binding it sends through. The row panel implements it with its widgets; tests
// implement it with plain values.
//
// Threads: isPressed, pressStamp and sliderValue from any thread (the engine reads them on the timer and MIDI
// input threads); postToggle from any thread, delivered later on the GUI thread; sendAt and
// recFeedbackAt on the thread that ticks the engine; inputPath on the GUI thread.

#include <limits>
#include <string>

namespace rondel {

class RowControls {
  public:
    enum class Toggle { Rec, Drop, Swap, Clear, Mute };
    enum class Slider { OutputMin, OutputMax, Mix };

    // sliderStart: the value each slider starts at; the row's sliders are built with it. A row
    // whose sliders all stand there and that has played no loop sends nothing (ControlEngine).
    static constexpr int sliderStart(Slider slider) { return slider == Slider::OutputMax ? 1000 : 0; }

    // isPressed: the toggle's pressed state.
    virtual bool isPressed(Toggle toggle) const = 0;
    // pressStamp: when the toggle's latest change was pressed (time-base seconds, the press's own
    // input stamp or the moment of a click); infinity for a change that was nobody's press. A
    // press stamped up to the engine's grace after a loop end it missed still lands on that end.
    virtual double pressStamp(Toggle /*toggle*/) const { return std::numeric_limits<double>::infinity(); }
    // postToggle: asks the toggle to take state on; the change and its toggle event follow on the
    // GUI thread as after a click. Never waits for that delivery.
    virtual void postToggle(Toggle toggle, bool on) = 0;
    // sliderValue: the slider's current value, 0..1000.
    virtual int sliderValue(Slider slider) const = 0;
    // sendAt: hands a 7-bit controller value to the row's output binding, to leave the port at
    // time (time-base seconds); the binding sends it unless it equals the last value sent. Values
    // come in the order of their times.
    virtual void sendAt(int value, double time) = 0;
    // inputPath: the controller path of input binding 0 or 1, empty when unbound.
    virtual std::string inputPath(int index) const = 0;
    // recFeedbackAt: the light of the controller bound to Rec shows value (0 or 127) from time on
    // (time-base seconds): the blink of an armed Rec, and 127 when its recording starts. The Rec
    // toggle itself shows its own changes. Controls without feedback show nothing.
    virtual void recFeedbackAt(int /*value*/, double /*time*/) {}

  protected:
    ~RowControls() = default;
};

} // namespace rondel
