#pragma once
// CVistranaDBViewerDlg: the viewer's only top-level window. A resizable dialog with a menu bar
// and one client widget below it; every coordinate of the layout (buttons, tile cells, the
// timeline strip) is in that client widget's coordinates. It owns the camera tiles, the recent
// files and the playing audio, dispatches every command (buttons, menu items and keys) through
// one table, and keeps the other tiles in step with the selected one.
//
// Life cycle: construct -> OnCreate (options and placement from the settings, shown) ->
// OnInitDialog (recent files, buttons, the command-line export or the empty tile, layout,
// accelerators) -> running -> Shutdown on Cancel (Esc, close box, File > Exit) -> destroyed.
// DoModal runs OnCreate, OnInitDialog and the modal loop.
//
// Which file defines what: vistrana_db_viewer_dlg.cpp (window, commands, menus, accelerators,
// options, placement, audio, Go To, synchronisation), vistrana_db_viewer_dlg_layout.cpp (grid
// layout, selection, single view). Opening an export (ReadDatabaseFile, OpenDatabase,
// LoadDatabase, CloseDatabase, OnFileOpen) and the recent files (ReadRecentFileList,
// WriteRecentFileList, AddRecentFile, UpdateRecentFilesMenu, OnRecentFile) and the export jobs
// (vistrana_db_viewer_dlg_export.cpp) live in files of their own beside these.
//
// UI thread only.
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/util/timestamp.h"
#include "export/export_job.h"
#include "viewer/tiles/time_line_renderer.h"
#include "viewer/tiles/video_connection_wnd.h"
#include "viewer/tiles/window_timers.h"

class CAudioProvider;
class CBitmapButton;
class QAction;
class QMenu;
class QMenuBar;
class QShortcut;

// The time callback of every tile's timeline: moves every tile but the selected one to the
// time, through the main dialog recorded by OnInitDialog (nothing while none is recorded).
void OnTimelineTimeChanged(int64_t ms);

class CVistranaDBViewerDlg : public QDialog, public TimelineActivityProcessor, public TileHost {
    Q_OBJECT
public:
    explicit CVistranaDBViewerDlg(QWidget* parent = nullptr);
    ~CVistranaDBViewerDlg() override;

    // ---- Life cycle ----
    // OnCreate, OnInitDialog, then the modal loop; returns its result.
    int DoModal();
    // Options and window placement from the settings; shows the window.
    void OnCreate();
    // Everything after creation: recent files, tooltips, buttons, the export named on the
    // command line (or the empty tile), the layout, the accelerators, the recorded main window.
    bool OnInitDialog();
    // Cancel: Shutdown, then the dialog ends with Rejected.
    void OnCancel();
    void reject() override;
    // Stops the audio, writes the recent files and the placement and options, closes the export,
    // forgets the recorded main window. Runs once.
    void Shutdown();

    // ---- Commands ----
    // The one dispatcher: the first entry of the command table whose range holds id runs.
    void OnCommand(int id);
    struct CommandEntry {
        int first;
        int last;
        void (CVistranaDBViewerDlg::*handler)(int id);
    };
    // The table in its order (the catch-all range 16-32792 of the timeline buttons comes last).
    static const std::vector<CommandEntry>& CommandTable();

    void OnAbout(int id);
    void OnExit(int id);
    void OnPrint(int id);
    void OnQualityOption(int id);
    void OnTimelineButton(int id);
    void OnGoToTime();
    void OnFileOpen(int id);   // opening: own file
    void OnRecentFile(int id); // recent files: own file

    // ---- Audio ----
    void StartAudio();
    void StopAudio();
    void ProcessTimelineActivity() override;

    // ---- TileHost ----
    QWidget* GetTimelineParent() override { return client_; }
    bool IsScaleToViewport() const override;
    int32_t GetLeadDirection() const override;

    // ---- Opening an export (own file) ----
    // 0 read; -1 no list; -2 missing; -3 not readable.
    int ReadDatabaseFile(const QString& path, std::vector<QString>* basePaths, bool& isProtected,
                         int& keyLength);
    void OpenDatabase(const QString& path);
    // 0 loaded; -1 no list; -2 a path too long; -3 no tile selected.
    int LoadDatabase(const std::vector<QString>* basePaths, const QString& password, int keyLength);
    void CloseDatabase();
    // One camera of LoadDatabase: creates the tile for a base path in cell (column, row) of a
    // grid of side x side at the load-time geometry, connects it, gives it the time callback,
    // this dialog as its timeline's activity processor and its audio fields (from the audio
    // address map), and selects it when no tile is selected yet. Returns the tile (owned by
    // the tile list).
    CVideoConnectionWnd* AddTile(const QString& basePath, const QString& password, int keyLength, int column,
                                 int row, int side);

    // ---- Recent files (own file) ----
    // Start-up: the persistent list from the settings, the viewer's list from it, the menu.
    void ReadRecentFileList();
    // Shutdown: the persistent list back to the settings.
    void WriteRecentFileList();
    // After a successful open: the path to the front of both lists (at most 10), the menu.
    void AddToRecentFiles(const QString& path);
    void AddRecentFile(std::deque<QString>& list, const QString& path);
    void UpdateRecentFilesMenu();

