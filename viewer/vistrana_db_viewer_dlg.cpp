/*
 * Runs the main window: a client area with camera tiles, timeline buttons and strips under a menu
 * bar. Menu items, buttons and shortcuts all end in OnCommand, whose table picks a handler; the
 * timeline handlers send a command to the selected tile, and the other tiles are brought to its
 * time by OnTimelineSync. DoModal fixes the start order: OnCreate applies the stored options and
 * shows the window, OnInitDialog loads the database, then the event loop runs. Each way of ending
 * the dialog goes through Shutdown, which saves the settings before the database is closed.
 */
#include "viewer/vistrana_db_viewer_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimerEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include <xercesc/util/PlatformUtils.hpp>

#include "engine/audio/wave_file_audio_provider.h"
#include "engine/decode/ffmpeg_setup.h"
#include "resources/viewer_resources.h"
#include "viewer/bitmap_button.h"
#include "viewer/dialogs/about_dlg.h"
#include "viewer/dialogs/goto_time_dlg.h"
#include "viewer/export/export_print_dlg.h"
#include "viewer/resource.h"
#include "viewer/tiles/tick_count.h"
#include "viewer/viewer_options.h"
#include "viewer/vistrana_db_viewer_app.h"

namespace {

// Set at the end of OnInitDialog and cleared by Shutdown or the destructor, so timeline callbacks
// outside that span find null and are dropped.
CVistranaDBViewerDlg* g_mainWindow = nullptr;

// The client area of the dialog as first created (326 x 199 dialog units of an 8-point dialog
// font) and the smallest window the user can size it to.
constexpr QSize kInitialClientSize(489, 323);
constexpr QSize kMinimumSize(400, 350);
// The size a placement that lies on no screen falls back to, at (0, 0).
constexpr QRect kFallbackPlacement(0, 0, 500, 400);

// One timeline button: its control, caption (the name of its faces), tooltip, the command it
// sends, and what runs around the sending.
struct TimelineButton {
    int id;
    const char* caption;
    const char* tooltip;
};

// In the order the tooltips are added.
constexpr TimelineButton kTimelineButtons[] = {
    {IDC_DBBEGIN, "DBBEGIN", "Go to beginning of database"},
    {IDC_PREV, "PREV", "Skip one frame backwards"},
    {IDC_REVERSE, "REVERSE", "Play in reverse"},
    {IDC_PLAY, "PLAY", "Play"},
    {IDC_NEXT, "NEXT", "Skip one frame fowards"},
    {IDC_DBEND, "DBEND", "Go to end of database"},
    {IDC_GOTO, "GOTO", "Go to a specific time in the database"},
    {IDC_NEXTSEQUENCE, "NEXTSEQUENCE", "Go to the next sequence in the database"},
    {IDC_PREVSEQUENCE, "PREVSEQUENCE", "Go to the previous sequence in the database"},
    {IDC_MARKERSTOP, "MARKERSTOP", "Set the end of the export selection"},
    {IDC_MARKERSTART, "MARKERSTART", "Set the start of the export selection"},
    {IDC_ZOOMIN, "ZOOMIN", "Zoom in on the timeline"},
    {IDC_ZOOMOUT, "ZOOMOUT", "Zoom out on the timeline"},
};

// The keys of the buttons and of command 0 (keys that do nothing but must not reach a button
// or end the dialog). Keys of menu items sit on their actions instead.
struct KeyBinding {
    QKeySequence keys;
    int command;
};

std::vector<KeyBinding> DialogKeys() {
    std::vector<KeyBinding> keys = {
        {QKeySequence(Qt::Key_Return), 0},
        {QKeySequence(Qt::Key_Enter), 0},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), 0},
        {QKeySequence(Qt::CTRL | Qt::Key_Enter), 0},
        {QKeySequence(Qt::SHIFT | Qt::Key_Return), 0},
        {QKeySequence(Qt::SHIFT | Qt::Key_Enter), 0},
        {QKeySequence(Qt::Key_Space), 0},
        {QKeySequence(Qt::Key_Left), IDC_PREV},
        {QKeySequence(Qt::Key_Right), IDC_NEXT},
        {QKeySequence(Qt::CTRL | Qt::Key_Right), IDC_PLAY},
        {QKeySequence(Qt::CTRL | Qt::Key_Left), IDC_REVERSE},
        {QKeySequence(Qt::Key_BracketLeft), IDC_MARKERSTART},
        {QKeySequence(Qt::Key_BracketRight), IDC_MARKERSTOP},
        // "+" is a character: typed with Shift on most keyboards, or on the keypad.
        {QKeySequence(Qt::Key_Plus), IDC_ZOOMIN},
        {QKeySequence(Qt::SHIFT | Qt::Key_Plus), IDC_ZOOMIN},
        {QKeySequence(Qt::Key_Equal), IDC_ZOOMIN},
        {QKeySequence(Qt::Key_Minus), IDC_ZOOMOUT},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left), IDC_DBBEGIN},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Right), IDC_DBEND},
        {QKeySequence(Qt::ALT | Qt::Key_Right), IDC_NEXTSEQUENCE},
        {QKeySequence(Qt::ALT | Qt::Key_Left), IDC_PREVSEQUENCE},
        {QKeySequence(Qt::CTRL | Qt::Key_G), IDC_GOTO},
    };
    // Recent files 1-9 and 10 (Ctrl+0); the keypad digits match these too.
    for (int i = 0; i < 10; ++i) {
        // The first nine entries get 1 to 9 and the tenth gets 0: i = 0 gives (0 + 1) % 10 = 1, i
        // = 8 gives 9, i = 9 gives 0.
        const Qt::Key digit = static_cast<Qt::Key>(Qt::Key_0 + (i + 1) % 10);
        keys.push_back({QKeySequence(Qt::CTRL | digit), ID_FILE_RECENT_FIRST + i});
    }
    return keys;
}

