/*
 * Turns the file manager's selection into menu items and an activated item into a started
 * converter or convert dialog. GetFileItems makes one handler per menu, Initialize fills its
 * m_files with local paths, and QueryContextMenu drops the unsupported ones before it builds the
 * items. Each item holds a shared reference to the handler, so the filtered list lives until the
 * host frees the items. Activation passes the item's offset, which is also its row in kCommands,
 * to InvokeCommand. The calls must come in that order, since each works on the m_files the one
 * before it left.
 */
#include "contextmenu/ContxtMenu.h"

#include "app/CommandLine.h"
#include "audio/MusicStruct.h"
#include "contextmenu/ConverterStart.h"
#include "contextmenu/MenuvaneModule.h"

#include <nautilus-extension.h>

#include <strings.h>

const char TagEditableExtensions[TAG_EDITABLE_COUNT][5] = {"mp3", "wma", "ogg", "m2a", "mp2", "m4a", "mp4"};

namespace {

struct COMMAND {
    const char* szName;  // the item's name, unique among every extension's items
    const char* szText;
    const char* szHelp;
    int nVerb;
};

// The rows are indexed by the CMD_ offsets, so their order must follow that enum; a swapped row
// would start the wrong command.
const COMMAND kCommands[CMD_COUNT] = {
    {"menuvane::Convert", "Convert by Tunemill Converter", "Convert by Tunemill MP3 WMA M4A Converter.", VERB_CONVERT},
    {"menuvane::EditTag", "Edit Tag by Tunemill Converter", "Edit Tag By Tunemill MP3 WMA M4A Converter.", VERB_EDITTAG},
    {"menuvane::Album", "Album", nullptr, VERB_ALBUM},
    {"menuvane::Artist", "Artist", nullptr, VERB_ARTIST},
    {"menuvane::Genre", "Genre", nullptr, VERB_GENRE},
    {"menuvane::Track", "Track", nullptr, VERB_TRACK},
    {"menuvane::Year", "Year", nullptr, VERB_YEAR},
    {"menuvane::CoverImage", "Cover Image", nullptr, VERB_COVERIMAGE},
};

const char* const kGroupEditName = "menuvane::GroupEditTag";
const char* const kGroupEditText = "Group Edit Tag";

// Compares the whole extension without regard to case, so "MP3" matches "mp3". A row holds at most
// four characters and its terminator.
bool InTable(const std::string& ext, const char (*table)[5], int rows)
{
    for (int i = 0; i < rows; ++i)
        if (strcasecmp(table[i], ext.c_str()) == 0)
            return true;
    return false;
}

// The object the items keep alive, and which command each item stands for.
struct ITEM_DATA {
    std::shared_ptr<CContxtMenu> menu;
    unsigned offset;
};

void OnActivate(NautilusMenuItem*, gpointer data)
{
    auto* item = static_cast<ITEM_DATA*>(data);
    item->menu->InvokeCommand(item->offset);
}

// GObject calls this when the signal's closure goes away; the last item to go also destroys the
// handler.
void FreeItemData(gpointer data, GClosure*) { delete static_cast<ITEM_DATA*>(data); }

// The host keeps one provider; each menu gets a handler object of its own.
GList* GetFileItems(NautilusMenuProvider*, GList* files)
{
    // The handler must be owned by a shared_ptr, because NewItem calls shared_from_this.
    auto menu = std::make_shared<CContxtMenu>();
    if (!menu->Initialize(files))
        return nullptr;
    int count = 0;
    return menu->QueryContextMenu(count);
}

}  // namespace

GType MenuProviderType() { return NAUTILUS_TYPE_MENU_PROVIDER; }

void InitMenuProvider(gpointer iface, gpointer)
{
    static_cast<NautilusMenuProviderInterface*>(iface)->get_file_items = GetFileItems;
}

bool CContxtMenu::Initialize(GList* fileInfos)
{
    m_files.clear();
    for (GList* l = fileInfos; l; l = l->next) {
        if (!NAUTILUS_IS_FILE_INFO(l->data))
            continue;
        // A folder is never converted, whatever its name ends with.
        if (nautilus_file_info_is_directory(NAUTILUS_FILE_INFO(l->data)))
            continue;
        char* uri = nautilus_file_info_get_uri(NAUTILUS_FILE_INFO(l->data));
        // Only file: URIs have a path of this system; others are skipped like empty names.
        char* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
        if (path && *path)
            m_files.emplace_back(path);
        // g_free accepts null, so a skipped URI needs no branch of its own.
        g_free(path);
        g_free(uri);
    }
    return !m_files.empty();
}

