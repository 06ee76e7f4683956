/*
 * Keeps a list of recently opened files, newest first and without duplicates, and mirrors it in
 * the settings and in a menu. The free functions work on any list handed to them; the dialog's
 * methods apply them to recentFiles_ and rebuild the menu afterwards. Menu ids are
 * ID_FILE_RECENT_FIRST plus the list index, so menu and list must change together.
 */
#include "recent_files.h"

#include "viewer/resource.h"
#include "viewer/vistrana_db_viewer_app.h"
#include "viewer/vistrana_db_viewer_dlg.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

QString RecentFileMenuText(const QString& path, int index) {
    QString shown = path;
    if (!shown.endsWith(QLatin1String(".vqx")))
        shown += QLatin1String(".vqx");
    if (shown.size() > kRecentFileDisplayLength) {
        // Cuts out the middle so that the start of the path and the file name stay visible. With a
        // limit of 60, keep is 57, head is 28 and the tail 29, which with the three dots makes 60
        // again.
        const int keep = kRecentFileDisplayLength - 3;
        const int head = keep / 2;
        shown = shown.left(head) + QLatin1String("...") + shown.right(keep - head);
    }
    // A single & would mark a mnemonic in the menu. Doubling comes after the shortening, so a pair
    // is never cut in half and the limit counts visible characters.
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    // Index 0 shows Ctrl+1 and index 9, the tenth entry, shows Ctrl+0.
    return QStringLiteral("%1\tCtrl+%2").arg(shown).arg(index == 9 ? 0 : index + 1);
}

// path must not refer to an element of list, because std::remove moves elements while it is still
// comparing with path.
bool RemoveRecentFile(std::deque<QString>& list, const QString& path) {
    const auto end = std::remove(list.begin(), list.end(), path);
    const bool removed = end != list.end();
    list.erase(end, list.end());
    return removed;
}

void PutRecentFileFirst(std::deque<QString>& list, const QString& path) {
    // Removing first turns A, B, C into C, A, B when C is added again, and a full list then loses
    // no other entry.
    RemoveRecentFile(list, path);
    list.push_front(path);
    while (list.size() > static_cast<size_t>(kMaxRecentFiles))
        list.pop_back();
}

// ---- The main dialog's recent-files operations ----

void CVistranaDBViewerDlg::ReadRecentFileList() {
    recentFiles_.clear();
    if (CVistranaDBViewerApp* app = CVistranaDBViewerApp::Instance()) {
        for (int i = 1; i <= kMaxRecentFiles; ++i) {
            const auto value = app->Settings().Value(QStringLiteral("%1/file%2").arg(kRecentFilesSection).arg(i));
            if (!value)
                continue;
            const QString path = value->toString();
            // Gaps, empty values and repeats are skipped; of equal paths the first, and so the
            // most recent, keeps its place.
            if (!path.isEmpty() && std::find(recentFiles_.begin(), recentFiles_.end(), path) == recentFiles_.end())
                recentFiles_.push_back(path);
        }
    }
    UpdateRecentFilesMenu();
}

void CVistranaDBViewerDlg::WriteRecentFileList() {
    CVistranaDBViewerApp* app = CVistranaDBViewerApp::Instance();
    if (app == nullptr)
        return;
    // The section is emptied first: if the list shrank from five entries to three, file4 and file5
    // would otherwise survive and be read back.
    app->Settings().RemoveSection(QString::fromLatin1(kRecentFilesSection));
    int position = 1;
    for (const QString& path : recentFiles_)
        app->Settings().SetValue(QStringLiteral("%1/file%2").arg(kRecentFilesSection).arg(position++), path);
    app->Settings().Flush();
}

void CVistranaDBViewerDlg::AddRecentFile(std::deque<QString>& list, const QString& path) {
    PutRecentFileFirst(list, path);
}

void CVistranaDBViewerDlg::AddToRecentFiles(const QString& path) {
    // The absolute path makes a file opened by a relative name match its existing entry.
    AddRecentFile(recentFiles_, QFileInfo(path).absoluteFilePath());
    UpdateRecentFilesMenu();
}

void CVistranaDBViewerDlg::UpdateRecentFilesMenu() {
    if (recentFilesMenu_ == nullptr)
        return;
    recentFilesMenu_->clear();
    for (int i = 0; i < static_cast<int>(recentFiles_.size()); ++i) {
        const int id = ID_FILE_RECENT_FIRST + i;
        QAction* action = recentFilesMenu_->addAction(RecentFileMenuText(recentFiles_[static_cast<size_t>(i)], i));
        action->setData(id);
        // The keys are the dialog's accelerators; the menu only shows them. Queued: the command
        // rebuilds this menu, which must not delete the action while it is being triggered.
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
    }
}

void CVistranaDBViewerDlg::OnRecentFile(int id) {
    const int index = id - ID_FILE_RECENT_FIRST;
    // The id may stand for a slot that has no entry: with three files, index 3 is ignored.
    if (index < 0 || index >= static_cast<int>(recentFiles_.size()))
        return;
    // A copy: the entry leaves the list now and comes back at the front only when it opens.
    const QString path = recentFiles_[static_cast<size_t>(index)];
    RemoveRecentFile(recentFiles_, path);
    OpenDatabase(path);
    // Runs whether or not the file opened, because the removal has shifted the entries and the old
    // actions' ids would no longer match the list.
    UpdateRecentFilesMenu();
}
