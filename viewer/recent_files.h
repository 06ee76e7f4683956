#pragma once
// The recent-files list of the main dialog: one list of full paths, most recent first, at
// most ten, stored under "Recent Files" as file1 (most recent) ... file10. Entry i is served by
// command ID_FILE_RECENT_FIRST + i (Ctrl+1 ... Ctrl+9, Ctrl+0). Entries are removed by path;
// the menu's shortened display form never goes back into the list.
#include <QString>

#include <deque>

inline constexpr int kMaxRecentFiles = 10;
// Display forms longer than this are shortened in the middle.
inline constexpr int kRecentFileDisplayLength = 255;

// The menu text of entry `index` (0-based): the display form of the path (shortened to 255
// characters with "..." in the middle, ".vqx" appended when the path does not end with it,
// '&' doubled so it shows as itself), a tab and "Ctrl+" with index + 1 (0 for the tenth).
QString RecentFileMenuText(const QString& path, int index);

// Puts the path at the front, removing every entry equal to it; keeps at most ten.
void PutRecentFileFirst(std::deque<QString>& list, const QString& path);
// Removes every entry equal to the path; true when one was removed.
bool RemoveRecentFile(std::deque<QString>& list, const QString& path);
