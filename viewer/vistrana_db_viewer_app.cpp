/*
 * Sets up the process-wide state the viewer runs on (logger, translator, QApplication, icon,
 * settings store) and then runs the main dialog modally. The constructor publishes the object and
 * its store globally, and the destructor withdraws them. The dialog takes its command line and
 * settings from here, so the object must outlive it.
 */
#include "viewer/vistrana_db_viewer_app.h"

#include <QApplication>
#include <QIcon>

#include "engine/util/debug_switches.h"
#include "engine/util/dummy_logger.h"
#include "engine/util/dummy_translator.h"
#include "engine/util/logger.h"
#include "engine/util/translator.h"
#include "viewer/association/viewer_file_association.h"
#include "viewer/vistrana_db_viewer_dlg.h"
#include "resources/viewer_resources.h"
#include "vistrana_version.h"

namespace {

CVistranaDBViewerApp* g_app = nullptr;

} // namespace

// ---- CVistranaDBViewerApp ----

CVistranaDBViewerApp::CVistranaDBViewerApp(int& argc, char** argv, std::unique_ptr<SettingsStore> store)
    : store_(std::move(store)) {
    Logger::SetLogger(new Logger::DummyLogger);
    utils::localization::SetTranslator(new utils::localization::DummyTranslator);
    if (QApplication::instance() == nullptr)
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
    // The program's identity: its version (the About box reads it) and its icon, which every
    // window without one of its own and the About box show.
    InitViewerResources();
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVistranaVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
    if (!store_)
        store_ = std::make_unique<QSettingsStore>();
    // argv[0] is skipped, and the arguments are joined by single blanks without quotes: a path
    // with a blank gives the same text whether it came as one argument or two.
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    commandLine_ = words.join(' ');
    g_app = this;
    SetApplicationSettingsStore(store_.get());
}

CVistranaDBViewerApp::~CVistranaDBViewerApp() {
    store_->Flush();
    if (g_app == this)
        g_app = nullptr;
    // Another store may have been installed meanwhile; only this object's own is withdrawn, before
    // the member is destroyed.
    if (ApplicationSettingsStore() == store_.get())
        SetApplicationSettingsStore(nullptr);
}

CVistranaDBViewerApp* CVistranaDBViewerApp::Instance() { return g_app; }

bool CVistranaDBViewerApp::InitInstance() {
    if (DebugSwitchFileExists("tavixverbose.txt"))
        DebugVerbose(1, true);
    settingsRoot_ = QStringLiteral("SOFTWARE\\Tavix\\Vistrana Viewer\\");
    CheckViewerFileAssociation();
    {
        // The inner block destroys the dialog before the flush, so whatever it writes while
        // closing is still in the store when that is flushed.
        CVistranaDBViewerDlg dialog;
        dialog.DoModal();
    }
    store_->Flush();
    return false;
}

void CVistranaDBViewerApp::ReadRegistrySetting(const QString& name, SettingType type, QString& text,
                                               uint32_t& number, uint8_t& flag) const {
    ::ReadRegistrySetting(*store_, name, type, text, number, flag);
}

void CVistranaDBViewerApp::WriteRegistrySetting(const QString& name, SettingType type, const QString& text,
                                                uint32_t number, uint8_t flag) {
    ::WriteRegistrySetting(*store_, name, type, text, number, flag);
}
