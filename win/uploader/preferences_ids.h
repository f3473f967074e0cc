// Resource and control identifiers of the preferences window, its ten pages and its three
// small dialogs. Shared by the code and the resource script, so only #defines here.
#pragma once

// Numbers that tie dialog templates and their controls to the code that looks them up. IDD values
// name whole dialogs and IDC values name controls inside one, so an IDC value has to be unique
// only within its own dialog: 1114, 1116 and 1410 each stand for two controls on different
// dialogs. A lookup must therefore start from the right page or dialog window. validateSettings()
// also returns some of the control ids, to tell which field failed.
#define IDD_PREFERENCES          127
// The page templates stand in tab order, as in PreferencesPage, but their values do not run in
// sequence. A template cannot be computed from a page index, so a new page needs an entry in both
// places.
#define IDD_PREF_GENERAL         313
#define IDD_PREF_SERVER          197
#define IDD_PREF_UPLOAD          310
#define IDD_PREF_FTP             312
#define IDD_PREF_PROXY           230
#define IDD_PREF_COMPRESSION     311
#define IDD_PREF_COMMENTS        286
#define IDD_PREF_MAIL            308
#define IDD_PREF_LOG             132
#define IDD_PREF_ADMIN           196
#define IDD_ADMIN_PROMPT         175
#define IDD_MAIL_MESSAGE         309
#define IDD_SMTP_SETTINGS        317

// The window
#define IDC_PREF_TABS            1019
// The window's buttons do not use the system's IDOK and IDCANCEL. Escape in a dialog arrives as
// IDCANCEL, not as 1020.
#define IDC_PREF_OK              1021
#define IDC_PREF_CANCEL          1020
#define IDC_PREF_APPLY           1130

// Red texts: asterisks 5000.., the "* Mandatory fields" note
#define IDC_ASTERISK_1           5000
#define IDC_ASTERISK_2           5001
#define IDC_ASTERISK_3           5002
#define IDC_MANDATORY_NOTE       5007
// The bounds enclose the asterisks and the note, 5000 to 5007 at present. IDC_RED_FIRST has the
// same value as IDC_ASTERISK_1, so renumbering the asterisks means moving the bound too.
#define IDC_RED_FIRST            5000
#define IDC_RED_LAST             5999

// General
#define IDC_GEN_RUN              1041
#define IDC_GEN_CONTEXT          1025
#define IDC_GEN_FOREGROUND       1028
#define IDC_GEN_ALLSHOW          1225
#define IDC_GEN_BASKET           1103
#define IDC_GEN_ALERT            1114
#define IDC_GEN_LANGUAGE         1071

// Server
#define IDC_SRV_HOST             1095
#define IDC_SRV_PORT             1090
#define IDC_SRV_LOGIN            1092
#define IDC_SRV_PASSWORD         1093
#define IDC_SRV_CHARSET          1072
#define IDC_SRV_PATH             1091

// Upload
#define IDC_UPL_RESUME           1417
#define IDC_UPL_VERIFY           1031

// FTP
#define IDC_FTP_AUTO             1114
#define IDC_FTP_ACTIVE           1115
#define IDC_FTP_PASSIVE          1116

// Proxy
#define IDC_PROXY_AUTO           1096
#define IDC_PROXY_NONE           1094
#define IDC_PROXY_MANUAL         1112
#define IDC_PROXY_GROUP          1394
#define IDC_PROXY_LABEL_HOST     1390
#define IDC_PROXY_LABEL_PORT     1391
#define IDC_PROXY_LABEL_LOGIN    1392
#define IDC_PROXY_LABEL_PASSWORD 1393
#define IDC_PROXY_HOST           1108
#define IDC_PROXY_PORT           1109
#define IDC_PROXY_LOGIN          1110
#define IDC_PROXY_PASSWORD       1111

// Compression
#define IDC_ZIP_SEND             1226
#define IDC_ZIP_LEVEL            1106
#define IDC_ZIP_LEVEL_LABEL      1155
#define IDC_ZIP_ALL              1116
#define IDC_ZIP_ALL_LABEL        1156

// User comments
#define IDC_CIP_COLLECT          1154
#define IDC_CIP_TYPE_LABEL       1150
#define IDC_CIP_CSV              1146
#define IDC_CIP_XML              1145
#define IDC_CIP_HTML             1147
#define IDC_CIP_ALL              1229
#define IDC_CIP_ALL_LABEL        1152
#define IDC_CIP_ARCHIVE          1140
#define IDC_CIP_ARCHIVE_LABEL    1153

// E-mail
#define IDC_MAIL_SEND            1398
#define IDC_MAIL_TO              1404
#define IDC_MAIL_TO_LABEL        1399
#define IDC_MAIL_FROM            1405
#define IDC_MAIL_FROM_LABEL      1400
#define IDC_MAIL_SUBJECT         1406
#define IDC_MAIL_SUBJECT_LABEL   1401
#define IDC_MAIL_MESSAGE         1410
#define IDC_MAIL_MESSAGE_LABEL   1403
#define IDC_MAIL_EDIT            1414
// A missing SMTP host or port is reported on this control, because the fields for them belong to
// the separate SMTP dialog and not to the E-mail page.
#define IDC_MAIL_SMTP            1419

// Log
#define IDC_LOG_PATH             1044
#define IDC_LOG_BROWSE           1034
#define IDC_LOG_LEVEL            1035
#define IDC_LOG_LIMIT            1045
#define IDC_LOG_BACKUP           1046
#define IDC_LOG_CLEAR            1038
#define IDC_LOG_VIEW             1039

// Administrator
#define IDC_ADMIN_PASSWORD       1089

// Password prompt
#define IDC_PROMPT_PASSWORD      1061

// Message editor
#define IDC_EDITOR_TEXT          1415

// SMTP settings
#define IDC_SMTP_HOST            1407
#define IDC_SMTP_PORT            1408
#define IDC_SMTP_LOGIN           1410
#define IDC_SMTP_PASSWORD        1412