// A partial overlap is enough: a window hanging half off a screen keeps its place, and only one
// that touches no screen is rejected.
bool OnSomeScreen(const QRect& rect) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().intersects(rect))
            return true;
    }
    return false;
}

} // namespace

// A plain function, so a timeline can report its time without holding a pointer to the dialog.
void OnTimelineTimeChanged(int64_t ms) {
    if (g_mainWindow != nullptr)
        g_mainWindow->OnTimelineSync(ms);
}

CVistranaDBViewerDlg* CVistranaDBViewerDlg::MainWindow() { return g_mainWindow; }

CVistranaDBViewerDlg::CVistranaDBViewerDlg(QWidget* parent) : QDialog(parent), timers_(this) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle("Vistrana Viewer");
    setSizeGripEnabled(false);
    InitViewerResources();
    setWindowIcon(QIcon(":/icons/128.png"));
    InitFFmpeg();
    // The options start at their defaults with the one dialog of the process; the settings
    // replace them in OnCreate.
    GetViewerOptions() = ViewerOptions{};

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    layout->setMenuBar(menuBar_);
    client_ = new QWidget(this);
    client_->setObjectName("client");
    client_->setAutoFillBackground(true);
    QPalette palette = client_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    client_->setPalette(palette);
    layout->addWidget(client_, 1);
    // The client area holds the keyboard focus (no child takes it): the menu bar, which takes
    // the focus while a menu is used from it, gives it back here when it is left, so that the
    // dialog's keys (Esc among them) reach the dialog again.
    client_->setFocusPolicy(Qt::StrongFocus);
    // Presses on the client's children (tiles, buttons, timeline strips) and their creation and
    // removal reach OnParentNotify through this filter.
    client_->installEventFilter(this);

    // The actions must exist before OnCreate applies the stored options, because OnQualityOption
    // looks them up with at(), which throws for an unknown id.
    CreateMenus();
    // The tile area's frame: hidden, bound by OnInitDialog; until then the layout moves only
    // the buttons.
    auto* frame = new QWidget(client_);
    frame->setObjectName("tileFrame");
    frame->hide();
    for (const TimelineButton& b : kTimelineButtons) {
        // Created after the client's event filter is installed, so the ChildAdded event of each
        // button puts the filter on the button too.
        auto* button = new CBitmapButton(b.id, b.caption, client_);
        connect(button, &QAbstractButton::clicked, this, [this, id = b.id] { OnCommand(id); });
        buttons_[b.id] = button;
    }
    setMinimumSize(kMinimumSize);
    // The menu bar's height is added on top, so that it is not taken out of the client area's
    // initial height.
    resize(kInitialClientSize.width(), kInitialClientSize.height() + menuBar_->sizeHint().height());
}