    // ---- Layout, selection and single view ----
    void LayoutControls();
    // A parent notification: a child created or destroyed (button Qt::NoButton) or a mouse
    // press on a child, at a point in client coordinates. A press may carry the time its input
    // event was made (milliseconds, wrapping at 2^32): two presses that both carry one are
    // measured by them, not by when this thread comes to handle them.
    void OnParentNotify(bool mousePress, Qt::MouseButton button, QPoint point,
                        std::optional<uint32_t> pressTime = std::nullopt);
    void EnterSingleView(int index);
    void LeaveSingleView(int index);
    // The grid side for n tiles: ceil(sqrt(n)).
    static int GridSide(int tileCount);

    // ---- Tile synchronisation ----
    // Every tile but the selected one seeks to the time.
    void OnTimelineSync(int64_t ms);
    void OnTimer(uintptr_t id);

    // ---- Export jobs (own file) ----
    void OnExportAvi(int id);
    void OnExportFrames(int id);
    void OnExportProgress(int id);
    // A report of one part of job `sequence` (nothing when the job is gone).
    void OnExportReport(uint64_t sequence, ExportJob::Part part);
    void OnExportStatus(ExportJob& job);
    void OnExportFinished(ExportJob& job);
    void StartAudioExport(ExportJob& job);
    void ShowExportAlert(const ExportJob& job, const std::wstring& status);
    // TIMER_REAP_EXPORTS: deletes the jobs whose threads have all ended.
    void ReapExportJobs();
    // Raises every job's abort flag, then waits for all their threads, then deletes the jobs.
    void CloseExportJobs();
    // Export > AVI File (and its key) follows the selected tile's markers: enabled while both
    // are set.
    void UpdateAviMenuItem();
    // The selected tile's two markers as (earlier, later); false unless both are set.
    bool GetSelectedMarkers(CTimestamp* start, CTimestamp* end) const;
    const std::vector<std::unique_ptr<ExportJob>>& ExportJobs() const { return exportJobs_; }

    // ---- State, for the other parts of the viewer and for tests ----
    QWidget* ClientWidget() const { return client_; }
    QMenuBar* MenuBar() const { return menuBar_; }
    QAction* MenuAction(int id) const;
    CBitmapButton* Button(int id) const;
    const std::vector<std::unique_ptr<CVideoConnectionWnd>>& Tiles() const { return tiles_; }
    int SelectedTile() const { return selectedTile_; }
    int SingleViewTile() const { return singleViewTile_; }
    CVideoConnectionWnd* GetSelectedTile() const;
    bool DatabaseOpen() const { return databaseOpen_; }
    const std::deque<QString>& RecentFiles() const { return recentFiles_; }
    QRect RestoreRect() const { return restoreRect_; }
    WindowTimers& Timers() { return timers_; }
    CAudioProvider* PlayingAudio() const { return audio_.get(); }
    // The recorded main window of the callbacks, or null.
    static CVistranaDBViewerDlg* MainWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateMenus();
    void CreateShortcuts();
    void CreateToolTips();
    void AttachButtons();
    void SavePlacement();
    void RememberNormalGeometry();
    void ArmResync();

    // Exports.
    std::vector<QString> cameraPaths_;
    std::map<QString, QString> audioAddresses_;
    // Tiles in grid order.
    std::vector<std::unique_ptr<CVideoConnectionWnd>> tiles_;
    int selectedTile_ = -1;
    int singleViewTile_ = -1;
    int savedCell_[4] = {0, 0, 0, 0};
    uint32_t lastParentNotifyTick_ = 0;
    // The input time of the last notification when it was a press that carried one.
    std::optional<uint32_t> lastPressTime_;
    // Recent files, the most recent first.
    std::deque<QString> recentFiles_;
    // Flags.
    bool databaseOpen_ = false;
    bool shutDown_ = false;
    bool xmlInitialised_ = false;
    // The window rectangle to save while maximized or minimized (frame position, size).
    QRect restoreRect_{0, 0, 500, 400};
    // Widgets.
    QMenuBar* menuBar_ = nullptr;
    QWidget* client_ = nullptr;
    QWidget* tileFrame_ = nullptr; // the tile area; bound once the controls exist
    QMenu* recentFilesMenu_ = nullptr;
    std::map<int, QAction*> actions_;
    std::map<int, CBitmapButton*> buttons_;
    std::vector<QShortcut*> shortcuts_;
    std::unique_ptr<CAudioProvider> audio_;
    WindowTimers timers_;
    // Export jobs. The receiver is declared before the jobs so that it outlives them: every
    // report of their threads finds it until they have all been joined.
    ExportReportReceiver reportReceiver_{this, [this](uint64_t sequence, ExportJob::Part part) {
                                             OnExportReport(sequence, part);
                                         }};
    std::vector<std::unique_ptr<ExportJob>> exportJobs_;
    uint64_t nextExportSequence_ = 0;
};
