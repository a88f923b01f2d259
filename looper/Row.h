#pragma once
// Row: one row of the looper, below any window: its engine, its five toggles and three sliders
// (ToggleControl, SliderControl), the two input bindings whose values it records, the output
// binding it plays through, and its settings. The engine reads the controls as plain values; a
// bound controller acts on them directly, and the window's row is a view that reads them and
// posts to them.
//
// Threads:
// - tick: the looper's driving thread (the audio cycle, or the looper's own realtime thread).
// - the controls' and inputs' controller values: the MIDI input thread.
// - press, setSlider, the controls' readers and state(): any thread (lock-free).
// - housekeep, bind*, loadSettings, saveSettings, apply and the engine's GUI-thread operations:
//   one non-realtime thread at a time (the GUI thread, or the main thread without a window).

#include "loop/ControlEngine.h"
#include "loop/RowControls.h"
#include "looper/SliderControl.h"
#include "looper/ToggleControl.h"

#include <wx/config.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rondel {

class Row : private RowControls {
  public:
    using Toggle = RowControls::Toggle;
    using Slider = RowControls::Slider;
    static constexpr std::size_t toggleCount = 5;
    static constexpr std::size_t sliderCount = 3;

    // Binding: a bindable part of the row, in the order of the settings keys.
    enum class Binding { Input1, Input2, Output, Rec, Drop, Swap, Clear, Mute, Mix, OutputMin, OutputMax };
    static constexpr std::size_t bindingCount = 11;

    // State: what the row holds, as plain values: its settings, its controls, the takes of its
    // record side (the samples of each take, in order; an empty take holds none) and both sides
    // (ControlEngine::SidesState): what the record side and the output side play (the output
    // side's loop is what is heard; after a Drop the takes may be recorded anew while it plays on),
    // their curves, the output side's loop length (the record side's is beatCount) and which
    // recording each holds. A state without sides is a loop of takes alone, as a loop file holds
    // it: the record side is rendered from the takes and the output side kept.
    struct State {
        unsigned beatCount = BeatPosition::DefaultBeatCount;
        AutoMode autoMode = AutoMode::None;
        int interpolation = 0;
        unsigned takeCount = 1;
        int mixMode = 0;
        std::array<int, sliderCount> sliders{RowControls::sliderStart(Slider::OutputMin),
                                             RowControls::sliderStart(Slider::OutputMax),
                                             RowControls::sliderStart(Slider::Mix)};
        bool mute = false;
        bool softTakeover = true;
        bool feedback = true;
        std::vector<std::vector<DataSample>> takes;
        std::optional<ControlEngine::SidesState> sides;
        bool operator==(const State&) const = default;
    };

    explicit Row(MidiSystem& system);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    // tick: one step of the engine at time with period and origin, handing over the output up to
    // until (ControlEngine::tick).
    void tick(double time, double period, double origin, double until) { m_engine.tick(time, period, origin, until); }

    // press: a performer's press of toggle to on, at stamp (time-base seconds): a click, or the
    // global Drop and Clear. The engine sees it at its next tick.
    void press(Toggle toggle, bool on, double stamp) { control(toggle).set(on, stamp); }
    // setSlider: a slider moved by another way than its knob (a drag in the window).
    void setSlider(Slider slider, int value) { control(slider).set(value); }
    bool isPressed(Toggle toggle) const override { return control(toggle).state(); }
    int sliderValue(Slider slider) const override { return control(slider).value(); }

    ToggleControl& control(Toggle toggle) { return *m_toggles[static_cast<std::size_t>(toggle)]; }
    const ToggleControl& control(Toggle toggle) const { return *m_toggles[static_cast<std::size_t>(toggle)]; }
    SliderControl& control(Slider slider) { return *m_sliders[static_cast<std::size_t>(slider)]; }
    const SliderControl& control(Slider slider) const { return *m_sliders[static_cast<std::size_t>(slider)]; }
    // binding: the controller binding of a bindable part.
    ControllerBinding& binding(Binding which);
    const ControllerBinding& binding(Binding which) const;
    // bind: binds a part to path (empty: unbound); a toggle's feedback follows. True when the path
    // resolved.
    bool bind(Binding which, std::string_view path);

    // setSoftTakeover / softTakeover: whether the three sliders wait for their knobs.
    void setSoftTakeover(bool on);
    bool softTakeover() const { return control(Slider::Mix).takeover().enabled(); }
    // setFeedback / feedback: whether the five toggles show their states on their controllers.
    void setFeedback(bool on);
    bool feedback() const { return control(Toggle::Rec).feedback().enabled(); }

    // housekeep: the work that may wait for a non-realtime thread, every few tens of milliseconds:
    // room for the recording (ControlEngine::prepare), and the claims of the recorded controllers
    // while Rec is pressed.
    void housekeep();

    // saveSettings / loadSettings: the row's bindings, beat count, auto mode, interpolation, take
    // count, soft takeover and feedback under prefix (for example "GUI/CTRL/0/"). Missing keys
    // keep what the row has; stored numbers outside their range are held to it; a path that does
    // not resolve leaves the part unbound.
    void saveSettings(wxConfigBase& config, const wxString& prefix) const;
    void loadSettings(wxConfigBase& config, const wxString& prefix);

    // state / apply: the row's state as plain values (sides included), and the row brought to one
    // (takes and sides replaced as a loaded loop is, so an undo brings the row back). Values outside
    // their ranges are held to them (ControlEngine::setSides for the sides).
    State state() const;
    void apply(const State& state);

    ControlEngine& engine() { return m_engine; }
    const ControlEngine& engine() const { return m_engine; }
    MidiSystem& midiSystem() const { return m_system; }
    // lastSent: the word the output binding sent last (0 before the first).
    MidiShortMessage lastSent() const { return m_output.lastWord(); }

  private:
    // RowControls
    void postToggle(Toggle toggle, bool on) override { control(toggle).set(on); }
    double pressStamp(Toggle toggle) const override { return control(toggle).stamp(); }
    void sendAt(int value, double time) override;
    std::string inputPath(int index) const override;
    void recFeedbackAt(int value, double time) override;

    static void onRec(void* row, bool on);
    void onInput(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value, double time);

    MidiSystem& m_system;
    std::array<std::unique_ptr<ToggleControl>, toggleCount> m_toggles;
    std::array<std::unique_ptr<SliderControl>, sliderCount> m_sliders;
    ControllerBinding m_output;
    ControlEngine m_engine;
    // The inputs come last: they go first, before the engine their values reach.
    ControllerBinding m_input1;
    ControllerBinding m_input2;
    bool m_claimedFor = false; // the Rec state the claims were last made for (housekeep)
};

} // namespace rondel
