// Ending the program while a dialog or a menu is open: a termination signal or the close box ends
// what is open (as cancelled, never answered "OK") and closes the frame through its close
// sequence, which saves the settings, within two seconds.

#include "tests/gui/FrameTestSupport.h"

#include "app/OpenModals.h"
#include "rows/ControlInstance.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/aboutdlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace rondel {
namespace {

using namespace std::chrono_literals;

enum class Ending { Signal, CloseBox };

struct OpenCase {
    const char* name;
    // open: opens something on the frame and returns once it has ended; its result (a dialog's
    // return code, or 0).
    std::function<int(RondelFrame&)> open;
};

// aboutBoxShown: the toolkit's native About box is a window of GTK's own.
bool aboutBoxShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_ABOUT_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            shown = true;
    g_list_free(windows);
    return shown;
}

// pressCloseBox: the window manager's close request, as the close box sends it, to the frame,
// from a connection of its own as a window manager's.
void pressCloseBox(wxWindow& frame)
{
    GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(frame.GetHandle()));
    ASSERT_TRUE(window && GDK_IS_X11_WINDOW(window));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, GDK_WINDOW_XID(window), False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

const OpenCase openCases[] = {
    {"MessageBox",
     [](RondelFrame& frame) {
         wxMessageDialog dialog(&frame, "Replace the loop?", "Rondel", wxOK | wxCANCEL);
         return dialog.ShowModal();
     }},
    {"TextPrompt",
     [](RondelFrame& frame) {
         wxTextEntryDialog dialog(&frame, "Enter a name", "Save Loop", "typed", wxOK | wxCANCEL);
         return dialog.ShowModal();
     }},
    {"RowSaveLoopPrompt",
     [](RondelFrame& frame) {
         frame.controlInstances().front()->onSaveLoop();
         return 0;
     }},
    {"AboutBox",
     [](RondelFrame& frame) {
         wxCommandEvent about(wxEVT_MENU, RondelFrame::IdAbout);
         frame.GetEventHandler()->ProcessEvent(about);
         return 0;
     }},
    {"PopupMenu",
     [](RondelFrame& frame) {
         wxMenu menu;
         menu.Append(wxID_ANY, "Save Loop...");
         frame.PopupMenu(&menu, 20, 20);
         return 0;
     }},
};

class TerminationTest : public test::FrameTest, public testing::WithParamInterface<std::tuple<OpenCase, Ending>> {};

TEST_P(TerminationTest, WhatIsOpenEndsCancelledAndTheFrameClosesThroughItsCloseSequence)
{
    const auto& [openCase, ending] = GetParam();
    std::filesystem::remove_all("loops");
    RondelFrame* frame = openFrame({"Pads"}, {"Synth"});
    ASSERT_TRUE(test::processEventsUntil([&] { return frame->IsShownOnScreen(); }));

    // While a dialog is open the test's own loop waits inside the dialog's loop, so the request is
    // made from a timer, which fires in whichever loop runs. Should the request fail to end what
    // is open, the timer ends it after five seconds so the test fails rather than hangs.
    OpenModals rescue;
    bool returned = false;
    int result = -1;
    std::optional<std::chrono::steady_clock::time_point> openSince;
    std::optional<std::chrono::steady_clock::time_point> requested;
    bool rescued = false;
    wxTimer trigger;
    const auto started = std::chrono::steady_clock::now();
    trigger.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const bool open = frame->modalOpen() || aboutBoxShown();
        if (open && !openSince)
            openSince = std::chrono::steady_clock::now();
        // The request comes a moment after the opening, as a person's would.
        if (!requested && open && std::chrono::steady_clock::now() - *openSince > 300ms) {
            EXPECT_FALSE(config().HasEntry("MIDI/Clock/IsInput")) << "nothing is saved before the close";
            requested = std::chrono::steady_clock::now();
            if (ending == Ending::Signal) {
                std::raise(SIGTERM);
                std::raise(SIGINT); // a second request while the first is handled changes nothing
            } else {
                pressCloseBox(*frame);
            }
        } else if (std::chrono::steady_clock::now() - started > 5s && !rescued) {
            rescued = true;
            rescue.endAll();
        }
    });
    trigger.Start(20);
    frame->CallAfter([&, frame] {
        result = openCase.open(*frame);
        returned = true;
    });
    const bool destroyed = test::processEventsUntil([this] { return !m_frame; }, 10s);
    trigger.Stop();
    ASSERT_TRUE(requested.has_value()) << openCase.name << " did not open";
    EXPECT_FALSE(rescued) << openCase.name << " was still open five seconds after the request";
    ASSERT_TRUE(destroyed) << openCase.name << " kept the frame open";
    const auto took = std::chrono::steady_clock::now() - *requested;

    EXPECT_LT(took, 2s);
    EXPECT_TRUE(returned) << "the dialog's own loop has returned";
    EXPECT_NE(result, wxID_OK) << "ended as cancelled, not answered OK";
    EXPECT_TRUE(config().HasEntry("MIDI/Clock/IsInput")) << "the close sequence saved the frame's settings";
    EXPECT_TRUE(config().HasEntry("GUI/CTRL/0/RecordCount")) << "the close sequence saved the rows";
    EXPECT_FALSE(std::filesystem::exists("loops")) << "a cancelled Save Loop prompt saves nothing";
    EXPECT_TRUE(test::processEventsUntil([] { return !aboutBoxShown(); })) << "no About box outlives the frame";
}

INSTANTIATE_TEST_SUITE_P(OpenThings, TerminationTest,
                         testing::Combine(testing::ValuesIn(openCases),
                                          testing::Values(Ending::Signal, Ending::CloseBox)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Ending::Signal ? "Signal" : "CloseBox");
                         });

} // namespace
} // namespace rondel
