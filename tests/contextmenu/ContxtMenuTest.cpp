// The module loaded as the file manager loads it, asked for its items with file
// descriptions made here, and its items activated against small scripts that
// record the arguments they receive.
#include "app/CommandLine.h"
#include "tests/support/TestSupport.h"

#include <gmodule.h>
#include <nautilus-extension.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// A file as the file manager describes it; the module needs only its URI.
struct TestFileInfo {
    GObject parent;
    char* uri;
};

char* TestFileInfoUri(NautilusFileInfo* info) { return g_strdup(reinterpret_cast<TestFileInfo*>(info)->uri); }

// As the file manager says it: a folder, or a link to one, is a directory.
gboolean TestFileInfoIsDirectory(NautilusFileInfo* info)
{
    char* path = g_filename_from_uri(reinterpret_cast<TestFileInfo*>(info)->uri, nullptr, nullptr);
    const gboolean folder = path && g_file_test(path, G_FILE_TEST_IS_DIR);
    g_free(path);
    return folder;
}

void TestFileInfoFinalize(GObject* obj)
{
    g_free(reinterpret_cast<TestFileInfo*>(obj)->uri);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(obj)))->finalize(obj);
}

GType TestFileInfoType()
{
    static GType type = [] {
        GType t = g_type_register_static_simple(
            G_TYPE_OBJECT, "MenuvaneTestFileInfo", sizeof(GObjectClass),
            [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = TestFileInfoFinalize; },
            sizeof(TestFileInfo), nullptr, GTypeFlags(0));
        const GInterfaceInfo iface = {
            [](gpointer i, gpointer) {
                auto* iface = static_cast<NautilusFileInfoInterface*>(i);
                iface->get_uri = TestFileInfoUri;
                iface->is_directory = TestFileInfoIsDirectory;
            },
            nullptr, nullptr};
        g_type_add_interface_static(t, NAUTILUS_TYPE_FILE_INFO, &iface);
        return t;
    }();
    return type;
}

GObject* NewFileInfo(const std::string& pathOrUri)
{
    GObject* obj = G_OBJECT(g_object_new(TestFileInfoType(), nullptr));
    char* uri = pathOrUri[0] == '/' ? g_filename_to_uri(pathOrUri.c_str(), nullptr, nullptr) : g_strdup(pathOrUri.c_str());
    reinterpret_cast<TestFileInfo*>(obj)->uri = uri;
    return obj;
}

// The host's module object: opens the library, initialises it, never unloads it.
struct TestModule {
    GTypeModule parent;
};
std::string g_libraryPath;

