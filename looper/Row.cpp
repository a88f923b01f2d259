#include "looper/Row.h"

#include "looper/StoredValues.h"

#include "loop/AutoMode.h"
#include "loop/MixMode.h"
#include "looper/SettingsKeys.h"
#include "midi/MidiSystem.h"
#include "timing/TimeBase.h"

#include <algorithm>

namespace rondel {

namespace {

constexpr std::array<const char*, Row::bindingCount> bindingKeys{
    settingskey::RowInput1, settingskey::RowInput2,    settingskey::RowOutput,    settingskey::RowRecord,
    settingskey::RowDrop,   settingskey::RowSwap,      settingskey::RowClear,     settingskey::RowMute,
    settingskey::RowMix,    settingskey::RowOutputMin, settingskey::RowOutputMax,
};

// modeSetting: a stored mode number, 0 when it names none of the three.
int modeSetting(long value)
{
    return value >= 0 && value <= 2 ? static_cast<int>(value) : 0;
}

// takeCountSetting: a stored take count held to 1..4; a negative number counts as 4.
unsigned takeCountSetting(long value)
{
    return value < 0 ? 4u : static_cast<unsigned>(std::clamp(value, 1L, 4L));
}

} // namespace

Row::Row(MidiSystem& system)
    : m_system(system)
    , m_output(system, ControllerListener{})
    , m_engine(static_cast<RowControls&>(*this), system)
    , m_input1(system, ControllerListener::of<&Row::onInput>(this))
    , m_input2(system, ControllerListener::of<&Row::onInput>(this))
{
    for (auto& toggle : m_toggles)
        toggle = std::make_unique<ToggleControl>(system);
    for (std::size_t i = 0; i < sliderCount; ++i)
        m_sliders[i] = std::make_unique<SliderControl>(system, sliderStart(static_cast<Slider>(i)));
    control(Toggle::Rec).setNotice(&Row::onRec, this);
}

Row::~Row()
{
    // No input value reaches the engine once it starts to go.
    m_input1.detach();
    m_input2.detach();
}

void Row::onRec(void* row, bool on)
{
    static_cast<Row*>(row)->m_engine.armed(on);
}

void Row::onInput(const std::shared_ptr<MidiDevice>&, int, int, int value, double time)
{
    m_engine.onInputValue(time, value);
}

ControllerBinding& Row::binding(Binding which)
{
    return const_cast<ControllerBinding&>(std::as_const(*this).binding(which));
}

const ControllerBinding& Row::binding(Binding which) const
{
    switch (which) {
    case Binding::Input1:
        return m_input1;
    case Binding::Input2:
        return m_input2;
    case Binding::Output:
        return m_output;
    case Binding::Rec:
        return control(Toggle::Rec).binding();
    case Binding::Drop:
        return control(Toggle::Drop).binding();
    case Binding::Swap:
        return control(Toggle::Swap).binding();
    case Binding::Clear:
        return control(Toggle::Clear).binding();
    case Binding::Mute:
        return control(Toggle::Mute).binding();
    case Binding::Mix:
        return control(Slider::Mix).binding();
    case Binding::OutputMin:
        return control(Slider::OutputMin).binding();
    case Binding::OutputMax:
        return control(Slider::OutputMax).binding();
    }
    return m_output;
}

bool Row::bind(Binding which, std::string_view path)
{
    const auto index = static_cast<std::size_t>(which);
    const auto first = static_cast<std::size_t>(Binding::Rec);
    if (index >= first && index < first + toggleCount)
        return control(static_cast<Toggle>(index - first)).bind(path);
    return binding(which).bind(path);
}

void Row::setSoftTakeover(bool on)
{
    for (auto& slider : m_sliders)
        slider->setSoftTakeover(on);
}

void Row::setFeedback(bool on)
{
    for (auto& toggle : m_toggles)
        toggle->feedback().setEnabled(on);
}

void Row::housekeep()
{
    m_engine.prepare();
    const bool rec = isPressed(Toggle::Rec);
    if (rec != m_claimedFor) {
        m_claimedFor = rec;
        m_engine.claimInputs(rec);
    }
}

void Row::sendAt(int value, double time)
{
    m_output.sendControllerValueAt(value, m_system.timeBase().pointAt(time));
}

std::string Row::inputPath(int index) const
{
    return (index == 0 ? m_input1 : m_input2).path();
}

void Row::recFeedbackAt(int value, double time)
{
    control(Toggle::Rec).feedback().sendAt(value, time);
}

void Row::saveSettings(wxConfigBase& config, const wxString& prefix) const
{
    for (std::size_t i = 0; i < bindingCount; ++i)
        config.Write(prefix + bindingKeys[i], wxString::FromUTF8(binding(static_cast<Binding>(i)).path()));
    config.Write(prefix + settingskey::RowBeatCount, static_cast<long>(m_engine.beatCount()));
    config.Write(prefix + settingskey::RowAutoMode, static_cast<long>(m_engine.autoMode()));
    config.Write(prefix + settingskey::RowInterpolation, static_cast<long>(m_engine.interpolation()));
    config.Write(prefix + settingskey::RowTakeCount, static_cast<long>(m_engine.takeCount()));
    config.Write(prefix + settingskey::RowSoftTakeover, softTakeover());
    config.Write(prefix + settingskey::RowFeedback, feedback());
}

void Row::loadSettings(wxConfigBase& config, const wxString& prefix)
{
    for (std::size_t i = 0; i < bindingCount; ++i) {
        const std::optional<wxString> path = stored::readString(config, prefix + bindingKeys[i]);
        if (path && !path->empty())
            bind(static_cast<Binding>(i), path->utf8_string());
    }
    if (const std::optional<long> value = stored::readLong(config, prefix + settingskey::RowBeatCount))
        m_engine.setBeatCount(static_cast<unsigned>(std::clamp(*value, static_cast<long>(ControlEngine::minBeatCount),
                                                               static_cast<long>(ControlEngine::maxBeatCount))));
    if (const std::optional<long> value = stored::readLong(config, prefix + settingskey::RowAutoMode))
        m_engine.setAutoMode(autoModes[static_cast<std::size_t>(modeSetting(*value))].mode);
    if (const std::optional<long> value = stored::readLong(config, prefix + settingskey::RowInterpolation))
        m_engine.setInterpolationMode(modeSetting(*value));
    if (const std::optional<long> value = stored::readLong(config, prefix + settingskey::RowTakeCount))
        m_engine.setTakeCount(takeCountSetting(*value));
    // 1 or 0 as the store writes them; anything else keeps the row's choice.
    setSoftTakeover(stored::readBool(config, prefix + settingskey::RowSoftTakeover, softTakeover()));
    setFeedback(stored::readBool(config, prefix + settingskey::RowFeedback, feedback()));
}

Row::State Row::state() const
{
    State state;
    state.beatCount = m_engine.beatCount();
    state.autoMode = m_engine.autoMode();
    state.interpolation = m_engine.interpolation();
    state.takeCount = m_engine.takeCount();
    state.mixMode = m_engine.mixMode();
    for (std::size_t i = 0; i < sliderCount; ++i)
        state.sliders[i] = m_sliders[i]->value();
    state.mute = isPressed(Toggle::Mute);
    state.softTakeover = softTakeover();
    state.feedback = feedback();
    for (unsigned i = 0; i < DataList<float>::takeLimit; ++i) {
        std::vector<DataSample> samples;
        const DataLoop<float>& take = m_engine.buffer().take(i);
        if (take.complete())
            take.visit([&](const DataSample& sample) { samples.push_back(sample); });
        state.takes.push_back(std::move(samples));
    }
    state.sides = m_engine.sides();
    return state;
}

void Row::apply(const State& state)
{
    m_engine.setBeatCount(state.beatCount);
    m_engine.setAutoMode(state.autoMode);
    m_engine.setInterpolationMode(modeSetting(state.interpolation));
    m_engine.setTakeCount(state.takeCount);
    m_engine.setMixMode(std::clamp(state.mixMode, 0, static_cast<int>(mixModes.size()) - 1));
    for (std::size_t i = 0; i < sliderCount; ++i)
        m_sliders[i]->set(state.sliders[i]);
    control(Toggle::Mute).set(state.mute);
    setSoftTakeover(state.softTakeover);
    setFeedback(state.feedback);
    DataList<float>& buffer = m_engine.buffer();
    for (unsigned i = 0; i < DataList<float>::takeLimit; ++i) {
        if (i < state.takes.size() && !state.takes[i].empty())
            buffer.take(i).load(state.takes[i]);
        else
            buffer.take(i).clear();
    }
    if (state.sides)
        m_engine.setSides(*state.sides);
    else
        m_engine.loadedLoop();
}

} // namespace rondel
