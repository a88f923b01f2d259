#include "app/RowKeeping.h"

#include "loop/MixMode.h"
#include "looper/Row.h"

#include <algorithm>

namespace rondel::RowKeeping {

Marks marks(Row& row)
{
    ControlEngine& engine = row.engine();
    Marks marks;
    marks.changes = engine.changeCount();
    marks.nextBeatCount = engine.beatCount();
    marks.passes = engine.takeCount();
    marks.interpolation = engine.interpolation();
    marks.autoMode = engine.autoMode();
    marks.mixMode = engine.mixMode();
    marks.mix = row.sliderValue(Row::Slider::Mix);
    marks.outputMin = row.sliderValue(Row::Slider::OutputMin);
    marks.outputMax = row.sliderValue(Row::Slider::OutputMax);
    marks.mute = row.isPressed(Row::Toggle::Mute);
    return marks;
}

RowSnapshot collect(Row& row)
{
    ControlEngine& engine = row.engine();
    RowSnapshot snapshot;
    for (unsigned i = 0; i < RowSnapshot::takeLimit; ++i) {
        const DataLoop<float>& take = engine.buffer().take(i);
        RowSnapshot::Take& kept = snapshot.takes[i];
        kept.complete = take.complete();
        take.copyTo(kept.samples);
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

bool apply(const RowSnapshot& snapshot, Row& row)
{
    ControlEngine& engine = row.engine();
    for (unsigned i = 0; i < RowSnapshot::takeLimit; ++i) {
        DataLoop<float>& take = engine.buffer().take(i);
        take.load(snapshot.takes[i].samples);
        take.setComplete(snapshot.takes[i].complete);
    }
    engine.setBeatCount(snapshot.nextBeatCount);
    engine.setTakeCount(snapshot.passes);
    engine.setInterpolationMode(std::clamp(snapshot.interpolation, 0, 2));
    engine.setAutoMode(snapshot.autoMode);
    engine.setMixMode(std::clamp(snapshot.mixMode, 0, static_cast<int>(mixModes.size()) - 1));
    row.setSlider(Row::Slider::Mix, std::clamp(snapshot.mix, 0, 1000));
    row.setSlider(Row::Slider::OutputMin, std::clamp(snapshot.outputMin, 0, 1000));
    row.setSlider(Row::Slider::OutputMax, std::clamp(snapshot.outputMax, 0, 1000));
    row.control(Row::Toggle::Mute).set(snapshot.mute);
    // The record side's beats come from its loop, so the sides come after the beat count.
    ControlEngine::PlayedSides sides;
    sides.record = {snapshot.record.pieces, snapshot.record.takeCount, snapshot.record.beatCount};
    sides.output = {snapshot.output.pieces, snapshot.output.takeCount, snapshot.output.beatCount};
    sides.takeReady = snapshot.takeReady;
    return engine.restoreSides(sides);
}

} // namespace rondel::RowKeeping
