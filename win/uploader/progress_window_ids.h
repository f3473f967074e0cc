// Resource and control ids of the progress window, shared by its code and its script.
#pragma once

// Plain preprocessor numbers, because a resource script can take in macros but not C++ constants,
// so a changed value holds only after both the code and the script are rebuilt.
#define IDD_PROGRESS                 180
#define IDD_PROGRESS_NO_SERVER       228
#define IDI_UPLOADER                 119
#define IDI_DETAILS_MORE             189
#define IDI_DETAILS_LESS             192
#define IDA_UPLOADING_OLD            186
#define IDA_CONNECTING               187
#define IDA_DELETING_OLD             195
#define IDA_UPLOADING                202
#define IDA_DELETING                 203

// The control numbers run from 1001 to 1020 without a gap or a repeat; a new control needs a
// number of its own, since GetDlgItem finds a child by this number alone.
#define IDC_PROGRESS_ANIMATION       1001
#define IDC_PROGRESS_IDLE_ICON       1002
#define IDC_PROGRESS_STATUS          1003
#define IDC_PROGRESS_FILE_LABEL      1004
#define IDC_PROGRESS_FILE            1005
#define IDC_PROGRESS_TO_LABEL        1006
#define IDC_PROGRESS_DESTINATION     1007
#define IDC_PROGRESS_SERVER_LABEL    1008
#define IDC_PROGRESS_SERVER          1009
#define IDC_PROGRESS_BAR             1010
#define IDC_PROGRESS_BYTES_LABEL     1011
#define IDC_PROGRESS_BYTES           1012
#define IDC_PROGRESS_SPEED_LABEL     1013
#define IDC_PROGRESS_SPEED           1014
#define IDC_PROGRESS_TIME            1015
#define IDC_PROGRESS_THIRD           1016
#define IDC_PROGRESS_DETAILS         1017
#define IDC_PROGRESS_VERSION         1018
#define IDC_PROGRESS_INFO            1019
#define IDC_PROGRESS_DETAILS_EDGE    1020