// Shutdown normally closes the database; this covers a dialog destroyed without it. Terminate
// comes last and only when Initialize succeeded, since Xerces expects the two calls in pairs.
CVistranaDBViewerDlg::~CVistranaDBViewerDlg() {
    if (!tiles_.empty())
        CloseDatabase();
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
    if (xmlInitialised_)
        xercesc::XMLPlatformUtils::Terminate();
}

int CVistranaDBViewerDlg::DoModal() {
    OnCreate();
    OnInitDialog();
    return exec();
}

// ---- Creation and initialisation ----

void CVistranaDBViewerDlg::OnCreate() {
    // A read leaves its output untouched when the value is missing, so what each variable holds
    // before the call is the default.
    QString text;
    uint32_t number = 0;
    uint8_t flag = 0;
    ReadRegistrySetting(kSettingScaleToViewport, SETTING_FLAG, text, number, flag);
    // This command toggles the option. It ends up on because the constructor has just reset it to
    // false.
    if (flag != 0)
        OnQualityOption(ID_OPTIONS_SCALE_TO_VIEWPORT);
    // A value outside 0 to 2 marks "not stored": if the read finds nothing, the test below fails
    // and the default quality stays. A stored 1 selects ID_OPTIONS_QUALITY_LOW + 1, which is
    // Medium.
    number = UINT32_MAX;
    ReadRegistrySetting(kSettingVideoQuality, SETTING_NUMBER, text, number, flag);
    if (number <= 2)
        OnQualityOption(ID_OPTIONS_QUALITY_LOW + static_cast<int>(number));

    QRect placement(pos(), size());
    // The window's present geometry is the default for each number that is not stored. The
    // coordinates pass through unsigned variables and back: -8 becomes 4294967288 and is cast to
    // -8 again. Width and height are then clamped, so a stored width of 100 becomes 400.
    uint32_t x = placement.x(), y = placement.y(), w = placement.width(), h = placement.height();
    ReadRegistrySetting(kSettingLastPosX, SETTING_NUMBER, text, x, flag);
    ReadRegistrySetting(kSettingLastPosY, SETTING_NUMBER, text, y, flag);
    ReadRegistrySetting(kSettingLastSizeX, SETTING_NUMBER, text, w, flag);
    ReadRegistrySetting(kSettingLastSizeY, SETTING_NUMBER, text, h, flag);
    // Stored numbers are 32-bit registry values: a left or top edge above the screen is negative.
    placement = QRect(static_cast<int32_t>(x), static_cast<int32_t>(y),
                      std::clamp<int32_t>(static_cast<int32_t>(w), kMinimumSize.width(), 32767),
                      std::clamp<int32_t>(static_cast<int32_t>(h), kMinimumSize.height(), 32767));
    uint8_t maximized = 0;
    ReadRegistrySetting(kSettingMaximized, SETTING_FLAG, text, number, maximized);
    if (!OnSomeScreen(placement))
        placement = kFallbackPlacement;
    // Without a stored position the window manager places a first window.
    const CVistranaDBViewerApp* app = CVistranaDBViewerApp::Instance();
    // A single stored coordinate is enough to count as a position; the other one then keeps the
    // window's present value.
    const bool positionStored = app != nullptr && (app->Settings().Value(kSettingLastPosX).has_value() ||
                                                   app->Settings().Value(kSettingLastPosY).has_value());
    // The fallback is moved to explicitly even when nothing was stored, because its origin is part
    // of what brings the window back onto a screen.
    if (positionStored || placement == kFallbackPlacement)
        move(placement.topLeft());
    resize(placement.size());
    // Whatever the window does next, closing it while maximized or minimized saves this
    // placement until the user gives it another.
    restoreRect_ = placement;
    // The normal size has been set before this, so leaving the maximized state returns to the
    // stored placement.
    if (maximized != 0)
        showMaximized();
    else
        show();
}

