#include "rows/RowStateView.h"

#include <wx/dcbuffer.h>
#include <wx/intl.h>
#include <wx/settings.h>

#include <algorithm>
#include <array>

namespace rondel {

namespace {

struct StateColours {
    RowActivity activity;
    wxColour band;
    wxColour text;
};

// One colour per activity; dark text on the light bands, white on the dark ones.
const std::array<StateColours, 9>& stateColours()
{
    static const std::array<StateColours, 9> colours{{
        {RowActivity::Empty, wxColour(0x60, 0x60, 0x60), *wxWHITE},
        {RowActivity::Armed, wxColour(0xF0, 0x90, 0x20), *wxBLACK},
        {RowActivity::Recording, wxColour(0xC8, 0x10, 0x10), *wxWHITE},
        {RowActivity::Ready, wxColour(0xF0, 0xE0, 0x30), *wxBLACK},
        {RowActivity::Playing, wxColour(0x10, 0x80, 0x20), *wxWHITE},
        {RowActivity::Muted, wxColour(0x90, 0x90, 0x90), *wxBLACK},
        {RowActivity::DropWaiting, wxColour(0x20, 0x50, 0xC0), *wxWHITE},
        {RowActivity::SwapWaiting, wxColour(0x20, 0x50, 0xC0), *wxWHITE},
        {RowActivity::ClearWaiting, wxColour(0x20, 0x50, 0xC0), *wxWHITE},
    }};
    return colours;
}

const StateColours& coloursOf(RowActivity activity)
{
    for (const StateColours& colours : stateColours()) {
        if (colours.activity == activity)
            return colours;
    }
    return stateColours().front();
}

} // namespace

RowStateView::RowStateView(wxWindow* parent, wxWindowID id)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE)
    , m_text(rowStateText(m_state))
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetFont(GetFont().Bold().Larger());
    SetToolTip(m_text);
    Bind(wxEVT_PAINT, &RowStateView::onPaint, this);
}

void RowStateView::show(const RowState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    m_text = rowStateText(state);
    // The tooltip holds the whole text where a narrow row cuts it.
    SetToolTip(m_text);
    Refresh(false);
}

RowStateView::DropHint RowStateView::dropHint() const
{
    if (m_state.activity == RowActivity::Recording)
        return DropHint::None;
    return m_over ? DropHint::Over : m_hint;
}

void RowStateView::setDropHint(DropHint hint)
{
    const DropHint shown = dropHint();
    m_hint = hint == DropHint::Takes ? DropHint::Takes : DropHint::None;
    if (dropHint() != shown)
        Refresh(false);
}

void RowStateView::setLoopOver(bool over)
{
    const DropHint shown = dropHint();
    m_over = over;
    if (dropHint() != shown)
        Refresh(false);
}

wxString RowStateView::shownText() const
{
    switch (dropHint()) {
    case DropHint::Takes:
        return _("Drop a loop here");
    case DropHint::Over:
        return _("Release: load the loop");
    case DropHint::None:
        break;
    }
    return m_text;
}

wxSize RowStateView::DoGetBestClientSize() const
{
    // The height of the font; the width of a short state (a longer one is cut at the right, its
    // tooltip and the status line still say it).
    const wxSize text = GetTextExtent(_("Recording 4 of 4"));
    return wxSize(text.x / 2, text.y + FromDIP(4));
}

void RowStateView::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    // The hints in colours no state has: cyan where a loop may be dropped, white where it is over.
    const StateColours& state = coloursOf(m_state.activity);
    const DropHint hint = dropHint();
    const wxColour band = hint == DropHint::Takes  ? wxColour(0x30, 0xC0, 0xE0)
                          : hint == DropHint::Over ? *wxWHITE
                                                   : state.band;
    const wxColour text = hint == DropHint::None ? state.text : *wxBLACK;
    const wxSize size = GetClientSize();
    dc.SetPen(hint == DropHint::Over ? wxPen(wxColour(0x30, 0xC0, 0xE0), FromDIP(3)) : *wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(band));
    dc.DrawRectangle(wxPoint(0, 0), size);
    dc.SetFont(GetFont());
    dc.SetTextForeground(text);
    const wxString words = shownText();
    const wxSize extent = dc.GetTextExtent(words);
    const int x = std::max((size.x - extent.x) / 2, FromDIP(2));
    dc.DrawText(words, x, (size.y - extent.y) / 2);
}

} // namespace rondel
