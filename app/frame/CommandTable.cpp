/*
 * Keeps the program's commands, menus, keys and toolbar as static tables and answers lookups on
 * them. The command id ties them together: FindCommand turns a menu item's id into its row,
 * IsRuleMet tests the row's rule against a COMMAND_STATE, and nCarriedOutAs names the command to
 * run. Toolbar rows bring their own rule and command instead. Each table is built on the first
 * call of its function and handed out by const reference, so references and pointers into it stay
 * valid while the program runs.
 */
#include "app/frame/CommandTable.h"

#include "app/Resource.h"

// Depends on its two arguments alone and reads no window, so the answer is only as fresh as the
// counts and flags the caller has put into the state.
bool IsRuleMet(EnableRule rule, const COMMAND_STATE& s)
{
    // There is no default label, so a compiler with switch warnings on can point out a new rule
    // that has no case here.
    switch (rule) {
    case EnableRule::Always: return true;
    case EnableRule::HasItems: return s.nItems > 0;
    case EnableRule::HasSelection: return s.nSelected > 0;
    // The selection plays no part: 5 items with none selected meet the rule, and the same list
    // during a playback does not.
    case EnableRule::ItemsNotPlaying: return s.nItems > 0 && !s.bPlaying;
    case EnableRule::JoinNotPlaying:
        // Joining needs at least two files. With 3 items, selecting 2 meets the rule, selecting 1
        // does not, and selecting none does, because then the whole list counts.
        return !s.bPlaying && (s.nSelected > 1 || (s.nSelected == 0 && s.nItems > 1));
    case EnableRule::SelectionTagNotPlaying: return s.nSelected > 0 && s.bTagItem && !s.bPlaying;
    // Differs from the rule above only in testing nItems instead of nSelected. A filled list is
    // not enough: 4 items with bTagItem false leave the command disabled.
    case EnableRule::ItemsTagNotPlaying: return s.nItems > 0 && s.bTagItem && !s.bPlaying;
    // The counts are ignored, so the playback commands stay enabled even if the list is emptied
    // while a playback runs.
    case EnableRule::Playing: return s.bPlaying;
    }
    // Reached only by a value outside the enumeration, which leaves the command disabled.
    return false;
}

