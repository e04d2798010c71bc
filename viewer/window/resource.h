// Identifiers shared by kebview's window and its resource script.
#pragma once

#define IDI_KEBVIEW 1

// Commands (menus, accelerators, WM_COMMAND from a test driver). From 100 on, clear of IDOK and
// IDCANCEL, which the dialog navigation of the main window sends.
#define IDM_OPEN 100
#define IDM_RELOAD 101
#define IDM_EXIT 102
#define IDM_EXTRACT_SELECTED 110
#define IDM_EXTRACT_ALL 111
#define IDM_TEST 112
#define IDM_ADD_FILES 120
#define IDM_ADD_FOLDER 121
#define IDM_REPLACE 122
#define IDM_DELETE 123
#define IDM_SELECT_ALL 130
#define IDM_FIND 131
#define IDM_ABOUT 140
// View > Code page: IDM_CODE_PAGE + the choice's place in the list (0: the ANSI code page).
#define IDM_CODE_PAGE 200

// Controls.
#define IDC_FILTER 1000
#define IDC_TREE 1001
#define IDC_LIST 1002
#define IDC_PREVIEW_TEXT 1003
#define IDC_PREVIEW_IMAGE 1004
#define IDC_STATUS 1005
#define IDC_PROGRESS 1006
#define IDC_PROGRESS_TEXT 1007
