#pragma once
// ControlInstance: the window's view of one row of the looper (Row): a vertical sizer holding the
// row's widgets (children of the parent window) and its context menu. The looper's row holds the
// engine, the controls' states and bindings and the settings; the widgets show them (refreshDisplays)
// and post the user's clicks, drags and choices to it.
//
// Layout, top to bottom: the two input selectors; the row's number and its state (RowStateView);
// the left display (record side); Rec, Drop, Swap, Clear, Mute; beats, output minimum, output
// maximum; mix mode, mix amount; the right display (output side); the output selector. Every
// control's tooltip says what it does and its value, then how it is bound.
//
// Threads: the GUI thread. The view must be destroyed with its parent window's sizers (after its
// widgets); the row it views outlives it. A view built on a row of its own (tests) ticks it
// itself: tick from one thread at a time.

#include "loop/ControlEngine.h"
#include "looper/Row.h"
#include "rows/RowLoops.h"

#include <wx/config.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/windowid.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

class wxChoice;
class wxSpinCtrl;
class wxStaticText;

namespace rondel {

class MidiControlDropTargetInterface;
class MidiSystem;
class MidiSelectorInput;
class MidiSelectorOutput;
class MidiSlider;
class MidiToggleButton;
class RowStateView;
class SignalControl;

class ControlInstance : public wxBoxSizer {
  public:
    // The row's ids that carry meaning by their position: menu items, then widgets.
    enum class Item {
        InterpolationNone,
        InterpolationLinear,
        InterpolationLinearLower,
        AutoNone,
        AutoDrop,
        AutoSwap,
        TakeCount1,
        TakeCount2,
        TakeCount3,
        TakeCount4,
        SaveLoop,
        OutputMin,
        OutputMax,
        Mute,
        Swap,
        Input2,
        MixChoice,
        MixAmount,
        SoftTakeover,
        Undo,
        Redo,
        Feedback,
        Count
    };
    static constexpr std::size_t itemCount = static_cast<std::size_t>(Item::Count);

    // SaveLoopHandler: saves the row's recording under a loop name (the name as entered).
    using SaveLoopHandler = std::function<void(ControlInstance& row, const wxString& name)>;
    // LoopDropHandler: loads the loop named by a dropped text into the row.
    using LoopDropHandler = std::function<void(ControlInstance& row, const wxString& name)>;
    // LoopSavedHandler: a loop was written to the library under name (the frame lists it there).
    using LoopSavedHandler = std::function<void(const wxString& name)>;

    // row: the looper's row the view shows (it must outlive the view). number: the row's number
    // as the user sees it (1..8), shown beside its input selectors; 0 shows none.
    ControlInstance(wxWindow* parent, Row& row, int number = 0);
    // A view of a row of its own on system (tests).
    ControlInstance(wxWindow* parent, MidiSystem& system, int number = 0);
    ~ControlInstance() override;

    // tick: one step of the row's engine with the engine's default window (a row of the view's
    // own; the looper steps its rows itself).
    void tick(double time, double period, double origin = 0.0) { m_row.engine().tick(time, period, origin); }
    // refreshDisplays: shows the controls' states, draws the columns of both displays the cursors
    // have passed, shows the row's state and keeps the controls' tooltips in step with their
    // values. A view of a row of its own does the row's housekeeping first.
    void refreshDisplays();
    // state: the row's state as shown at the latest refreshDisplays.
    const RowState& state() const;

    // saveSettings / loadSettings: the row's settings (Row::saveSettings, Row::loadSettings); the
    // view then shows what was loaded.
    void saveSettings(wxConfigBase& config, const wxString& prefix);
    void loadSettings(wxConfigBase& config, const wxString& prefix);
    // showRow: the widgets show the row's bindings and settings as they are now.
    void showRow();

    // createMenu: the row menu as it would pop up now, with the current choices checked.
    std::unique_ptr<wxMenu> createMenu() const;
    // onMenu: the row menu's command dispatch; ids that are not the row's are passed on.
    void onMenu(wxCommandEvent& event);
    // onSaveLoop: asks for a loop name ("Save Loop") and hands it to the save handler.
    void onSaveLoop();
    // loopDropped: a loop name dropped on the left display; handed to the drop handler.
    void loopDropped(const wxString& name);
    void setSaveLoopHandler(SaveLoopHandler handler) { m_saveLoop = std::move(handler); }
    void setLoopDropHandler(LoopDropHandler handler) { m_loopDrop = std::move(handler); }
    void setLoopSavedHandler(LoopSavedHandler handler) { m_loopSaved = std::move(handler); }
    // loopSaved: hands name to the loop-saved handler; nothing without one.
    void loopSaved(const wxString& name);