bool CVistranaDBViewerDlg::OnInitDialog() {
    setWindowTitle("Vistrana Viewer");
    try {
        xercesc::XMLPlatformUtils::Initialize();
        // Remembered for the destructor, which owes a Terminate only after a successful
        // Initialize.
        xmlInitialised_ = true;
    } catch (...) {
        return true;
    }
    ReadRecentFileList();
    CreateToolTips();
    AttachButtons();

    QString commandLine =
        CVistranaDBViewerApp::Instance() ? CVistranaDBViewerApp::Instance()->CommandLine() : "";
    if (commandLine.isEmpty()) {
        // Started without a file, the dialog still gets one tile: the reserved path and password
        // are loaded like a database, and the tile's Connect opens nothing for them.
        const std::vector<QString> empty = {QString::fromWCharArray(kEmptyTilePath)};
        LoadDatabase(&empty, QString::fromWCharArray(kEmptyTilePassword), 0);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // One pair of enclosing quotes is removed. The size test is for a text that is a single
        // quote character: it both starts and ends with one, yet has no inside, and becomes empty.
        if (commandLine.startsWith('"') && commandLine.endsWith('"'))
            commandLine = commandLine.size() >= 2 ? commandLine.mid(1, commandLine.size() - 2) : QString();
        OpenDatabase(commandLine);
        QApplication::restoreOverrideCursor();
    }
    // Run once more now that AttachButtons has bound the tile frame and sized the buttons and the
    // tiles are loaded; earlier passes lacked these.
    LayoutControls();
    // Made after loading, so none of the keys in DialogKeys can send a command to a half-built set
    // of tiles.
    CreateShortcuts();
    client_->setFocus();
    // Published last: time changes reported while the database was loading are ignored instead of
    // moving tiles that are still being set up.
    g_mainWindow = this;
    return true;
}

void CVistranaDBViewerDlg::CreateMenus() {
    // Registers an item under its id, so that handlers can later check or gray it through
    // actions_, and routes its trigger to OnCommand. The action is returned so that the caller can
    // set its state in the same statement.
    auto add = [this](QMenu* menu, int id, const QString& text, QKeySequence keys = {}) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        if (!keys.isEmpty())
            action->setShortcut(keys);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        actions_[id] = action;
        return action;
    };
    QMenu* file = menuBar_->addMenu("File");
    add(file, ID_FILE_OPEN, "Open...", QKeySequence(Qt::CTRL | Qt::Key_O));
    recentFilesMenu_ = file->addMenu("Recent Files");
    file->addSeparator();
    // The text after the tab is shown in the shortcut column only and binds no key. Esc works
    // because QDialog turns it into reject(), which is overridden here.
    add(file, ID_FILE_EXIT, "Exit\tEsc");

    // The export items are grayed until an export is open (AVI File until both markers of the
    // selected tile are set); a grayed item ignores its key.
    QMenu* exportMenu = menuBar_->addMenu("Export");
    add(exportMenu, ID_EXPORT_AVI, "AVI File", QKeySequence(Qt::CTRL | Qt::Key_V))->setEnabled(false);
    add(exportMenu, ID_EXPORT_FRAMES, "Individual Frames", QKeySequence(Qt::CTRL | Qt::Key_F))
        ->setEnabled(false);
    add(exportMenu, ID_EXPORT_PRINT, "Print", QKeySequence(Qt::CTRL | Qt::Key_P))->setEnabled(false);
    add(exportMenu, ID_EXPORT_PROGRESS, "Export Progress", QKeySequence(Qt::CTRL | Qt::Key_E))
        ->setEnabled(false);
    // The markers can change without passing through the menu, so the state of the AVI item is
    // brought up to date each time the menu opens.
    connect(exportMenu, &QMenu::aboutToShow, this, &CVistranaDBViewerDlg::UpdateAviMenuItem);

    QMenu* options = menuBar_->addMenu("Options");
    QMenu* quality = options->addMenu("Quality");
    add(quality, ID_OPTIONS_SCALE_TO_VIEWPORT, "Scale to Viewport Size")->setCheckable(true);
    QMenu* videoQuality = quality->addMenu("Video Quality");
    add(videoQuality, ID_OPTIONS_QUALITY_LOW, "Low")->setCheckable(true);
    add(videoQuality, ID_OPTIONS_QUALITY_MEDIUM, "Medium")->setCheckable(true);
    QAction* high = add(videoQuality, ID_OPTIONS_QUALITY_HIGH, "High");
    high->setCheckable(true);
    // Matches the default videoQuality of 2; a stored quality replaces both in OnCreate.
    high->setChecked(true);

    QMenu* help = menuBar_->addMenu("Help");
    add(help, ID_HELP_ABOUT, "About...", QKeySequence(Qt::CTRL | Qt::Key_A));
}

