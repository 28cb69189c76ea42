// The converter's commands as data: the menu bar and the list's context menu with their
// English texts, the accelerator keys, the toolbar buttons and the rule that enables
// every command.
#pragma once
#include "platform/core/Types.h"

#include <string>
#include <vector>

// What the enabling rules look at.
struct COMMAND_STATE {
    int nItems = 0;         // items in the list
    int nSelected = 0;      // selected items
    bool bPlaying = false;  // a playback runs
    bool bTagItem = false;  // a selected item carries tags
};

enum class EnableRule {
    Always,
    HasItems,              // items > 0
    HasSelection,          // selected > 0
    ItemsNotPlaying,       // items > 0, not playing
    JoinNotPlaying,        // not playing; selected > 1, or none selected and items > 1
    SelectionTagNotPlaying,  // selected > 0, tag item, not playing
    ItemsTagNotPlaying,    // items > 0, tag item, not playing
    Playing,
};

bool IsRuleMet(EnableRule rule, const COMMAND_STATE& state);

struct COMMAND_INFO {
    UINT nId;
    EnableRule rule;
    UINT nCarriedOutAs;  // the command whose handler runs (its own id for most)
};

// Every command of the menus and accelerators except the language items.
const std::vector<COMMAND_INFO>& CommandTable();
const COMMAND_INFO* FindCommand(UINT id);

// A menu in resource form: a popup has children, a separator has neither id nor text.
struct MENU_ITEM {
    std::string strText;
    UINT nId = 0;
    std::vector<MENU_ITEM> children;
    bool IsSeparator() const { return nId == 0 && strText.empty() && children.empty(); }
    bool IsPopup() const { return !children.empty(); }
};

const std::vector<MENU_ITEM>& MainMenuTemplate();  // the popups of the menu bar
const std::vector<MENU_ITEM>& ListMenuTemplate();  // the list's context menu
// The menu-bar text of the Language popup; it is never translated.
constexpr const char* LANGUAGE_MENU_TEXT = "&Language";
constexpr const char* ADD_LANGUAGE_TEXT = "Add my language ...";

struct ACCEL_ENTRY {
    const char* szKey;  // as a key sequence text
    UINT nId;
};
const std::vector<ACCEL_ENTRY>& AcceleratorTable();

struct TOOLBAR_BUTTON {
    UINT nButtonId;        // 1 to 11
    UINT nCommand;         // what the button carries out
    const char* szTip;     // English tool tip
    EnableRule rule;
    const char* szImage;   // resource path of its picture
};
const std::vector<TOOLBAR_BUTTON>& ToolbarTable();

// Index of the toolbar picture that a menu item of this command shows, or -1.
int MenuImageOfCommand(UINT id);