bool CContxtMenu::IsSupportedFile(const std::string& path, bool& tagEditable)
{
    // The length is that of the whole path: "a.mp3" has 5 characters and goes on, ".mp3" has 4 and
    // is refused.
    if (path.size() <= 4)
        return false;
    size_t dot = path.rfind('.');
    // Without a dot the whole path stands as the extension. It has at least five characters here,
    // so it cannot equal a table row.
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    if (InTable(ext, TagEditableExtensions, TAG_EDITABLE_COUNT))
        tagEditable = true;
    // Only the first CONVERTIBLE_COUNT rows are compared, so the order of MusicExtensions decides
    // which types the menu accepts.
    return InTable(ext, MusicExtensions, CONVERTIBLE_COUNT);
}

bool CContxtMenu::FilterSupportedFiles(bool& tagEditable)
{
    // After an erase the next file slides into place i, so the index moves on only when a file is
    // kept.
    for (size_t i = 0; i < m_files.size();) {
        if (IsSupportedFile(m_files[i], tagEditable))
            ++i;
        else
            m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return !m_files.empty();
}

GObject* CContxtMenu::NewItem(unsigned offset)
{
    const COMMAND& c = kCommands[offset];
    // The conditional yields a temporary string; binding it to a reference keeps it alive to the
    // end of the method, so c_str() below stays valid.
    const std::string& icon = offset == CMD_CONVERT ? g_strMenuIcon : std::string();
    NautilusMenuItem* item = nautilus_menu_item_new(c.szName, c.szText, GetCommandString(offset), icon.empty() ? nullptr : icon.c_str());
    g_signal_connect_data(item, "activate", G_CALLBACK(OnActivate), new ITEM_DATA{shared_from_this(), offset},
                          FreeItemData, GConnectFlags(0));
    return G_OBJECT(item);
}

GList* CContxtMenu::QueryContextMenu(int& count)
{
    count = 0;
    bool tagEditable = false;
    if (!FilterSupportedFiles(tagEditable))
        return nullptr;
    GList* items = g_list_append(nullptr, NewItem(CMD_CONVERT));
    count = 1;
    // One tag-editable file is enough to offer the tag commands, and these then receive all the
    // files that were kept, not just the editable ones.
    if (!tagEditable)
        return items;

    items = g_list_append(items, NewItem(CMD_EDITTAG));
    // The group item gets no activate handler, as it serves only to open the submenu.
    NautilusMenuItem* group = nautilus_menu_item_new(kGroupEditName, kGroupEditText, nullptr, nullptr);
    NautilusMenu* submenu = nautilus_menu_new();
    for (unsigned offset = CMD_ALBUM; offset <= CMD_COVERIMAGE; ++offset) {
        GObject* item = NewItem(offset);
        nautilus_menu_append_item(submenu, NAUTILUS_MENU_ITEM(item));
        // The submenu holds its own reference to the item, so the one from NewItem is dropped
        // here.
        g_object_unref(item);
    }
    nautilus_menu_item_set_submenu(group, submenu);
    g_object_unref(submenu);
    items = g_list_append(items, group);
    // Counts commands, not list entries: convert, edit tag and the six in the submenu make 8,
    // while the list has three items.
    count = CMD_COUNT;
    return items;
}

const char* CContxtMenu::GetCommandString(unsigned offset)
{
    return offset < CMD_COUNT ? kCommands[offset].szHelp : nullptr;
}

bool CContxtMenu::InvokeCommand(unsigned offset)
{
    if (offset >= CMD_COUNT)
        return false;
    // Without a folder of its own the module cannot find the converter.
    size_t slash = g_strModulePath.rfind('/');
    if (slash == std::string::npos)
        return true;
    // The trailing slash is kept because the start functions append the program name directly:
    // "/opt/t/m.so" gives "/opt/t/".
    std::string folder = g_strModulePath.substr(0, slash + 1);

    CONVERTER_START started;
    // The convert dialog asks for the target first and then starts the converter.
    if (offset == CMD_CONVERT)
        StartConvertDialog(folder, m_files, started);
    else
        StartConverter(folder, kCommands[offset].nVerb, m_files, started);
    if (started.pid > 0)
        WatchChild(started.pid);
    // Checked apart from the pid: a program may have started while some files were left out, and
    // the user is told of those too.
    if (!started.strNotice.empty())
        ShowNotice(started.strNotice);
    return true;
}
