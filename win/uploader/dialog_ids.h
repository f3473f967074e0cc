// Resource ids of the dialogs the upload job and the tray menu open. The numbered ones are
// the Uploader's established template ids; the name and comments dialogs use 2000-2099.
#pragma once

#define IDD_ABOUT                 125
#define IDD_REPLACE               179
#define IDD_MESSAGE_BOX           248
#define IDD_PROXY_LOGIN           306
#define IDD_REPLACE_RESUME        314
#define IDD_ARCHIVE_NAME          2000
#define IDD_COMMENTS_NAME         2001
#define IDD_COMMENTS              2002

// Controls (ids inside one dialog; shared where dialogs have the same part).
#define IDC_DIALOG_ICON           2010
#define IDC_REPLACE_INFO          2011
#define IDC_REPLACE_QUESTION      2012
#define IDC_REPLACE_ALL           2013
#define IDC_REPLACE_OVERWRITE     2014
#define IDC_REPLACE_SKIP          2015
#define IDC_REPLACE_RESUME        2016
#define IDC_REPLACE_ABORT         2017

#define IDC_PROXYDLG_TEXT            2020
#define IDC_PROXYDLG_LOGIN_LABEL     2021
#define IDC_PROXYDLG_LOGIN           2022
#define IDC_PROXYDLG_PASSWORD_LABEL  2023
#define IDC_PROXYDLG_PASSWORD        2024
#define IDC_PROXYDLG_REMEMBER        2025

#define IDC_MESSAGE_TEXT          2030
#define IDC_MESSAGE_CHECK         2031

#define IDC_ABOUT_NAME            2040
#define IDC_ABOUT_VERSION         2041
#define IDC_ABOUT_TEXT            2042
#define IDC_ABOUT_WEB             2043
#define IDC_ABOUT_MAIL            2044
#define IDC_ABOUT_COPYRIGHT       2045

#define IDC_NAME_LABEL            2050
#define IDC_NAME_EDIT             2051

#define IDC_CI_LIST               2060
#define IDC_CI_COMMENT_LABEL      2061
#define IDC_CI_COMMENT            2062
#define IDC_CI_MODIFIED_LABEL     2063
#define IDC_CI_MODIFIED           2064
#define IDC_CI_PATH_LABEL         2065
#define IDC_CI_PATH               2066
#define IDC_CI_SELECTION          2067
#define IDC_CI_ALL                2068
