#pragma once
// SettingsKeys: every key the program keeps in its settings store, in one place. The texts are
// what earlier versions stored and must not change, or a stored setting would be lost.
//
// Threads: constant data and pure functions, any thread.

#include <wx/string.h>

#include <array>

namespace rondel::settingskey {

// The main window.
inline constexpr const char* Maximise = "GUI/Maximise";
inline constexpr std::array<const char*, 4> Geometry{"GUI/Left", "GUI/Top", "GUI/Width", "GUI/Height"};
inline constexpr const char* Layout = "GUI/AUI";
inline constexpr const char* LayoutVersion = "GUI/AUI_VERSION";
inline constexpr const char* BeatBinding = "GUI/MIDI/Beat";
inline constexpr const char* TheOneBinding = "GUI/MIDI/TheOne";
inline constexpr const char* UndoBinding = "GUI/MIDI/Undo";
// GraceMs: how long after a loop end (0..100 ms) a late Drop, Swap, Clear, Undo or start of a
// recording still lands on it.
inline constexpr const char* GraceMs = "Looper/GraceMs";
// ImmediateMode: the Immediate Mode check box (0 or 1): taps set the tempo as they come.
inline constexpr const char* ImmediateMode = "GUI/ImmediateMode";

// The clock.
inline constexpr const char* ClockIsInput = "MIDI/Clock/IsInput";
inline constexpr const char* ClockSend = "MIDI/Clock/Send";
inline constexpr const char* ClockInput = "MIDI/Clock/Input";
// ClockSource: which tempo source the rows follow (output, input, jack-transport or link).
inline constexpr const char* ClockSource = "MIDI/Clock/Source";
// clockDestination: whether the clock is sent to the output device deviceName.
inline wxString clockDestination(const wxString& deviceName)
{
    return "MIDI/Clock/" + deviceName;
}

// The MIDI maps: the controller maps below these paths, and whether the user enabled an input.
inline constexpr const char* InputControllers = "MIDI/Controllers/Input/";
inline constexpr const char* OutputControllers = "MIDI/Controllers/Output/";
inline wxString inputActive(const wxString& deviceName)
{
    return "MIDI/IN/" + deviceName + "/Active";
}
// inputFeedbackTo: the output that receives the feedback of the controllers on an input device.
inline wxString inputFeedbackTo(const wxString& deviceName)
{
    return "MIDI/IN/" + deviceName + "/FeedbackTo";
}

// The rows: row n (0..7) keeps its settings below rowPrefix(n), under the keys that follow.
inline wxString rowPrefix(int row)
{
    return wxString::Format("GUI/CTRL/%d/", row);
}
inline constexpr const char* RowBeatCount = "BeatCount";
inline constexpr const char* RowAutoMode = "AutoMode";
inline constexpr const char* RowInterpolation = "Interpolation";
inline constexpr const char* RowTakeCount = "RecordCount";
inline constexpr const char* RowSoftTakeover = "SoftTakeover";
inline constexpr const char* RowFeedback = "Feedback";
// A row's bindings, one per bindable control.
inline constexpr const char* RowInput1 = "MIDI/Input1";
inline constexpr const char* RowInput2 = "MIDI/Input2";
inline constexpr const char* RowOutput = "MIDI/Output";
inline constexpr const char* RowRecord = "MIDI/Record";
inline constexpr const char* RowDrop = "MIDI/Drop";
inline constexpr const char* RowSwap = "MIDI/Swap";
inline constexpr const char* RowClear = "MIDI/Clear";
inline constexpr const char* RowMute = "MIDI/Mute";
inline constexpr const char* RowMix = "MIDI/Mix";
inline constexpr const char* RowOutputMin = "MIDI/OutputMin";
inline constexpr const char* RowOutputMax = "MIDI/OutputMax";

} // namespace rondel::settingskey