const std::vector<COMMAND_INFO>& CommandTable()
{
    using R = EnableRule;
    // Columns are the id, its enabling rule and the id whose handler runs. ID_POP_PLAY names
    // ID_PLAY in the third column, so both menus end in one handler. Rules are not inherited along
    // that link: changing the rule of ID_PLAY leaves the rows of ID_POP_PLAY and of the toolbar
    // button as they were. Row order matters only if an id occurs twice, when the first row wins.
    static const std::vector<COMMAND_INFO> table = {
        {ID_ADD_FILE, R::Always, ID_ADD_FILE},
        {ID_SEARCH_DIR, R::Always, ID_SEARCH_DIR},
        {ID_RIP_CD, R::Always, ID_RIP_CD},
        {ID_REMOVE, R::HasItems, ID_REMOVE},
        {ID_CLEAR_LIST, R::HasItems, ID_CLEAR_LIST},
        {ID_SELECT_ALL, R::HasItems, ID_SELECT_ALL},
        {ID_INVERT_SELECT, R::HasItems, ID_INVERT_SELECT},
        {ID_MOVE_UP, R::HasSelection, ID_MOVE_UP},
        {ID_MOVE_DOWN, R::HasSelection, ID_MOVE_DOWN},
        {ID_APP_EXIT, R::Always, ID_APP_EXIT},
        {ID_CONVERT, R::ItemsNotPlaying, ID_CONVERT},
        {ID_CONVERT_ONE_FILE, R::JoinNotPlaying, ID_CONVERT_ONE_FILE},
        {ID_BURN_CD, R::ItemsNotPlaying, ID_BURN_CD},
        {ID_SET_START_POS, R::HasSelection, ID_SET_START_POS},
        {ID_SET_LENGTH, R::HasSelection, ID_SET_LENGTH},
        {ID_PLAY, R::ItemsNotPlaying, ID_PLAY},
        {ID_PLAY_STOP, R::Playing, ID_PLAY_STOP},
        {ID_PLAY_PREV, R::Playing, ID_PLAY_PREV},
        {ID_PLAY_NEXT, R::Playing, ID_PLAY_NEXT},
        {ID_EDIT_TAG, R::SelectionTagNotPlaying, ID_EDIT_TAG},
        {ID_RENAME_TAG, R::ItemsNotPlaying, ID_RENAME_TAG},
        {ID_GROUP_ALBUM, R::ItemsTagNotPlaying, ID_GROUP_ALBUM},
        {ID_GROUP_ARTIST, R::ItemsTagNotPlaying, ID_GROUP_ARTIST},
        {ID_GROUP_GENRE, R::ItemsTagNotPlaying, ID_GROUP_GENRE},
        {ID_GROUP_TRACK, R::ItemsTagNotPlaying, ID_GROUP_TRACK},
        {ID_GROUP_YEAR, R::ItemsTagNotPlaying, ID_GROUP_YEAR},
        {ID_COVER_IMAGE, R::ItemsTagNotPlaying, ID_COVER_IMAGE},
        {ID_ACTIVE_HIGH, R::Always, ID_ACTIVE_HIGH},
        {ID_ACTIVE_NORMAL, R::Always, ID_ACTIVE_NORMAL},
        {ID_ACTIVE_LOW, R::Always, ID_ACTIVE_LOW},
        {ID_INACTIVE_HIGH, R::Always, ID_INACTIVE_HIGH},
        {ID_INACTIVE_NORMAL, R::Always, ID_INACTIVE_NORMAL},
        {ID_INACTIVE_LOW, R::Always, ID_INACTIVE_LOW},
        {ID_BLANK_CD, R::Always, ID_BLANK_CD},
        {ID_PREFERENCE, R::Always, ID_PREFERENCE},
        {ID_MP3_ENCODING, R::Always, ID_MP3_ENCODING},
        {ID_OGG_ENCODING, R::Always, ID_OGG_ENCODING},
        {ID_APE_ENCODING, R::Always, ID_APE_ENCODING},
        {ID_NAME_RULES, R::Always, ID_NAME_RULES},
        {ID_LANGUAGE_ADD, R::Always, ID_LANGUAGE_ADD},
        {ID_ONLINE_HELP, R::Always, ID_ONLINE_HELP},
        {ID_HOMEPAGE, R::Always, ID_HOMEPAGE},
        {ID_APP_ABOUT, R::Always, ID_APP_ABOUT},
        // The context menu carries out the menu bar's commands under rules of its own.
        {ID_POP_EDIT_TAG, R::SelectionTagNotPlaying, ID_EDIT_TAG},
        {ID_POP_CONVERT, R::ItemsNotPlaying, ID_CONVERT},
        {ID_POP_ONE_FILE, R::JoinNotPlaying, ID_CONVERT_ONE_FILE},
        {ID_POP_BURN_CD, R::ItemsNotPlaying, ID_BURN_CD},
        {ID_POP_START_POS, R::HasSelection, ID_SET_START_POS},
        {ID_POP_LENGTH, R::HasSelection, ID_SET_LENGTH},
        {ID_POP_PLAY, R::ItemsNotPlaying, ID_PLAY},
        {ID_POP_STOP, R::Playing, ID_PLAY_STOP},
        {ID_POP_PREV, R::Playing, ID_PLAY_PREV},
        {ID_POP_NEXT, R::Playing, ID_PLAY_NEXT},
        {ID_POP_REMOVE, R::HasItems, ID_REMOVE},
        {ID_POP_INVERT, R::HasItems, ID_INVERT_SELECT},
        {ID_POP_RENAME, R::ItemsNotPlaying, ID_RENAME_TAG},
        {ID_POP_ALBUM, R::ItemsTagNotPlaying, ID_GROUP_ALBUM},
        {ID_POP_ARTIST, R::ItemsTagNotPlaying, ID_GROUP_ARTIST},
        {ID_POP_GENRE, R::ItemsTagNotPlaying, ID_GROUP_GENRE},
        {ID_POP_TRACK, R::ItemsTagNotPlaying, ID_GROUP_TRACK},
        {ID_POP_YEAR, R::ItemsTagNotPlaying, ID_GROUP_YEAR},
        {ID_POP_COVER, R::Always, ID_COVER_IMAGE},
    };
    return table;
}

// Searches the table from the top. The result is null for an id without a row, such as a language
// item's, so callers have to test it before use.
const COMMAND_INFO* FindCommand(UINT id)
{
    // The loop variable must be a reference: the address returned then points into the static
    // table, while that of a copy would dangle after the return.
    for (const COMMAND_INFO& c : CommandTable())
        if (c.nId == id)
            return &c;
    return nullptr;
}