gboolean TestModuleLoad(GTypeModule* module)
{
    GModule* lib = g_module_open(g_libraryPath.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    gpointer init = nullptr;
    if (!lib || !g_module_symbol(lib, "nautilus_module_initialize", &init))
        return FALSE;
    reinterpret_cast<void (*)(GTypeModule*)>(init)(module);
    return TRUE;
}

GType TestModuleType()
{
    static GType type = g_type_register_static_simple(
        G_TYPE_TYPE_MODULE, "MenuvaneTestModule", sizeof(GTypeModuleClass),
        [](gpointer klass, gpointer) {
            G_TYPE_MODULE_CLASS(klass)->load = TestModuleLoad;
            G_TYPE_MODULE_CLASS(klass)->unload = [](GTypeModule*) {};
        },
        sizeof(TestModule), nullptr, GTypeFlags(0));
    return type;
}

const char* const kRecorder =
    "#!/bin/sh\n"
    "out=\"$0.args\"\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

// A folder holding a copy of the module, its mark and two recording scripts in place of
// the converter and the convert dialog. Types register once per process, so one host
// serves every test.
class CMenuHost {
public:
    static CMenuHost& Get()
    {
        static CMenuHost host;
        return host;
    }

    std::string Folder() const { return m_dir.Path() + "/"; }

    // Asks the provider for the items of a selection.
    GList* Items(const std::vector<std::string>& selection)
    {
        GList* infos = nullptr;
        for (const std::string& s : selection)
            infos = g_list_append(infos, NewFileInfo(s));
        GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(m_provider), infos);
        g_list_free_full(infos, g_object_unref);
        return items;
    }

    // The arguments a recording script received, once it has run; empty when it never ran.
    std::vector<std::string> TakeArgs(const std::string& program, int waitMs = 10000)
    {
        std::string file = m_dir.File(program + ".args");
        for (int t = 0; t < waitMs && !std::filesystem::exists(file); t += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> args;
        if (!std::filesystem::exists(file))
            return args;
        std::string data = ReadFileBytes(file);
        std::filesystem::remove(file);
        for (size_t start = 0, end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(data.substr(start, end - start));
        return args;
    }

    std::vector<std::string> m_notices;

private:
    CMenuHost()
    {
        const std::string built = MENUVANE_MODULE;
        std::filesystem::copy_file(built, m_dir.File("libmenuvane.so"));
        std::filesystem::copy_file(std::filesystem::path(built).parent_path() / "menuvane.png", m_dir.File("menuvane.png"));
        for (const char* program : {"TunemillConverter", "menuvane-convert"}) {
            WriteFileBytes(m_dir.File(program), kRecorder);
            std::filesystem::permissions(m_dir.File(program), std::filesystem::perms::owner_all);
        }
        // Notices go to the log; keep them.
        g_log_set_default_handler(
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
                if (level & G_LOG_LEVEL_MESSAGE)
                    static_cast<CMenuHost*>(self)->m_notices.emplace_back(message);
                else
                    g_log_default_handler(domain, level, message, nullptr);
            },
            this);

        g_libraryPath = m_dir.File("libmenuvane.so");
        GTypeModule* module = G_TYPE_MODULE(g_object_new(TestModuleType(), nullptr));
        if (!g_type_module_use(module))
            return;
        GModule* lib = g_module_open(g_libraryPath.c_str(), G_MODULE_BIND_LAZY);
        gpointer list = nullptr;
        if (!lib || !g_module_symbol(lib, "nautilus_module_list_types", &list))
            return;
        const GType* types = nullptr;
        int count = 0;
        reinterpret_cast<void (*)(const GType**, int*)>(list)(&types, &count);
        m_types.assign(types, types + count);
        if (count == 1)
            m_provider = G_OBJECT(g_object_new(types[0], nullptr));
    }

    CTempDir m_dir;

public:
    std::vector<GType> m_types;
    GObject* m_provider = nullptr;
};

struct ITEM {
    std::string name, label, tip, icon;
    std::vector<std::string> submenu;  // labels
};

std::string TakeString(gchar* s)
{
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

std::vector<ITEM> Describe(GList* items)
{
    std::vector<ITEM> out;
    for (GList* l = items; l; l = l->next) {
        ITEM it;
        gchar *name, *label, *tip, *icon;
        NautilusMenu* menu = nullptr;
        g_object_get(l->data, "name", &name, "label", &label, "tip", &tip, "icon", &icon, "menu", &menu, nullptr);
        it.name = TakeString(name);
        it.label = TakeString(label);
        it.tip = TakeString(tip);
        it.icon = TakeString(icon);
        if (menu) {
            GList* sub = nautilus_menu_get_items(menu);
            for (const ITEM& s : Describe(sub))
                it.submenu.push_back(s.label);
            nautilus_menu_item_list_free(sub);
            g_object_unref(menu);
        }
        out.push_back(it);
    }
    return out;
}

// The item with a label, searched in the submenus too.
NautilusMenuItem* FindItem(GList* items, const std::string& label)
{
    for (GList* l = items; l; l = l->next) {
        gchar* text;
        NautilusMenu* menu = nullptr;
        g_object_get(l->data, "label", &text, "menu", &menu, nullptr);
        bool match = TakeString(text) == label;
        NautilusMenuItem* found = match ? NAUTILUS_MENU_ITEM(l->data) : nullptr;
        if (!found && menu) {
            GList* sub = nautilus_menu_get_items(menu);
            found = FindItem(sub, label);
            nautilus_menu_item_list_free(sub);  // the submenu still holds the item
        }
        if (menu)
            g_object_unref(menu);
        if (found)
            return found;
    }
    return nullptr;
}

const std::vector<std::string> kGroupItems = {"Album", "Artist", "Genre", "Track", "Year", "Cover Image"};
const char* const kConvert = "Convert by Tunemill Converter";
const char* const kEditTag = "Edit Tag by Tunemill Converter";

}  // namespace

TEST(ContxtMenu, ModuleLoadsAsTheFileManagerLoadsIt)
{
    CMenuHost& host = CMenuHost::Get();
    ASSERT_EQ(host.m_types.size(), 1u);
    EXPECT_STREQ(g_type_name(host.m_types[0]), "MenuvaneContxtMenu");
    EXPECT_TRUE(NAUTILUS_IS_MENU_PROVIDER(host.m_provider));
    GType own = g_type_from_name("MenuvaneIContxtMenu");
    ASSERT_NE(own, 0u);
    EXPECT_TRUE(g_type_is_a(host.m_types[0], own));
}

TEST(ContxtMenu, ItemsFollowTheSelection)
{
    CMenuHost& host = CMenuHost::Get();
    ASSERT_NE(host.m_provider, nullptr);
    const std::vector<std::string> all = {kConvert, kEditTag, "Group Edit Tag"};
    CTempDir dir;
    const std::string folder = dir.File("folder.wav");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directory_symlink(folder, dir.File("link.mp3"));
    struct {
        std::vector<std::string> selection;
        std::vector<std::string> labels;
    } cases[] = {
        {{"/m/a.MP3"}, all},                     // extensions compare without regard to case
        {{"/m/a.wav"}, {kConvert}},
        {{"/m/a.wav", "/m/b.mp3"}, all},
        {{"/m/b.m4a", "/m/c.flac"}, all},
        {{"/m/.mp3"}, all},                      // a hidden file's extension follows its last "."
        {{"/.wv"}, {}},                          // four characters are too short
        {{"/m/mp3"}, {}},                        // no "." compares the whole path
        {{"/m/a.rmvb", "/m/a.txt"}, {}},
        {{"sftp://host/m/a.mp3"}, {}},           // only local files
        {{"sftp://host/m/a.mp3", "/m/a.ogg", "/m/a.ape"}, all},
        {{folder}, {}},                          // a folder, whatever its name
        {{dir.File("link.mp3"), folder, "/m/a.wav"}, {kConvert}},
    };
    for (const auto& c : cases) {
        GList* items = host.Items(c.selection);
        std::vector<ITEM> got = Describe(items);
        nautilus_menu_item_list_free(items);
        std::vector<std::string> labels;
        for (const ITEM& it : got)
            labels.push_back(it.label);
        EXPECT_EQ(labels, c.labels) << c.selection[0];
        if (got.size() == 3) {
            EXPECT_EQ(got[1].tip, "Edit Tag By Tunemill MP3 WMA M4A Converter.");
            EXPECT_EQ(got[1].icon, "");
            EXPECT_EQ(got[2].tip, "");
            EXPECT_EQ(got[2].submenu, kGroupItems);
        }
        if (!got.empty()) {
            EXPECT_EQ(got[0].tip, "Convert by Tunemill MP3 WMA M4A Converter.");
            EXPECT_EQ(got[0].icon, host.Folder() + "menuvane.png");
        }
    }
}

// Each command reaches the converter as its verb and every convertible file; Convert
// goes through the convert dialog, which receives the files one by one.
TEST(ContxtMenu, ItemsStartTheConverterWithTheirArgument)
{
    CMenuHost& host = CMenuHost::Get();
    ASSERT_NE(host.m_provider, nullptr);
    CTempDir dir;
    const std::string folder = dir.File("folder.ogg");  // a folder never reaches a command
    std::filesystem::create_directories(folder);
    const std::vector<std::string> selection = {"/m/a.wav", folder, "/m/notes.txt", "/m/b.mp3"};
    const std::string files = "/m/a.wav|/m/b.mp3|";
    struct {
        const char* label;
        std::string argument;
    } cases[] = {
        {kEditTag, "edittag|" + files}, {"Album", "album|" + files}, {"Artist", "artist|" + files},
        {"Genre", "genre|" + files},    {"Track", "track|" + files}, {"Year", "year|" + files},
        {"Cover Image", "coverimage|" + files},
    };
    GList* items = host.Items(selection);
    for (const auto& c : cases) {
        NautilusMenuItem* item = FindItem(items, c.label);
        ASSERT_NE(item, nullptr) << c.label;
        nautilus_menu_item_activate(item);
        EXPECT_EQ(host.TakeArgs("TunemillConverter"), std::vector<std::string>{c.argument}) << c.label;
    }
    nautilus_menu_item_activate(FindItem(items, kConvert));
    EXPECT_EQ(host.TakeArgs("menuvane-convert"), (std::vector<std::string>{"/m/a.wav", "/m/b.mp3"}));
    EXPECT_TRUE(host.TakeArgs("TunemillConverter", 300).empty());
    nautilus_menu_item_list_free(items);
}

// A name holding "|" or a line break comes out of the converter's own parser as the one
// file it is; a file the parser would take for another is left out with a notice, and
// a selection too long for one argument starts nothing.
TEST(ContxtMenu, OddNamesReachTheConverterAsThemselvesOrNotAtAll)
{
    CMenuHost& host = CMenuHost::Get();
    ASSERT_NE(host.m_provider, nullptr);
    CTempDir dir;
    const std::string barred = dir.File("x|b.mp3");
    const std::string decoy = dir.File("x");
    const std::string broken = dir.File("line\nbreak.wav");
    const std::string plain = dir.File("a.mp3");
    const std::string tail = dir.File("t.wav");
    const std::string joined = plain + "|" + tail;  // a file the pair plain, tail would name
    std::filesystem::create_directories(std::filesystem::path(joined).parent_path());
    for (const std::string& f : {barred, decoy, broken, plain, tail, joined})
        WriteFileBytes(f, "1");

    GList* items = host.Items({barred, broken, plain, tail});
    host.m_notices.clear();
    nautilus_menu_item_activate(FindItem(items, kEditTag));
    std::vector<std::string> args = host.TakeArgs("TunemillConverter");
    ASSERT_EQ(args.size(), 1u);
    std::string text;
    EXPECT_EQ(ParseCommandLine(args[0], text), VERB_EDITTAG);
    EXPECT_EQ(SplitCommandFiles(text), (std::vector<std::string>{barred, broken, plain}));
    ASSERT_EQ(host.m_notices.size(), 1u);
    EXPECT_NE(host.m_notices[0].find(tail), std::string::npos);

    nautilus_menu_item_activate(FindItem(items, kConvert));
    EXPECT_EQ(host.TakeArgs("menuvane-convert"), (std::vector<std::string>{barred, broken, plain}));
    nautilus_menu_item_list_free(items);

    std::vector<std::string> many(2000, "/" + std::string(70, 'm') + ".mp3");
    items = host.Items(many);
    host.m_notices.clear();
    nautilus_menu_item_activate(FindItem(items, "Year"));
    nautilus_menu_item_activate(FindItem(items, kConvert));
    EXPECT_EQ(host.m_notices.size(), 2u);
    EXPECT_TRUE(host.TakeArgs("TunemillConverter", 300).empty());
    EXPECT_TRUE(host.TakeArgs("menuvane-convert", 0).empty());
    nautilus_menu_item_list_free(items);
}
