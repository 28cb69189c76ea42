// Numbers of commands, controls, status panes and window messages of the converter.
#pragma once
#include "platform/core/Types.h"

// Window messages to the main frame.
constexpr UINT WM_AFTER_CREATE = WM_USER + 2002;
// The same number as WM_LIST_START. The two stay apart only because they go to different windows,
// so neither may be sent to the other's receiver.
constexpr UINT WM_UPDATE_FOUND = WM_USER + 2003;
// To the list worker dialog (its own number space): start the worker.
constexpr UINT WM_LIST_START = WM_USER + 2003;
// To the folder search dialog: its worker has finished.
constexpr UINT WM_SEARCH_DONE = WM_USER + 3000;

// Menu bar commands.
constexpr UINT ID_ADD_FILE = 32771;
// Numbers in this block follow no order: ID_REMOVE is 32773 and ID_CLEAR_LIST 32851. A new command
// needs a number that neither this block nor the context menu block uses.
constexpr UINT ID_SEARCH_DIR = 32772;
constexpr UINT ID_RIP_CD = 32824;
constexpr UINT ID_REMOVE = 32773;
constexpr UINT ID_CLEAR_LIST = 32851;
constexpr UINT ID_SELECT_ALL = 32805;
constexpr UINT ID_INVERT_SELECT = 32808;
constexpr UINT ID_MOVE_UP = 32803;
constexpr UINT ID_MOVE_DOWN = 32804;
// This and ID_APP_ABOUT, 57664, lie well outside the range 32771 to 32854 that holds the other
// menu commands except the language entries.
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_CONVERT = 32778;
constexpr UINT ID_CONVERT_ONE_FILE = 32779;
constexpr UINT ID_BURN_CD = 32828;
constexpr UINT ID_SET_START_POS = 32833;
constexpr UINT ID_SET_LENGTH = 32834;
constexpr UINT ID_PLAY = 32837;
constexpr UINT ID_PLAY_STOP = 32839;
constexpr UINT ID_PLAY_PREV = 32840;
constexpr UINT ID_PLAY_NEXT = 32841;
constexpr UINT ID_EDIT_TAG = 32780;
constexpr UINT ID_RENAME_TAG = 32781;
// The five group commands run without gaps from 32783 to 32787, and their context menu twins
// follow in the same order 33 higher: artist is 32784 here and 32817 there. Keep the order of both
// runs the same when renumbering.
constexpr UINT ID_GROUP_ALBUM = 32783;
constexpr UINT ID_GROUP_ARTIST = 32784;
constexpr UINT ID_GROUP_GENRE = 32785;
constexpr UINT ID_GROUP_TRACK = 32786;
constexpr UINT ID_GROUP_YEAR = 32787;
constexpr UINT ID_COVER_IMAGE = 32853;
// Six numbers in a row, high, normal and low for active and then for inactive, so the inactive
// twin is the active number plus 3: 32793 becomes 32796.
constexpr UINT ID_ACTIVE_HIGH = 32792;
constexpr UINT ID_ACTIVE_NORMAL = 32793;
constexpr UINT ID_ACTIVE_LOW = 32794;
constexpr UINT ID_INACTIVE_HIGH = 32795;
constexpr UINT ID_INACTIVE_NORMAL = 32796;
constexpr UINT ID_INACTIVE_LOW = 32797;
constexpr UINT ID_BLANK_CD = 32830;
constexpr UINT ID_PREFERENCE = 32850;
constexpr UINT ID_MP3_ENCODING = 32823;
constexpr UINT ID_OGG_ENCODING = 32826;
constexpr UINT ID_APE_ENCODING = 32827;
constexpr UINT ID_NAME_RULES = 32852;
// One below ID_LANGUAGE_FIRST, so a range test for language entries does not catch it.
constexpr UINT ID_LANGUAGE_ADD = 4999;
// The range includes both ends: 5020 - 5000 + 1 = 21 numbers, so counting from 0, entry 20 is the
// last that fits.
constexpr UINT ID_LANGUAGE_FIRST = 5000;
constexpr UINT ID_LANGUAGE_LAST = 5020;  // later languages are listed but cannot be chosen
constexpr UINT ID_ONLINE_HELP = 32822;
constexpr UINT ID_HOMEPAGE = 32798;
constexpr UINT ID_APP_ABOUT = 57664;