void CVistranaDBViewerDlg::CreateShortcuts() {
    for (const KeyBinding& binding : DialogKeys()) {
        auto* shortcut = new QShortcut(binding.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        // Holding a key repeats its command, so a held Left or Right arrow keeps stepping frame by
        // frame.
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, [this, id = binding.command] { OnCommand(id); });
        shortcuts_.push_back(shortcut);
    }
}

void CVistranaDBViewerDlg::CreateToolTips() {
    for (const TimelineButton& b : kTimelineButtons)
        buttons_.at(b.id)->setToolTip(b.tooltip);
}

void CVistranaDBViewerDlg::AttachButtons() {
    for (auto& [id, button] : buttons_) {
        button->LoadBitmaps();
        button->resize(button->sizeHint());
    }
    // Found by its object name among the client's direct children. Once this is set, the layout
    // places the tile area as well as the buttons.
    tileFrame_ = client_->findChild<QWidget*>("tileFrame", Qt::FindDirectChildrenOnly);
}

QAction* CVistranaDBViewerDlg::MenuAction(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

CBitmapButton* CVistranaDBViewerDlg::Button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// Null when nothing is selected or the index lies beyond the present tiles, so callers must test
// the result before using it.
CVideoConnectionWnd* CVistranaDBViewerDlg::GetSelectedTile() const {
    if (selectedTile_ < 0 || selectedTile_ >= static_cast<int>(tiles_.size()))
        return nullptr;
    return tiles_[selectedTile_].get();
}

bool CVistranaDBViewerDlg::IsScaleToViewport() const { return GetViewerOptions().scaleToViewport; }

// ---- Commands ----

const std::vector<CVistranaDBViewerDlg::CommandEntry>& CVistranaDBViewerDlg::CommandTable() {
    // Matched in this order: the first range holding the id wins, so the timeline buttons'
    // catch-all range only gets what no entry above it claims.
    static const std::vector<CommandEntry> table = {
        {ID_HELP_ABOUT, ID_HELP_ABOUT, &CVistranaDBViewerDlg::OnAbout},
        {ID_FILE_OPEN, ID_FILE_OPEN, &CVistranaDBViewerDlg::OnFileOpen},
        {ID_FILE_EXIT, ID_FILE_EXIT, &CVistranaDBViewerDlg::OnExit},
        {ID_EXPORT_PRINT, ID_EXPORT_PRINT, &CVistranaDBViewerDlg::OnPrint},
        {ID_OPTIONS_SCALE_TO_VIEWPORT, ID_OPTIONS_QUALITY_HIGH, &CVistranaDBViewerDlg::OnQualityOption},
        {ID_FILE_RECENT_FIRST, ID_FILE_RECENT_LAST, &CVistranaDBViewerDlg::OnRecentFile},
        {ID_EXPORT_AVI, ID_EXPORT_AVI, &CVistranaDBViewerDlg::OnExportAvi},
        {ID_EXPORT_FRAMES, ID_EXPORT_FRAMES, &CVistranaDBViewerDlg::OnExportFrames},
        {ID_EXPORT_PROGRESS, ID_EXPORT_PROGRESS, &CVistranaDBViewerDlg::OnExportProgress},
        {IDM_ABOUTBOX, ID_FILE_RECENT_LAST, &CVistranaDBViewerDlg::OnTimelineButton},
    };
    return table;
}

// An id that falls in no range is ignored. At most one handler runs, since the search ends at the
// first match.
void CVistranaDBViewerDlg::OnCommand(int id) {
    for (const CommandEntry& entry : CommandTable()) {
        if (id >= entry.first && id <= entry.last) {
            (this->*entry.handler)(id);
            return;
        }
    }
}

void CVistranaDBViewerDlg::OnAbout(int) {
    CAboutDlg about(ReadProgramVersion(), this);
    about.exec();
}

void CVistranaDBViewerDlg::OnExit(int) { OnCancel(); }

void CVistranaDBViewerDlg::OnPrint(int) {
    CVideoConnectionWnd* tile = GetSelectedTile();
    if (tile == nullptr)
        return;
    const CMatrixLocation& l = tile->location;
    CExportPrintDlg print(this);
    // The tile's location stores edges while QRect takes a width and a height: left 100 and right
    // 420 give a width of 320.
    print.SetPrintSource(tile, QRect(l.left, l.top, l.right - l.left, l.bottom - l.top),
                         QString::fromStdWString(tile->GetCameraName()),
                         QString::fromStdWString(tile->GetCurrentFrameTime().ToMsString()));
    print.exec();
}

// Shutdown comes first because it reads the window's geometry and state, which must be those the
// user left, not those of a hidden dialog. The base version of reject is named explicitly: a plain
// reject() would come back here without end.
void CVistranaDBViewerDlg::OnCancel() {
    Shutdown();
    QDialog::reject();
}

// QDialog calls this for Esc and for the title bar's close button, so both take the same path as
// the Exit item.
void CVistranaDBViewerDlg::reject() { OnCancel(); }

// Serves the menu and, at start-up, the stored settings. The viewport item flips on each call,
// while the three quality items behave like radio buttons. This relies on their ids being
// consecutive from Low to High, as the loop and the subtraction do.
void CVistranaDBViewerDlg::OnQualityOption(int id) {
    ViewerOptions& options = GetViewerOptions();
    if (id == ID_OPTIONS_SCALE_TO_VIEWPORT) {
        options.scaleToViewport = !options.scaleToViewport;
    } else if (id >= ID_OPTIONS_QUALITY_LOW && id <= ID_OPTIONS_QUALITY_HIGH) {
        for (int q = ID_OPTIONS_QUALITY_LOW; q <= ID_OPTIONS_QUALITY_HIGH; ++q)
            actions_.at(q)->setChecked(false);
        options.videoQuality = id - ID_OPTIONS_QUALITY_LOW;
    } else {
        return;
    }
    // The tiles read the options when they choose a decode size, so they are asked only after the
    // new value is in place.
    for (auto& tile : tiles_)
        tile->ApplyDecodeSize();
    // The menu toggles a checkable item itself when the user picks it: the check follows the
    // option, however the command came.
    actions_.at(id)->setChecked(id == ID_OPTIONS_SCALE_TO_VIEWPORT ? options.scaleToViewport : true);
}

// Handles the buttons and the keys bound to them. The sound is stopped before a command goes out,
// because it follows one start time and would no longer match the picture. With no tile selected,
// the commands are sent to nobody.
void CVistranaDBViewerDlg::OnTimelineButton(int id) {
    CVideoConnectionWnd* tile = GetSelectedTile();
    auto send = [tile](int32_t command) {
        if (tile != nullptr)
            tile->SendTimelineCommand(command);
    };
    auto repaintTimeline = [tile] {
        if (tile != nullptr)
            tile->InvalidateTimeline();
    };
    switch (id) {
    case IDC_PREV:
    case IDC_NEXT:
    case IDC_DBBEGIN:
    case IDC_DBEND:
    case IDC_NEXTSEQUENCE:
    case IDC_PREVSEQUENCE: {
        static const std::map<int, int32_t> steps = {
            {IDC_PREV, PREV},
            {IDC_NEXT, NEXT},
            {IDC_DBBEGIN, DBBEGIN},
            {IDC_DBEND, DBEND},
            {IDC_NEXTSEQUENCE, NEXTSEQUENCE},
            {IDC_PREVSEQUENCE, PREVSEQUENCE},
        };
        StopAudio();
        send(steps.at(id));
        // The step moves only the selected tile; the others follow when the timer fires. Each
        // further step restarts the timer, so a quick series of presses leads to one resync after
        // the last.
        ArmResync();
        break;
    }
    case IDC_PLAY:
        StopAudio();
        // Started before PLAY is sent, so the sound begins at the time the timeline stands at.
        // Reverse play has no sound.
        StartAudio();
        send(PLAY);
        break;
    case IDC_REVERSE:
        StopAudio();
        send(REVERSE);
        break;
    case IDC_MARKERSTART:
    case IDC_MARKERSTOP:
        if (!databaseOpen_)
            return;
        StopAudio();
        send(id == IDC_MARKERSTART ? MARKERSTART : MARKERSTOP);
        // AVI File follows the selected timeline's markers: checked once the timeline holds
        // the marker just set, so that its key works from the press that completes the pair.
        UpdateAviMenuItem();
        repaintTimeline();
        break;
    case IDC_ZOOMIN:
    case IDC_ZOOMOUT:
        StopAudio();
        send(id == IDC_ZOOMIN ? ZOOMIN : ZOOMOUT);
        repaintTimeline();
        break;
    case IDC_GOTO:
        OnGoToTime();
        break;
    default:
        break;
    }
}

void CVistranaDBViewerDlg::OnGoToTime() {
    CVideoConnectionWnd* tile = GetSelectedTile();
    if (tile == nullptr)
        return;
    const std::optional<CTimestamp> target = AskGoToTime(tile->GetCurrentFrameTime(), this);
    if (!target)
        return;
    // Each tile is sent to the time directly, the selected one included, so no delayed resync is
    // needed afterwards.
    for (auto& each : tiles_)
        each->SeekTo(*target);
}

// ---- Audio ----

void CVistranaDBViewerDlg::StartAudio() {
    // Does nothing unless the selected tile has an audio file that is present and an address for
    // it. Callers stop the former sound first; here audio_ is simply replaced.
    CVideoConnectionWnd* tile = GetSelectedTile();
    if (tile == nullptr || !tile->HasAudio() || tile->GetAudioAddress().empty())
        return;
    CTimeLineRenderer* timeline = tile->GetTimeLineRenderer();
    auto provider = std::make_unique<CWaveFileAudioProvider>();
    provider->SetOwnerWindow(this);
    provider->SetURL(tile->GetAudioAddress());
    provider->OpenSource();
    provider->GotoAndPlay(timeline != nullptr ? timeline->GetCurrentTime() : CTimestamp());
    // Kept only after the source has been opened and started, so a non-null audio_ means there is
    // something for StopAudio to stop and close.
    audio_ = std::move(provider);
}

void CVistranaDBViewerDlg::StopAudio() {
    if (!audio_)
        return;
    // Playback ends before its source is closed, and the pointer is cleared last, which turns a
    // second call into a no-op.
    audio_->Stop();
    audio_->CloseSource();
    audio_.reset();
}

void CVistranaDBViewerDlg::ProcessTimelineActivity() { StopAudio(); }

// ---- Tile synchronisation ----

int32_t CVistranaDBViewerDlg::GetLeadDirection() const {
    // A missing tile, a missing timeline and a stopped clock all count as standing and give 0.
    const CVideoConnectionWnd* selected = GetSelectedTile();
    const CTimeLineRenderer* timeline = selected != nullptr ? selected->GetTimeLineRenderer() : nullptr;
    return timeline != nullptr && timeline->GetClockFlag() ? timeline->GetDirection() : 0;
}

void CVistranaDBViewerDlg::OnTimelineSync(int64_t ms) {
    // The others read ahead in the selected tile's play direction, as it does itself.
    const int32_t direction = GetLeadDirection();
    for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) {
        // The selected tile is the source of the time and is left out; seeking it to its own time
        // would disturb the clock the others follow. With no selection, all tiles are moved.
        if (i != selectedTile_)
            tiles_[i]->Follow(CTimestamp(ms), direction);
    }
}

