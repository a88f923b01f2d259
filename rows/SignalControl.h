#pragma once
// SignalControl: the display of one side of a row: a loop drawn column by column with an inverted
// cursor at the running position. Each update draws only the columns the cursor has passed since
// the previous one; a repaint clears the control and the picture grows back as the cursor moves.
//
// Threads: GUI thread only.

#include "loop/BeatPosition.h"
#include "loop/DataLoop.h"

#include <wx/control.h>

#include <cstdint>
#include <memory>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace rondel {

class SignalControl : public wxControl {
  public:
    SignalControl(wxWindow* parent, wxWindowID id);

    // drawCurve: a curve (values 0..1) with the cursor at position.position; lo and hi are the
    // output range the fill is scaled into.
    void drawCurve(const std::vector<float>& curve, const BeatPosition& position, float lo, float hi);
    // drawTake: the take being recorded: every newly reached column shows the take's latest value
    // (0 while it is empty), in red.
    void drawTake(const DataLoop<float>& take, const BeatPosition& position, float lo, float hi);

    // lastColumn: the column the cursor was last drawn at; -1 when nothing was drawn since the last
    // clear.
    int lastColumn() const { return m_lastColumn; }

  private:
    struct Palette;
    template <typename ValueOf>
    void update(const BeatPosition& position, float lo, float hi, const Palette& palette, ValueOf valueOf);
    template <typename ValueOf>
    void drawColumns(int first, int last, float lo, float hi, const Palette& palette, ValueOf valueOf);
    // show: copies columns first..last of the picture onto the window.
    void show(int first, int last);
    void onPaint(wxPaintEvent& event);

    // Picture: what the window shows, kept in the program's memory (an image surface of the
    // control's size, black when cleared): a column is drawn by setting its pixels, and a span of
    // columns goes to the window in one copy.
    class Picture {
      public:
        static constexpr std::uint32_t black = 0;
        static std::uint32_t pixel(const wxColour& colour);

        bool fits(const wxSize& size) const;
        void resize(const wxSize& size); // cleared
        void clear();
        int height() const { return m_height; }
        // paint: rows top..bottom of column x (held to the picture) in colour.
        void paint(int x, int top, int bottom, std::uint32_t colour);
        // invert: column x as its difference with white (the cursor).
        void invert(int x);
        void copyTo(cairo_t* cairo, int first, int last);

      private:
        struct SurfaceDeleter {
            void operator()(cairo_surface_t* surface) const;
        };
        std::uint32_t* row(int y) const;

        std::unique_ptr<cairo_surface_t, SurfaceDeleter> m_surface;
        std::uint8_t* m_data = nullptr;
        int m_width = 0;
        int m_height = 0;
        int m_stride = 0;
    };

    Picture m_picture;
    int m_lastColumn = -1;
    // The values of the columns being drawn; kept to avoid allocating on every update.
    std::vector<float> m_values;

    wxDECLARE_EVENT_TABLE();
};

} // namespace rondel
