#pragma once
// WindowIds: the fixed window ids of the main window, its panes and their controls, in one list so
// that no two take the same number. Saved layouts, the tests and the program's own lookups find
// these windows by them; every other window takes an id from the toolkit's allocator.
//
// Threads: constant data, any thread.

#include <wx/defs.h>

namespace rondel::windowid {

inline constexpr wxWindowID Frame = 10000;
inline constexpr wxWindowID Beat = 10005;
inline constexpr wxWindowID TheOne = 10006;
inline constexpr wxWindowID RowsPanel = 10007;
inline constexpr wxWindowID StatusBar = 10008;
inline constexpr wxWindowID Exit = 10009;
inline constexpr wxWindowID TempoPanel = 10010;
inline constexpr wxWindowID MidiInputPanel = 10011;
inline constexpr wxWindowID MidiOutputPanel = 10012;
inline constexpr wxWindowID MidiInputTree = 10013;
inline constexpr wxWindowID MidiOutputTree = 10014;
inline constexpr wxWindowID SendClock = 10015;
inline constexpr wxWindowID OutputRadio = 10016;
inline constexpr wxWindowID InputRadio = 10017;
inline constexpr wxWindowID InputChoice = 10018;
inline constexpr wxWindowID OutputList = 10019;
inline constexpr wxWindowID TransportRadio = 10020;
inline constexpr wxWindowID About = 10021;
inline constexpr wxWindowID ImmediateMode = 10022;
inline constexpr wxWindowID LoopsPanel = 10024;
inline constexpr wxWindowID LoopList = 10025;
// The Clear button inside every MIDI selector: unique within its selector only.
inline constexpr wxWindowID SelectorClear = 10026;
inline constexpr wxWindowID GlobalPanel = 10027;
inline constexpr wxWindowID GlobalDrop = 10028;
inline constexpr wxWindowID GlobalClear = 10029;
inline constexpr wxWindowID FirstSteps = 10030;
inline constexpr wxWindowID LinkRadio = 10031;

} // namespace rondel::windowid