void CVistranaDBViewerDlg::ArmResync() { timers_.SetTimer(TIMER_RESYNC_TILES, kResyncTilesMs); }

// The reap timer is left running here, while the resync timer is used as a one-shot: Qt timers
// repeat, so it is killed before the tiles are moved.
void CVistranaDBViewerDlg::OnTimer(uintptr_t id) {
    if (id == TIMER_REAP_EXPORTS) {
        ReapExportJobs();
        return;
    }
    if (id != TIMER_RESYNC_TILES)
        return;
    timers_.KillTimer(TIMER_RESYNC_TILES);
    CVideoConnectionWnd* selected = GetSelectedTile();
    if (selected == nullptr)
        return;
    // Uses the time of the selected tile's picture, read when the timer fires, so the result of
    // the last step counts and not the time at which the timer was armed.
    OnTimelineSync(selected->GetCurrentFrameTime().GetMs());
}

void CVistranaDBViewerDlg::timerEvent(QTimerEvent* event) {
    if (const uintptr_t id = timers_.IdOf(event))
        OnTimer(id);
    else
        QDialog::timerEvent(event);
}

// ---- Placement ----

void CVistranaDBViewerDlg::RememberNormalGeometry() {
    // Moves and resizes before the window is shown, or while it is maximized, minimized or full
    // screen, must not replace the rectangle: it is what SavePlacement stores for a window closed
    // in a maximized or minimized state.
    if (isVisible() &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) == 0)
        restoreRect_ = QRect(pos(), size());
}

void CVistranaDBViewerDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    RememberNormalGeometry();
}

void CVistranaDBViewerDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    RememberNormalGeometry();
}

void CVistranaDBViewerDlg::SavePlacement() {
    const bool maximized = isMaximized();
    // For a window maximized from 800 x 600, the stored size is 800 x 600 with the maximized flag
    // set, so the next start can maximize it and still restore it to that size.
    const QRect rect = (maximized || isMinimized()) ? restoreRect_ : QRect(pos(), size());
    WriteRegistrySetting(kSettingMaximized, SETTING_FLAG, {}, 0, maximized ? 1 : 0);
    WriteRegistrySetting(kSettingLastPosX, SETTING_NUMBER, {}, static_cast<uint32_t>(rect.x()), 0);
    WriteRegistrySetting(kSettingLastPosY, SETTING_NUMBER, {}, static_cast<uint32_t>(rect.y()), 0);
    WriteRegistrySetting(kSettingLastSizeX, SETTING_NUMBER, {}, static_cast<uint32_t>(rect.width()), 0);
    WriteRegistrySetting(kSettingLastSizeY, SETTING_NUMBER, {}, static_cast<uint32_t>(rect.height()), 0);
    WriteRegistrySetting(kSettingScaleToViewport, SETTING_FLAG, {}, 0,
                         GetViewerOptions().scaleToViewport ? 1 : 0);
    WriteRegistrySetting(kSettingVideoQuality, SETTING_NUMBER, {},
                         static_cast<uint32_t>(GetViewerOptions().videoQuality), 0);
}

