// Opening an export: reading its database index file, asking for its password, creating one
// tile per camera, and closing it again.
#include "viewer/vistrana_db_viewer_dlg.h"

#include "engine/provider/vistrana_video_db_provider.h"
#include "viewer/database_index_file.h"
#include "viewer/dialogs/password_dlg.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/resource.h"
#include "viewer/tiles/video_connection_wnd.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cmath>

namespace {

// The wait after opening before the selected tile is sent to its beginning, so the tiles'
// navigation threads have their first pictures.
constexpr int kSettleAfterOpenMs = 1000;
// Camera base paths of this many characters or more are refused (with the file suffixes they
// must stay below the platform's classic path limit).
constexpr int kMaxBasePathLength = 256;

// Waits without taking the user's input: queued calls from worker threads onto the UI thread
// and timers still run, keys and clicks wait for the end of the pause.
void PauseKeepingQueuedCalls(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Shows the normal cursor while a question is asked under the wait cursor.
class NormalCursorForQuestion {
public:
    NormalCursorForQuestion() : active_(QApplication::overrideCursor() != nullptr) {
        if (active_)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalCursorForQuestion() {
        if (active_)
            QApplication::restoreOverrideCursor();
    }

private:
    bool active_;
};

bool PasswordOpens(const QString& password, int keyLength, const QString& indexPath) {
    return keyLength == 0
               ? CVistranaVideoDBProvider::CheckPassword(password.toStdWString(), indexPath.toStdWString())
               : CVistranaVideoDBProvider::CheckPassword(password.toStdWString(), keyLength,
                                                         indexPath.toStdWString());
}

} // namespace

int CVistranaDBViewerDlg::ReadDatabaseFile(const QString& path, std::vector<QString>* basePaths,
                                           bool& isProtected, int& keyLength) {
    if (basePaths == nullptr)
        return -1;
    CDatabaseIndexFile file;
    switch (file.Read(path)) {
    case CDatabaseIndexFile::kMissing:
        ShowViewerMessage(this,
                          QStringLiteral("Database file, ") + path + QStringLiteral(", could not be found."));
        return -2;
    case CDatabaseIndexFile::kUnreadable:
        ShowViewerMessage(this, QStringLiteral("Database file is corrupt and can not be read."));
        return -3;
    case CDatabaseIndexFile::kRead:
        break;
    }
    isProtected = file.isProtected;
    keyLength = file.keyLength;
    basePaths->insert(basePaths->end(), file.basePaths.begin(), file.basePaths.end());
    for (const auto& entry : file.audio)
        audioAddresses_[entry.key] = entry.address;
    return 0;
}

void CVistranaDBViewerDlg::OpenDatabase(const QString& path) {
    StopAudio();
    cameraPaths_.clear();
    bool isProtected = false;
    int keyLength = 0;
    if (ReadDatabaseFile(path, &cameraPaths_, isProtected, keyLength) < 0)
        return;
    if (cameraPaths_.empty()) {
        UpdateRecentFilesMenu();
        return;
    }
    CloseDatabase();

    QString password;
    if (isProtected) {
        // The password is checked against the first camera whose name was accepted; with none
        // every password reads as wrong, as a missing first index does.
        QString firstIndex;
        for (const QString& base : cameraPaths_)
            if (!base.isEmpty()) {
                firstIndex = base + QStringLiteral(".idx");
                break;
            }
        for (;;) {
            int result = 0;
            {
                NormalCursorForQuestion cursor;
                CPasswordDlg dialog(this);
                result = dialog.exec();
                password = dialog.GetPassword();
            }
            if (result == QDialog::Rejected)
                return;
            if (result != QDialog::Accepted)
                continue;
            if (!firstIndex.isEmpty() && PasswordOpens(password, keyLength, firstIndex))
                break;
            NormalCursorForQuestion cursor;
            ShowViewerMessage(this, QStringLiteral("Invalid Password"), MessageIcon::Error);
        }
    }

    const int loaded = LoadDatabase(&cameraPaths_, password, keyLength);
    password.fill(QChar(0));
    if (loaded < 0)
        return;

    AddToRecentFiles(path);
    databaseOpen_ = true;
    // Individual Frames, Print and Export Progress work on the open export; AVI File waits
    // for both markers of the selected tile.
    for (int id : {ID_EXPORT_FRAMES, ID_EXPORT_PRINT, ID_EXPORT_PROGRESS})
        if (QAction* action = MenuAction(id))
            action->setEnabled(true);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    PauseKeepingQueuedCalls(kSettleAfterOpenMs);
    QApplication::restoreOverrideCursor();
    StopAudio();
    if (CVideoConnectionWnd* tile = GetSelectedTile())
        tile->SendTimelineCommand(DBBEGIN);
}

int CVistranaDBViewerDlg::LoadDatabase(const std::vector<QString>* basePaths, const QString& password,
                                       int keyLength) {
    if (basePaths == nullptr)
        return -1;
    const int side = GridSide(static_cast<int>(basePaths->size()));
    int column = 0;
    int row = 0;
    for (const QString& base : *basePaths) {
        if (base.size() >= kMaxBasePathLength) {
            CloseDatabase();
            ShowViewerMessage(this, QStringLiteral("Path name to database is too large to open."));
            return -2;
        }
        AddTile(base, password, keyLength, column, row, side);
        if (column + 1 < side) {
            ++column;
        } else {
            column = 0;
            ++row;
        }
    }
    if (selectedTile_ < 0) {
        CloseDatabase();
        ShowViewerMessage(this, QStringLiteral("Failed to load database."));
        return -3;
    }
    return 0;
}

void CVistranaDBViewerDlg::CloseDatabase() {
    CloseExportJobs();
    for (auto& tile : tiles_) {
        tile->Disconnect();
        tile.reset();
    }
    tiles_.clear();
    singleViewTile_ = -1;
    selectedTile_ = -1;
    for (int id : {ID_EXPORT_AVI, ID_EXPORT_FRAMES, ID_EXPORT_PRINT, ID_EXPORT_PROGRESS})
        if (QAction* action = MenuAction(id))
            action->setEnabled(false);
    databaseOpen_ = false;
}

void CVistranaDBViewerDlg::OnFileOpen(int) {
    const std::optional<QString> path = AskOpenFileName(this);
    if (!path)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    OpenDatabase(*path);
    QApplication::restoreOverrideCursor();
}
