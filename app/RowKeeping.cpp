#include "app/RowKeeping.h"

#include "loop/ControlInstance.h"
#include "loop/MixMode.h"
#include "mapping/MidiSlider.h"
#include "mapping/MidiToggleButton.h"

#include <wx/choice.h>
#include <wx/spinctrl.h>

#include <algorithm>

namespace rondel::RowKeeping {

Marks marks(ControlInstance& row)
{
    ControlEngine& engine = row.engine();
    Marks marks;
    marks.changes = engine.changeCount();
    marks.nextBeatCount = static_cast<unsigned>(row.beatsControl()->GetValue());
    marks.passes = engine.takeCount();
    marks.interpolation = engine.interpolation();
    marks.autoMode = engine.autoMode();
    marks.mixMode = engine.mixMode();
    marks.mix = row.mixSlider()->targetValue();
    marks.outputMin = row.outputMinSlider()->targetValue();
    marks.outputMax = row.outputMaxSlider()->targetValue();
    marks.mute = row.muteToggle()->toggleState();
    return marks;
}

RowSnapshot collect(ControlInstance& row)
{
    ControlEngine& engine = row.engine();
    RowSnapshot snapshot;
    for (unsigned i = 0; i < RowSnapshot::takeLimit; ++i) {
        const DataLoop<float>& take = engine.buffer().take(i);
        RowSnapshot::Take& kept = snapshot.takes[i];
        kept.complete = take.complete();
        take.visit([&kept](const DataSample& sample) { kept.samples.push_back(sample); });
    }
    ControlEngine::PlayedSides sides = engine.playedSides();
    snapshot.record = {std::move(sides.record.pieces), sides.record.takeCount, sides.record.beatCount};
    snapshot.output = {std::move(sides.output.pieces), sides.output.takeCount, sides.output.beatCount};
    snapshot.takeReady = sides.takeReady;
    const Marks now = marks(row);
    snapshot.nextBeatCount = now.nextBeatCount;
    snapshot.passes = now.passes;
    snapshot.interpolation = now.interpolation;
    snapshot.autoMode = now.autoMode;
    snapshot.mixMode = now.mixMode;
    snapshot.mix = now.mix;
    snapshot.outputMin = now.outputMin;
    snapshot.outputMax = now.outputMax;
    snapshot.mute = now.mute;
    return snapshot;
}

bool apply(const RowSnapshot& snapshot, ControlInstance& row)
{
    ControlEngine& engine = row.engine();
    for (unsigned i = 0; i < RowSnapshot::takeLimit; ++i) {
        DataLoop<float>& take = engine.buffer().take(i);
        take.load(snapshot.takes[i].samples);
        take.setComplete(snapshot.takes[i].complete);
    }
    const int beats =
        static_cast<int>(std::clamp(snapshot.nextBeatCount, ControlEngine::minBeatCount, ControlEngine::maxBeatCount));
    row.beatsControl()->SetValue(beats);
    engine.setTakeCount(snapshot.passes);
    engine.setInterpolationMode(std::clamp(snapshot.interpolation, 0, 2));
    engine.setAutoMode(snapshot.autoMode);
    const int mixMode = std::clamp(snapshot.mixMode, 0, static_cast<int>(mixModes.size()) - 1);
    row.mixChoice()->SetSelection(mixMode);
    engine.setMixMode(mixMode);
    row.mixSlider()->SetValue(std::clamp(snapshot.mix, 0, 1000));
    row.outputMinSlider()->SetValue(std::clamp(snapshot.outputMin, 0, 1000));
    row.outputMaxSlider()->SetValue(std::clamp(snapshot.outputMax, 0, 1000));
    row.muteToggle()->SetValue(snapshot.mute);
    // The record side's beats come from its loop (after a Swap they differ from the next
    // recording's), so the sides come after the beats control.
    ControlEngine::PlayedSides sides;
    sides.record = {snapshot.record.pieces, snapshot.record.takeCount, snapshot.record.beatCount};
    sides.output = {snapshot.output.pieces, snapshot.output.takeCount, snapshot.output.beatCount};
    sides.takeReady = snapshot.takeReady;
    return engine.restoreSides(sides);
}

} // namespace rondel::RowKeeping
