#pragma once
// The one file type this system registers: the database index file. Shared by the viewer's
// start-up check and the association tool, so both write and check the same association.
inline constexpr const char* kVqxProgId = "Tavix.VistranaViewer.2";
inline constexpr const char* kVqxExtension = ".vqx";
inline constexpr const char* kVqxDescription = "Vistrana Viewer Database";
inline constexpr const char* kVqxMimeType = "application/x-vistrana-database";
// The application key of the "AskToRegister" value.
inline constexpr const char* kAskApplicationKey = "SOFTWARE\\Vistrana\\VistranaViewer";
inline constexpr const char* kAskValueName = "AskToRegister";
// The viewer's program file, which the association tool looks for in its own folder.
inline constexpr const char* kViewerFileName = "VistranaViewer";
// The icon resource the icon text refers to.
inline constexpr int kViewerIconId = 146;
