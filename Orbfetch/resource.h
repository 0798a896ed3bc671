#pragma once

// Ids of the program's string table (Orbfetch.rc). Plain macros: the resource compiler reads
// this file too.

#define IDS_EVENT_SOURCE 103
#define IDS_DEFAULT_REMOTE_PATH 111
#define IDS_DEFAULT_REFRESH_CYCLE 112
#define IDS_LOCAL_PATH_FORMAT 120
#define IDS_REMOTE_PATH_FORMAT 121
#define IDS_REFRESH_CYCLE_FORMAT 122
#define IDS_DOWNLOAD_TIME_FORMAT 123
#define IDS_DOWNLOAD_TIME 124
#define IDS_EVENT_SOURCE_KEY 126
#define IDS_SETTINGS_KEY 106
#define IDS_DEFAULT_SERVER 107
#define IDS_WINDOW_CLASS 109
#define IDS_JOB_NAME 114
#define IDS_SERVER_VALUE 115
#define IDS_PROXY_USER_VALUE 116
#define IDS_PROXY_PASSWORD_VALUE 117
