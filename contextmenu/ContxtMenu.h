// CContxtMenu: the file manager's context-menu handler. One object serves one menu:
// it takes the selected files, keeps those the converter handles, offers the convert,
// tag-edit and group-edit commands, and starts the converter for the chosen one.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <glib-object.h>

enum ContxtMenuCommand : unsigned {
    CMD_CONVERT = 0, CMD_EDITTAG = 1, CMD_ALBUM = 2, CMD_ARTIST = 3, CMD_GENRE = 4,
    CMD_TRACK = 5, CMD_YEAR = 6, CMD_COVERIMAGE = 7, CMD_COUNT = 8,
};

// The converter's MusicExtensions without rmvb, and the types whose tags it edits.
constexpr int CONVERTIBLE_COUNT = 27;
constexpr int TAG_EDITABLE_COUNT = 7;
extern const char TagEditableExtensions[TAG_EDITABLE_COUNT][5];

// The host's menu-provider interface, which the module's handler type implements.
GType MenuProviderType();
void InitMenuProvider(gpointer iface, gpointer data);

class CContxtMenu : public std::enable_shared_from_this<CContxtMenu> {
public:
    // The local paths of the selected NautilusFileInfo objects, in the given order; other
    // locations and folders are skipped. False when none is left.
    bool Initialize(GList* fileInfos);
    // The menu items (NautilusMenuItem, owned by the caller) for the convertible files;
    // count receives the number of commands offered: 0, 1 or 8.
    GList* QueryContextMenu(int& count);
    // Starts the command of an offset; false for an offset beyond the commands.
    bool InvokeCommand(unsigned offset);
    // The help text of an offset, nullptr for those without one.
    static const char* GetCommandString(unsigned offset);

    // True when the path's extension is convertible; tagEditable is set (never cleared)
    // when its tags can be edited.
    static bool IsSupportedFile(const std::string& path, bool& tagEditable);
    // Removes the files IsSupportedFile refuses; true when any is left.
    bool FilterSupportedFiles(bool& tagEditable);

    std::vector<std::string> m_files;

private:
    GObject* NewItem(unsigned offset);
};