// The list's context menu.
constexpr UINT ID_POP_EDIT_TAG = 32810;
// Context menu entries have other numbers than the menu bar commands they resemble, so an action
// offered in both places has to answer to two: ID_CONVERT is 32778, this one 32821.
constexpr UINT ID_POP_CONVERT = 32821;
constexpr UINT ID_POP_ONE_FILE = 32812;
constexpr UINT ID_POP_BURN_CD = 32831;
constexpr UINT ID_POP_START_POS = 32835;
constexpr UINT ID_POP_LENGTH = 32836;
constexpr UINT ID_POP_PLAY = 32842;
constexpr UINT ID_POP_STOP = 32843;
constexpr UINT ID_POP_PREV = 32844;
constexpr UINT ID_POP_NEXT = 32845;
constexpr UINT ID_POP_REMOVE = 32814;
constexpr UINT ID_POP_INVERT = 32815;
constexpr UINT ID_POP_RENAME = 32813;
constexpr UINT ID_POP_ALBUM = 32816;
constexpr UINT ID_POP_ARTIST = 32817;
constexpr UINT ID_POP_GENRE = 32818;
constexpr UINT ID_POP_TRACK = 32819;
constexpr UINT ID_POP_YEAR = 32820;
constexpr UINT ID_POP_COVER = 32854;

// Status bar panes.
constexpr UINT ID_INDICATOR_SUMMARY = 129;
constexpr UINT ID_INDICATOR_TIME = 176;
constexpr UINT ID_INDICATOR_PLAY = 177;

// Target bar controls.
constexpr int IDC_BITRATE = 1000;
constexpr int IDC_TARGET_TYPE = 1001;
constexpr int IDC_TARGET_DIR = 1018;
constexpr int IDC_BROWSE = 1003;
constexpr int IDC_CONVERT_TO = 1090;
constexpr int IDC_KBPS = 1021;
constexpr int IDC_TO_DIRECTORY = 1011;

// List worker dialog controls.
constexpr int IDC_RELOAD_PROGRESS = 1015;
constexpr int IDC_RELOAD_FILE = 1024;
constexpr int IDC_RELOAD_LOG = 1020;
constexpr int IDC_RELOAD_CANCEL = 1034;

// Folder search dialog controls.
constexpr int IDC_SEARCH_FOLDER = 1004;
constexpr int IDC_SEARCH_BROWSE = 1005;
constexpr int IDC_SEARCH_FILTER = 1006;
constexpr int IDC_SEARCH_START = 1007;
constexpr int IDC_SEARCH_CANCEL = 1008;
constexpr int IDC_SEARCH_CUR_PATH = 1009;
constexpr int IDC_SEARCH_FOUND = 1010;
// 1054 is used by five controls: this one, IDC_PREF_ASK_CONVERT, IDC_PREF_RECYCLE_BIN,
// IDC_MP3_COPYRIGHT and IDC_OGG_SET_MAX. A control number is unique only within its own dialog or
// page, so a control must be looked up through the one that holds it.
constexpr int IDC_SEARCH_RECURSIVE = 1054;
constexpr int IDC_SEARCH_PATH_LABEL = 1123;
constexpr int IDC_SEARCH_FILTER_LABEL = 1124;

// Start-up chooser buttons.
constexpr int IDC_CHOOSE_ADD_FILES = 1077;
constexpr int IDC_CHOOSE_SEARCH_DIR = 1078;
constexpr int IDC_CHOOSE_RIP_CD = 1039;