    ControlEngine& engine() { return m_row.engine(); }
    Row& row() { return m_row; }
    wxWindow* parent() const { return m_parent; }
    wxWindowID itemId(Item item) const { return m_itemIds[static_cast<std::size_t>(item)].GetValue(); }

    MidiToggleButton* recToggle() const { return m_rec; }
    MidiToggleButton* dropToggle() const { return m_drop; }
    MidiToggleButton* swapToggle() const { return m_swap; }
    MidiToggleButton* clearToggle() const { return m_clear; }
    MidiToggleButton* muteToggle() const { return m_mute; }
    MidiSelectorInput* input1Selector() const { return m_input1; }
    MidiSelectorInput* input2Selector() const { return m_input2; }
    MidiSelectorOutput* outputSelector() const { return m_output; }
    MidiSlider* outputMinSlider() const { return m_outputMin; }
    MidiSlider* outputMaxSlider() const { return m_outputMax; }
    MidiSlider* mixSlider() const { return m_mix; }
    wxSpinCtrl* beatsControl() const { return m_beats; }
    wxChoice* mixChoice() const { return m_mixChoice; }
    SignalControl* leftDisplay() const { return m_leftDisplay; }
    SignalControl* rightDisplay() const { return m_rightDisplay; }
    RowStateView* stateView() const { return m_stateView; }
    // numberLabel: the label with the row's number; null for a row without one.
    wxStaticText* numberLabel() const { return m_numberLabel; }

  private:
    struct BindingKey {
        const char* key;
        MidiControlDropTargetInterface* control;
    };
    std::array<BindingKey, 11> bindingKeys() const;
    // The steps of construction: the widgets (children of parent) and their ranges and choices;
    // the lines of the sizer, with the row's number when it is not 0; the widgets' handlers.
    void createWidgets(wxWindow* parent);
    void build(wxWindow* parent, int number);
    void layOut(wxWindow* parent, int number);
    void bindHandlers();
    // describeControls: the tooltips of the controls whose values changed since the last call.
    void describeControls();
    // setSoftTakeover: whether the row's three sliders wait for their knobs to pick them up.
    void setSoftTakeover(bool on);
    bool softTakeover() const;
    // setFeedback: whether the row's five toggles show their states on their controllers.
    void setFeedback(bool on);
    bool feedback() const;
    // onMainItem: carries out an entry of the menu itself (not of a submenu).
    void onMainItem(Item item);

    wxWindow* m_parent;
    std::unique_ptr<Row> m_ownRow; // a row of the view's own (tests); empty for the looper's
    Row& m_row;

    // Ids from the toolkit's allocator, given back when the last holder (this row or the window
    // that carries the id) goes.
    wxWindowIDRef m_input1Id;
    wxWindowIDRef m_leftDisplayId;
    wxWindowIDRef m_recId;
    wxWindowIDRef m_dropId;
    wxWindowIDRef m_clearId;
    wxWindowIDRef m_rightDisplayId;
    wxWindowIDRef m_outputId;
    wxWindowIDRef m_beatsId;
    std::array<wxWindowIDRef, itemCount> m_itemIds;

    MidiSelectorInput* m_input1 = nullptr;
    MidiSelectorInput* m_input2 = nullptr;
    SignalControl* m_leftDisplay = nullptr;
    MidiToggleButton* m_rec = nullptr;
    MidiToggleButton* m_drop = nullptr;
    MidiToggleButton* m_clear = nullptr;
    SignalControl* m_rightDisplay = nullptr;
    MidiSelectorOutput* m_output = nullptr;
    wxSpinCtrl* m_beats = nullptr;
    MidiSlider* m_outputMin = nullptr;
    MidiSlider* m_outputMax = nullptr;
    MidiToggleButton* m_mute = nullptr;
    MidiToggleButton* m_swap = nullptr;
    wxChoice* m_mixChoice = nullptr;
    MidiSlider* m_mix = nullptr;
    wxStaticText* m_numberLabel = nullptr;
    RowStateView* m_stateView = nullptr;
    // The values the tooltips describe (describeControls); -1 before the first.
    std::array<int, 6> m_described{-1, -1, -1, -1, -1, -1};
    int m_shownBeats = -1; // the record side's beat count the beats control was last set to

    ControlEngine::Snapshot m_snapshot;
    SaveLoopHandler m_saveLoop = RowLoops::save;
    LoopDropHandler m_loopDrop = RowLoops::load;
    LoopSavedHandler m_loopSaved;
};

} // namespace rondel
