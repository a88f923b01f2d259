#include "app/OpenModals.h"

#include <wx/dialog.h>

#include <gtk/gtk.h>

#include <algorithm>

namespace rondel {

namespace {

// openMenu: the menu that holds the pointer grab (a popup menu or a menu of the menu bar), if any.
GtkMenuShell* openMenu()
{
    GtkWidget* grab = gtk_grab_get_current();
    return grab && GTK_IS_MENU_SHELL(grab) ? GTK_MENU_SHELL(grab) : nullptr;
}

// forEachShownNativeDialog: every shown dialog of GTK's own: the toolkit's native message boxes
// (which run GTK's dialog loop rather than a modal loop of the toolkit) and its About box.
template <class Visit> void forEachShownNativeDialog(Visit visit)
{
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            visit(GTK_DIALOG(item->data));
    }
    g_list_free(windows);
}

} // namespace

OpenModals::OpenModals()
{
    Register();
}

bool OpenModals::anyOpen() const
{
    bool nativeDialog = false;
    forEachShownNativeDialog([&](GtkDialog*) { nativeDialog = true; });
    return !m_dialogs.empty() || nativeDialog || openMenu() != nullptr;
}

bool OpenModals::endAll()
{
    const bool any = anyOpen();
    for (auto it = m_dialogs.rbegin(); it != m_dialogs.rend(); ++it) {
        if ((*it)->IsModal())
            (*it)->EndModal(wxID_CANCEL);
    }
    // GTK's own dialogs end through a response, as their close box would end them.
    forEachShownNativeDialog([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    // A submenu holds the grab while it is open; cancelling it leaves its parent menu open, so the
    // walk goes on until no menu holds the grab (bounded: menus nest only a few levels deep).
    for (int depth = 0; depth < 16; ++depth) {
        GtkMenuShell* menu = openMenu();
        if (!menu)
            break;
        gtk_menu_shell_cancel(menu);
    }
    return any;
}

int OpenModals::Enter(wxDialog* dialog)
{
    m_dialogs.push_back(dialog);
    return wxID_NONE;
}

void OpenModals::Exit(wxDialog* dialog)
{
    const auto it = std::find(m_dialogs.rbegin(), m_dialogs.rend(), dialog);
    if (it != m_dialogs.rend())
        m_dialogs.erase(std::next(it).base());
}

} // namespace rondel
