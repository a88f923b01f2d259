#pragma once
// PanelLoops: the loop library pane. Lists every loop of the library folder (LoopFile) as an icon
// with its 32 by 32 thumbnail and its name, and is the drag source of loop names: the dragged text
// is the bare name, which a row's loop drop target turns back into the file path. Each loop's
// tooltip says its length, its passes and when it was saved; its menu (a right-click) loads it
// into a row, renames it or deletes it (its file and thumbnail, after a confirmation). A rename or
// delete that cannot be done is explained in a message box and changes nothing.
//
// The panel reaches the rows through Rows, which the main frame gives it; without Rows it lists,
// describes, renames and deletes, and its drags go wherever they are dropped.
//
// Threads: GUI thread only.

#include "loop/LoopFile.h"
#include "mapping/WindowIds.h"

#include <wx/datetime.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>

#include <map>
#include <memory>

namespace rondel {

class PanelLoops : public wxPanel {
  public:
    static constexpr wxWindowID panelId = windowid::LoopsPanel;
    static constexpr wxWindowID listId = windowid::LoopList;
    static constexpr int thumbnailSize = LoopFile::thumbnailSize;

    // Rows: the rows as the library reaches them.
    class Rows {
      public:
        virtual ~Rows() = default;
        // count: how many rows there are; the menu offers to load into each.
        virtual int count() const = 0;
        // takes: whether row (0..count-1) takes a loop now.
        virtual bool takes(int row) = 0;
        // load: loads the library loop name into row; the status line says what was done.
        virtual void load(int row, const wxString& name) = 0;
        // dragStarted, dragEnded: a drag of the loop name began, and is over (dropped or not).
        virtual void dragStarted(const wxString& name) = 0;
        virtual void dragEnded(const wxString& name) = 0;
        // tell: a line for the status line (a loop renamed or deleted).
        virtual void tell(const wxString& message) = 0;
    };

    // MenuId: the ids of the loop menu's entries: LoadIntoRow + n loads into row n (0..).
    enum MenuId : int { LoadIntoRow = 1, Rename = 100, Delete = 101 };

    // The default constructor makes the panel creatable by name; Create builds it.
    PanelLoops();
    explicit PanelLoops(wxWindow* parent);

    // Create: the panel, its list and the scan of the library folder. A missing folder leaves the
    // list empty.
    bool Create(wxWindow* parent);

    // addLoop: one entry named name at the front of the list, with the loop's thumbnail when that
    // loads. Does not look for duplicates.
    void addLoop(const wxString& name);

    // setRows: the rows the menu loads into and a drag is shown over; null for none. rows must
    // outlive the panel or be unset first.
    void setRows(Rows* rows) { m_rows = rows; }

    wxListCtrl* loopList() const { return m_loopList; }
    Rows* rows() const { return m_rows; }

    // describe: the tooltip of the loop name: its length in beats, its passes, when it was saved
    // and how it is loaded; or why its file cannot be read.
    wxString describe(const wxString& name);
    // createMenu: the menu of the entry at index: Load into Row (one entry per row, each enabled
    // while the row takes a loop), Rename..., Delete....
    std::unique_ptr<wxMenu> createMenu(long index);
    // runCommand: carries out the menu entry id for the entry at index (the dialogs of Rename and
    // Delete included).
    void runCommand(long index, int id);
    // dragLoop: drags the name of the entry at index until it is dropped, the rows told of its
    // start and end.
    void dragLoop(long index);

  private:
    // Described: a tooltip as read from the file at its modification time.
    struct Described {
        wxDateTime modified;
        wxString text;
    };

    void scanLibrary();
    // The drag: pressed on an entry, it starts once the pointer moved the toolkit's threshold.
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    bool startsDrag(const wxMouseEvent& event);
    void onRightUp(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    // atList: where a mouse event on the list's own window lies in the list.
    wxPoint atList(const wxMouseEvent& event) const;
    void renameLoop(const wxString& name);
    void deleteLoop(const wxString& name);
    // tell: the line for the status line, when there are rows.
    void tell(const wxString& message);

    wxImageList m_imageList;
    wxListCtrl* m_loopList = nullptr;
    Rows* m_rows = nullptr;
    std::map<wxString, Described> m_described;
    long m_hovered = -1; // the entry whose tooltip is shown
    long m_pressed = -1; // the entry the left button went down on, while it is held
    wxPoint m_pressedAt;

    wxDECLARE_DYNAMIC_CLASS(PanelLoops);
};

} // namespace rondel