namespace {
// The text may hold an ampersand before the mnemonic letter and, after a tab, the name of the
// shortcut key.
MENU_ITEM Item(const char* text, UINT id) { return MENU_ITEM{text, id, {}}; }
// Relies on the defaults of MENU_ITEM: id 0, no text and no children are exactly what IsSeparator
// tests for.
MENU_ITEM Separator() { return MENU_ITEM{}; }
// The id stays 0, so a popup is recognised by its children alone. With an empty list IsPopup would
// be false, and IsSeparator too because of the text; hence every popup needs at least one child.
MENU_ITEM Popup(const char* text, std::vector<MENU_ITEM> children) { return MENU_ITEM{text, 0, std::move(children)}; }
}  // namespace

const std::vector<MENU_ITEM>& MainMenuTemplate()
{
    // The nesting of the calls is the nesting of the menu. Texts need not be unique: both priority
    // popups hold "&High Priority", and only ID_ACTIVE_HIGH and ID_INACTIVE_HIGH tell the two
    // items apart. An item added here also needs a row in CommandTable, or FindCommand returns
    // null for it.
    static const std::vector<MENU_ITEM> menu = {
        Popup("&File", {
            Item("Add &File\tF2", ID_ADD_FILE),
            Item("Search &Dir\tF3", ID_SEARCH_DIR),
            Item("&Rip CD", ID_RIP_CD),
            Item("Remove From &List\tDel", ID_REMOVE),
            Item("&Clear List", ID_CLEAR_LIST),
            Item("&Select All\tCtrl+A", ID_SELECT_ALL),
            Item("&Invert Select", ID_INVERT_SELECT),
            Separator(),
            Item("&Move Up", ID_MOVE_UP),
            Item("Move &Down", ID_MOVE_DOWN),
            Separator(),
            Item("E&xit", ID_APP_EXIT),
        }),
        Popup("&Convert", {
            Item("&Convert\tF5", ID_CONVERT),
            Item("Convert To &One File", ID_CONVERT_ONE_FILE),
            Item("&Burn CD", ID_BURN_CD),
            Separator(),
            Item("Set Conversion &Start Pos", ID_SET_START_POS),
            Item("Set Conversion &Length", ID_SET_LENGTH),
        }),
        Popup("&Playback", {
            Item("P&lay", ID_PLAY),
            Item("&Stop", ID_PLAY_STOP),
            Item("P&rev", ID_PLAY_PREV),
            Item("&Next", ID_PLAY_NEXT),
        }),
        Popup("&Tools", {
            Item("&Edit Tag", ID_EDIT_TAG),
            Item("&Rename using Tag", ID_RENAME_TAG),
            Separator(),
            Popup("&Group Edit Tag", {
                Item("&Album", ID_GROUP_ALBUM),
                Item("A&rtist", ID_GROUP_ARTIST),
                Item("&Genre", ID_GROUP_GENRE),
                Item("&Track", ID_GROUP_TRACK),
                Item("&Year", ID_GROUP_YEAR),
                Item("Cover &Image", ID_COVER_IMAGE),
            }),
            Separator(),
            Popup("&Task Priority", {
                Popup("When &Activated", {
                    Item("&High Priority", ID_ACTIVE_HIGH),
                    Item("&Normal Priority", ID_ACTIVE_NORMAL),
                    Item("&Low Priority", ID_ACTIVE_LOW),
                }),
                Popup("When &Not Activated", {
                    Item("&High Priority", ID_INACTIVE_HIGH),
                    Item("&Normal Priority", ID_INACTIVE_NORMAL),
                    Item("&Low Priority", ID_INACTIVE_LOW),
                }),
            }),
            Separator(),
            Item("Blank CD-RW Disc", ID_BLANK_CD),
        }),
        Popup("&Configuration", {
            Item("&Preference ...", ID_PREFERENCE),
            Separator(),
            Item("&MP3 Encoding ...", ID_MP3_ENCODING),
            Item("&OGG Encoding ...", ID_OGG_ENCODING),
            Item("&APE Encoding ...", ID_APE_ENCODING),
            Item("&Name Rules ...", ID_NAME_RULES),
            Separator(),
            // Filled with the languages at run time.
            Popup(LANGUAGE_MENU_TEXT, {Item(ADD_LANGUAGE_TEXT, ID_LANGUAGE_ADD)}),
        }),
        Popup("&Help", {
            Item("Online Help", ID_ONLINE_HELP),
            Item("&Varnholt Homepage", ID_HOMEPAGE),
            Item("&About ...", ID_APP_ABOUT),
        }),
    };
    return menu;
}

