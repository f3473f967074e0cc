// Resource and control ids of the installer wizard. Dialog, bitmap, icon, accelerator and
// string numbers are fixed by the installer's layout; anything else comes from 3000-3099.
#pragma once

// Dialogs
#define IDD_WIZARD_ABOUT       111
#define IDD_WIZARD_FRAME       122
// Page numbers double as the arguments and results of pageAfter and pageBefore, where 0 means no
// page, so no page may be numbered 0. The page order can't be had by counting up either: 125 + 1
// is the caption dialog, while the folder page sits at 130.
#define IDD_PAGE_WELCOME       123
#define IDD_PAGE_LICENCE       125
#define IDD_WIZARD_CAPTION     126
#define IDD_PAGE_FOLDER        130
#define IDD_PAGE_OPTIONS       131
#define IDD_PAGE_READY         132
#define IDD_PAGE_COPYING       133
#define IDD_PAGE_COMPLETED     135
#define IDD_PAGE_FAILED        136

// Pictures, icon, keys and the licence text
#define IDI_INSTALLER          106
#define IDR_WIZARD_KEYS        102
#define IDR_LICENCE_RTF        129
#define IDB_SIDE_PICTURE       137
#define IDB_CAPTION_PICTURE    138

// String table
#define IDS_WIZ_LICENCE_TITLE      3
#define IDS_WIZ_LICENCE_SUBTITLE   4
#define IDS_WIZ_FOLDER_TITLE       5
#define IDS_WIZ_FOLDER_SUBTITLE    6
#define IDS_WIZ_BROWSE_TITLE       7
#define IDS_WIZ_OPTIONS_TITLE      8
#define IDS_WIZ_OPTIONS_SUBTITLE   9
#define IDS_WIZ_READY_TITLE        10
#define IDS_WIZ_READY_SUBTITLE     11
#define IDS_WIZ_INSTALL            12
#define IDS_WIZ_NEXT               13
// The string numbers have gaps (14, 15, 22, 24 and 27 are not defined here), so a number can't be
// worked out from its neighbour, and closing a gap would break the fixed numbering.
#define IDS_WIZ_COPYING_SUBTITLE   16
#define IDS_WIZ_OVERWRITE          17
#define IDS_WIZ_FOLDER_FAILED      18
#define IDS_WIZ_COPY_FAILED        19
#define IDS_WIZ_DESKTOP_FAILED     20
#define IDS_WIZ_GROUP_FAILED       21
#define IDS_WIZ_QUIT               23
#define IDS_WIZ_PROGRESS_COPY      25
#define IDS_WIZ_PROGRESS_REGISTER  26
#define IDS_WIZ_FINISH             28
// This number and the next are the values BrowsedFolder::refusal carries, 29 for too long and 30
// for nested too deep, so they must stay in step with browsedFolderCandidate.
#define IDS_WIZ_PATH_TOO_LONG      29
#define IDS_WIZ_PATH_TOO_DEEP      30
#define IDS_WIZ_OLD_SETTINGS       31
#define IDS_WIZ_BROWSE_CAPTION     101

// Frame
#define IDC_WIZ_ABOUT          3020
#define IDC_WIZ_BACK           3021
#define IDC_WIZ_NEXT           3022
#define IDC_WIZ_CANCEL         3023
#define IDC_WIZ_LINE           3024
// Caption area
#define IDC_CAP_TITLE          3030
#define IDC_CAP_SUBTITLE       3031
// Pages
#define IDC_PAGE_PICTURE       3040
#define IDC_PAGE_BOLD          3041
#define IDC_PAGE_TEXT          3042
#define IDC_PAGE_INFO          3043
#define IDC_LIC_TEXT           3050
#define IDC_LIC_ACCEPT         3051
#define IDC_LIC_DECLINE        3052
#define IDC_FOLDER_EDIT        3060
#define IDC_FOLDER_BROWSE      3061
#define IDC_FOLDER_REQUIRED    3062
#define IDC_FOLDER_REQUIRED_K  3063
#define IDC_FOLDER_AVAILABLE   3064
#define IDC_FOLDER_AVAILABLE_K 3065
#define IDC_OPT_DESKTOP        3070
#define IDC_OPT_GROUP          3071
#define IDC_OPT_SHELL          3072
#define IDC_OPT_ALL_USERS      3073
#define IDC_OPT_CURRENT_USER   3074
#define IDC_COPY_CAPTION       3080
#define IDC_COPY_PROGRESS      3081
// About
#define IDC_ABOUT_ICON         3090
#define IDC_ABOUT_NAME         3091
#define IDC_ABOUT_VERSION      3092
#define IDC_ABOUT_TEXT         3093
#define IDC_ABOUT_WEB          3094
#define IDC_ABOUT_SUPPORT      3095
// Shares the value of IDOK, the command a dialog also sends for Enter when no other button is the
// default, so the click and the key arrive as one command.
#define IDC_ABOUT_OK           IDOK
