/*
 * Connects the context-menu handler to the file manager: it registers the handler's types when the
 * host loads the module and lists them when asked. The first initialization also finds the
 * library's real path and icon, which the menu code later reads from the two globals. WatchChild
 * and ShowNotice serve the menu code once a command has run.
 */
#include "contextmenu/MenuvaneModule.h"

#include "contextmenu/ContxtMenu.h"

// The host's header declares the entry points without C linkage, so this file, which
// defines them, does not include it: the menu-provider side lives in ContxtMenu.cpp.
#include <gio/gio.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <unistd.h>

// The host looks the entry points up by their plain names, so they need C linkage and must be
// visible outside the library.
#define MENUVANE_EXPORT extern "C" __attribute__((visibility("default")))

std::string g_strModulePath;
std::string g_strMenuIcon;

namespace {

// The handler class and its own interface (which has no methods); their type names
// stand for the identities under which the handler is known.
GType g_contxtMenuType = 0;
GType g_iContxtMenuType = 0;
// Static, because the host is handed a pointer to this array rather than a copy.
GType g_types[1];

void RegisterTypes(GTypeModule* module)
{
    const GTypeInfo ifaceInfo = {sizeof(GTypeInterface), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
    g_iContxtMenuType = g_type_module_register_type(module, G_TYPE_INTERFACE, "MenuvaneIContxtMenu", &ifaceInfo, GTypeFlags(0));

    // The handler adds no fields to GObject, so the sizes are those of the base; its state lives
    // in CContxtMenu.
    const GTypeInfo info = {sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr, sizeof(GObject), 0, nullptr, nullptr};
    g_contxtMenuType = g_type_module_register_type(module, G_TYPE_OBJECT, "MenuvaneContxtMenu", &info, GTypeFlags(0));

    const GInterfaceInfo provider = {InitMenuProvider, nullptr, nullptr};
    g_type_module_add_interface(module, g_contxtMenuType, MenuProviderType(), &provider);
    const GInterfaceInfo own = {nullptr, nullptr, nullptr};
    g_type_module_add_interface(module, g_contxtMenuType, g_iContxtMenuType, &own);
    g_types[0] = g_contxtMenuType;
}

void LoadModulePaths()
{
    Dl_info info;
    char real[PATH_MAX];
    // The address of a function in this library leads to the file it was loaded from, and realpath
    // follows a link to the folder where the converter lies. On failure both globals stay empty
    // and InvokeCommand starts nothing.
    if (!dladdr(reinterpret_cast<void*>(&RegisterTypes), &info) || !info.dli_fname || !realpath(info.dli_fname, real))
        return;
    g_strModulePath = real;
    std::string icon = g_strModulePath.substr(0, g_strModulePath.rfind('/') + 1) + "menuvane.png";
    if (access(icon.c_str(), R_OK) == 0)
        g_strMenuIcon = icon;
}

void ReapChild(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

}  // namespace

void WatchChild(pid_t pid) { g_child_watch_add(pid, ReapChild, nullptr); }

void ShowNotice(const std::string& text)
{
    // The text goes through "%s" because file names in it may contain percent signs.
    g_message("menuvane: %s", text.c_str());
    GApplication* app = g_application_get_default();
    if (!app)
        return;
    GNotification* n = g_notification_new("Tunemill Converter");
    g_notification_set_body(n, text.c_str());
    // The fixed id makes a new notice replace the previous one instead of piling up.
    g_application_send_notification(app, "menuvane-notice", n);
    g_object_unref(n);
}

MENUVANE_EXPORT void nautilus_module_initialize(GTypeModule* module)
{
    if (g_strModulePath.empty())
        LoadModulePaths();
    // Runs at every initialization, unlike the path lookup, because a GTypeModule must register
    // its types again each time it is loaded.
    RegisterTypes(module);
}

MENUVANE_EXPORT void nautilus_module_shutdown(void) {}

MENUVANE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types)
{
    *types = g_types;
    *num_types = G_N_ELEMENTS(g_types);
}