// Preference pages' controls (the two pages share some numbers).
constexpr int IDC_PREF_SHOW_WELCOME = 1130;
constexpr int IDC_PREF_RELOAD_LIST = 1131;
constexpr int IDC_PREF_SAVE_LIST = 1132;
constexpr int IDC_PREF_ASK_CONVERT = 1054;
constexpr int IDC_PREF_ASK_REMOVE = 1125;
constexpr int IDC_PREF_ASK_GROUP_EDIT = 1126;
constexpr int IDC_PREF_ASK_BURN = 1127;
constexpr int IDC_PREF_ASK_RENAME = 1128;
constexpr int IDC_PREF_FLASH_WINDOW = 1133;
// Equal to IDC_PREF_ASK_RENAME on the other page. A lookup across the whole sheet instead of one
// page could find the wrong box.
constexpr int IDC_PREF_DELETE_SOURCE = 1128;
constexpr int IDC_PREF_REMOVE_FROM_LIST = 1129;
constexpr int IDC_PREF_RECYCLE_BIN = 1054;
constexpr int IDC_PREF_SOURCE_NAME = 1134;
constexpr int IDC_PREF_RENAME_RULE = 1135;

// About box controls.
constexpr int IDC_ABOUT_EMPTY = 1053;
constexpr int IDC_ABOUT_NAME = 1142;
constexpr int IDC_ABOUT_VERSION = 1119;
constexpr int IDC_ABOUT_LINE = 1120;
constexpr int IDC_ABOUT_FORMATS = 1121;
constexpr int IDC_ABOUT_THANKS = 1122;

// Encoder option dialogs' controls.
constexpr int IDC_MP3_RESAMPLE = 1063;
constexpr int IDC_MP3_STEREO = 1064;
constexpr int IDC_MP3_PRESET = 1065;
constexpr int IDC_MP3_VBR_METHOD = 1066;
constexpr int IDC_MP3_VBR_QUALITY = 1067;
constexpr int IDC_MP3_MAX_BITRATE = 1068;
constexpr int IDC_MP3_COPYRIGHT = 1054;
constexpr int IDC_MP3_CRC = 1056;
constexpr int IDC_MP3_ORIGINAL = 1057;
constexpr int IDC_MP3_PRIVATE = 1058;
// The three choices CBR, VBR and ABR are consecutive, 1059 to 1061.
constexpr int IDC_MP3_CBR = 1059;
constexpr int IDC_MP3_VBR = 1060;
constexpr int IDC_MP3_ABR = 1061;
constexpr int IDC_MP3_VBR_HEADER = 1062;
// Texts that take no input are numbered as well, 1101 to 1109 here, since a control without a
// number cannot be given its text by number.
constexpr int IDC_MP3_RESAMPLE_LABEL = 1101;
constexpr int IDC_MP3_STEREO_LABEL = 1102;
constexpr int IDC_MP3_PRESET_LABEL = 1103;
constexpr int IDC_MP3_RESAMPLE_NOTE = 1104;
constexpr int IDC_MP3_METHOD_GROUP = 1105;
constexpr int IDC_MP3_VBR_GROUP = 1106;
constexpr int IDC_MP3_VBR_METHOD_LABEL = 1107;
constexpr int IDC_MP3_VBR_QUALITY_LABEL = 1108;
constexpr int IDC_MP3_MAX_BITRATE_LABEL = 1109;
constexpr int IDC_OGG_SET_MAX = 1054;
constexpr int IDC_OGG_SET_MIN = 1069;
constexpr int IDC_OGG_MAX = 1070;
constexpr int IDC_OGG_MIN = 1071;
constexpr int IDC_OGG_NOTE = 1072;
constexpr int IDC_APE_LEVEL = 1073;
constexpr int IDC_APE_LEVEL_LABEL = 1118;

// Ids of the main window's parts.
constexpr int ID_TOOLBAR = 100;
constexpr int ID_LIST_VIEW = 59648;  // the first pane