// The items have ID_POP_ ids instead of the menu bar's, which lets CommandTable give them separate
// rules while nCarriedOutAs still leads to the shared command.
const std::vector<MENU_ITEM>& ListMenuTemplate()
{
    static const std::vector<MENU_ITEM> menu = {
        Item("&Edit Tag", ID_POP_EDIT_TAG),
        Separator(),
        Item("&Convert", ID_POP_CONVERT),
        Item("C&overt To One File", ID_POP_ONE_FILE),
        Item("&Burn CD", ID_POP_BURN_CD),
        Item("Set Conversion &Start Pos", ID_POP_START_POS),
        Item("Set Conversion &Length", ID_POP_LENGTH),
        Separator(),
        Item("P&lay", ID_POP_PLAY),
        Item("&Stop", ID_POP_STOP),
        Item("P&rev", ID_POP_PREV),
        Item("&Next", ID_POP_NEXT),
        Separator(),
        Item("Re&move from list", ID_POP_REMOVE),
        Item("&Invert Selection", ID_POP_INVERT),
        Separator(),
        Item("&Rename using Tag Infomation", ID_POP_RENAME),
        Separator(),
        Item("Group Edit &Album", ID_POP_ALBUM),
        Item("Group Edit Ar&tist", ID_POP_ARTIST),
        Item("Group Edit &Genre", ID_POP_GENRE),
        Item("Group Edit Tra&ck", ID_POP_TRACK),
        Item("Group Edit &Year", ID_POP_YEAR),
        Item("Group Edit Cover &Image", ID_POP_COVER),
    };
    return menu;
}

const std::vector<ACCEL_ENTRY>& AcceleratorTable()
{
    // These keys are also written after the tab in the main menu's texts, for example "F5" in
    // "&Convert\tF5". The two places are not linked, so a changed key has to be changed in both.
    static const std::vector<ACCEL_ENTRY> table = {
        {"F2", ID_ADD_FILE}, {"F3", ID_SEARCH_DIR}, {"F5", ID_CONVERT}, {"Del", ID_REMOVE}, {"Ctrl+A", ID_SELECT_ALL},
    };
    return table;
}

// Button ids must run from 1 without gaps: the main frame stores each tip at nButtonId - 1, and it
// loads the pictures in row order.
const std::vector<TOOLBAR_BUTTON>& ToolbarTable()
{
    using R = EnableRule;
    // The rule is repeated from CommandTable rather than looked up there. Button 6 has
    // ItemsNotPlaying just as ID_CONVERT has, and the two must be kept equal by hand.
    static const std::vector<TOOLBAR_BUTTON> table = {
        {1, ID_ADD_FILE, "&Add File", R::Always, ":/toolbar/addfile.png"},
        {2, ID_SEARCH_DIR, "&Search Dir", R::Always, ":/toolbar/searchdir.png"},
        {3, ID_REMOVE, "&Remove From List", R::HasItems, ":/toolbar/remove.png"},
        {4, ID_MOVE_UP, "Move &up", R::HasSelection, ":/toolbar/moveup.png"},
        {5, ID_MOVE_DOWN, "&Move Down", R::HasSelection, ":/toolbar/movedown.png"},
        {6, ID_CONVERT, "&Begin Convert", R::ItemsNotPlaying, ":/toolbar/convert.png"},
        {7, ID_BURN_CD, "Burn &CD", R::ItemsNotPlaying, ":/toolbar/burncd.png"},
        {8, ID_PLAY_PREV, "P&revious", R::Playing, ":/toolbar/prev.png"},
        {9, ID_PLAY, "P&lay Song", R::ItemsNotPlaying, ":/toolbar/play.png"},
        {10, ID_PLAY_STOP, "&Stop Song", R::Playing, ":/toolbar/stop.png"},
        {11, ID_PLAY_NEXT, "&Next", R::Playing, ":/toolbar/next.png"},
    };
    return table;
}

// The index is the row's position in ToolbarTable, which is nButtonId - 1: ID_CONVERT is button 6
// and gives 5. Moving or inserting a row among the first seven therefore means renumbering the
// cases. Only menu-bar ids are listed; an ID_POP_ id can be mapped through nCarriedOutAs first, as
// ID_POP_REMOVE to ID_REMOVE and so to 2.
int MenuImageOfCommand(UINT id)
{
    switch (id) {
    case ID_ADD_FILE: return 0;
    case ID_SEARCH_DIR: return 1;
    case ID_REMOVE: return 2;
    case ID_MOVE_UP: return 3;
    case ID_MOVE_DOWN: return 4;
    case ID_CONVERT: return 5;
    case ID_BURN_CD: return 6;
    // A toolbar picture does not by itself give a menu picture: the playback commands, buttons 8
    // to 11, end here as well.
    default: return -1;
    }
}