// Runs once; later calls return at the flag. The recent files and the placement are written before
// the database is closed, and the timers are stopped after it, so no resync or reap tick arrives
// once this returns. A disabled dialog leaves the stored placement and options as they are.
void CVistranaDBViewerDlg::Shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    StopAudio();
    WriteRecentFileList();
    if (isEnabled())
        SavePlacement();
    CloseDatabase();
    timers_.KillAll();
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
}

// ---- Parent notifications ----

bool CVistranaDBViewerDlg::eventFilter(QObject* watched, QEvent* event) {
    // Two kinds of object share this filter: the client area, handled in this block, and its child
    // widgets, whose mouse presses are handled below.
    if (watched == client_) {
        switch (event->type()) {
        case QEvent::Resize:
            LayoutControls();
            break;
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved: {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            // Helper objects that are not widgets are children too; they have no presses to watch
            // and take no part in the notification.
            if (child->isWidgetType()) {
                if (event->type() == QEvent::ChildAdded)
                    child->installEventFilter(this);
                OnParentNotify(false, Qt::NoButton, {});
            }
            break;
        }
        case QEvent::ToolTip: {
            // The dialog's own tip shows only over the bare client area, not over a child.
            auto* help = static_cast<QHelpEvent*>(event);
            if (client_->childAt(help->pos()) == nullptr)
                QToolTip::showText(help->globalPos(), "Vistrana Viewer", client_);
            else
                QToolTip::hideText();
            // The event is consumed, so Qt does not go on to handle the tip itself.
            return true;
        }
        default:
            break;
        }
        return false;
    }
    // The second press of a double click comes as a double-click event: it is a press too.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        watched->parent() == client_) {
        // The cast holds because the filter is installed on the client area and on children that
        // passed the isWidgetType test.
        auto* child = static_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The press is reported in client coordinates: one at (10, 5) inside a child placed at
        // (320, 200) arrives as (330, 205).
        OnParentNotify(true, mouse->button(), child->mapToParent(mouse->position().toPoint()),
                       static_cast<uint32_t>(mouse->timestamp()));
    }
    // The press is only observed: returning false lets the tile, button or strip still receive it
    // and act on it.
    return false;
}
