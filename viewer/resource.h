#pragma once
#include <cstdint>
// Command and control numbers of the main dialog: menu items, buttons and accelerator targets.
// Buttons, menu actions and shortcuts all hand these numbers to the dialog's one dispatcher.

// Timeline buttons (controls of the control strip).
inline constexpr int IDC_PREV = 1009;
inline constexpr int IDC_NEXT = 1010;
inline constexpr int IDC_PLAY = 1020;
inline constexpr int IDC_REVERSE = 1021;
inline constexpr int IDC_MARKERSTART = 1022;
inline constexpr int IDC_MARKERSTOP = 1023;
inline constexpr int IDC_ZOOMIN = 1024;
inline constexpr int IDC_ZOOMOUT = 1025;
inline constexpr int IDC_DBBEGIN = 1026;
inline constexpr int IDC_DBEND = 1027;
inline constexpr int IDC_NEXTSEQUENCE = 1028;
inline constexpr int IDC_PREVSEQUENCE = 1029;
inline constexpr int IDC_GOTO = 1030;

// The system menu's about item (handed on unhandled).
inline constexpr int IDM_ABOUTBOX = 16;

// Menu commands.
inline constexpr int ID_FILE_OPEN = 32771;
inline constexpr int ID_FILE_EXIT = 32774;
inline constexpr int ID_EXPORT_AVI = 32775;
inline constexpr int ID_EXPORT_FRAMES = 32776;
inline constexpr int ID_EXPORT_PRINT = 32778;
inline constexpr int ID_HELP_ABOUT = 32779;
inline constexpr int ID_EXPORT_PROGRESS = 32780;
inline constexpr int ID_FILE_RECENT_FIRST = 32783; // recent file 1 (Ctrl+1)
inline constexpr int ID_FILE_RECENT_LAST = 32792;  // recent file 10 (Ctrl+0)
inline constexpr int ID_OPTIONS_SCALE_TO_VIEWPORT = 32797;
inline constexpr int ID_OPTIONS_QUALITY_LOW = 32799;
inline constexpr int ID_OPTIONS_QUALITY_MEDIUM = 32800;
inline constexpr int ID_OPTIONS_QUALITY_HIGH = 32801;

// Timers of the main dialog.
inline constexpr uintptr_t TIMER_REAP_EXPORTS = 10002;
inline constexpr int kReapExportsMs = 500;
inline constexpr uintptr_t TIMER_RESYNC_TILES = 10003;
inline constexpr int kResyncTilesMs = 250;
