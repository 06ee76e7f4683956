#pragma once
// CVistranaDBViewerApp: the one application object of the viewer. It owns the QApplication,
// runs the start-up (InitInstance: switches, settings root, file association, the modal main
// dialog) and holds the settings store through which the viewer and the export dialogs read and
// write their settings (ReadRegistrySetting / WriteRegistrySetting).
//
// The settings and their stores live in settings/; the application object makes its store the
// application's store (SetApplicationSettingsStore) for its lifetime.
//
// UI thread only.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "settings/registry_setting.h"
#include "settings/settings_store.h"

class QApplication;

class CVistranaDBViewerApp {
public:
    // Makes the QApplication from argc/argv unless one exists already (a test program's), gives
    // it the program's version (the project's) and icon (":/icons/128.png"), and installs the
    // do-nothing logger and the pass-through translator. The store defaults to
    // QSettingsStore. There is one application object at a time (Instance()).
    CVistranaDBViewerApp(int& argc, char** argv, std::unique_ptr<SettingsStore> store = nullptr);
    ~CVistranaDBViewerApp();
    CVistranaDBViewerApp(const CVistranaDBViewerApp&) = delete;
    CVistranaDBViewerApp& operator=(const CVistranaDBViewerApp&) = delete;

    // The live application object, or null.
    static CVistranaDBViewerApp* Instance();

    // Start-up: the verbose switch, the settings root, the file-association check, then the main
    // dialog run modally. Returns false (the program then ends).
    bool InitInstance();

    // Only the output of the given type is touched, and only when the value is found and fits:
    // text up to 255 characters; a flag takes the first stored byte (a number's low byte); a
    // number takes up to four stored bytes (a shorter byte value changes only the low bytes).
    void ReadRegistrySetting(const QString& name, SettingType type, QString& text, uint32_t& number,
                             uint8_t& flag) const;
    // Writes the input of the given type; other types write nothing.
    void WriteRegistrySetting(const QString& name, SettingType type, const QString& text, uint32_t number,
                              uint8_t flag);

    SettingsStore& Settings() { return *store_; }
    const SettingsStore& Settings() const { return *store_; }
    // "SOFTWARE\Tavix\Vistrana Viewer\" once InitInstance has run, empty before.
    const QString& SettingsRoot() const { return settingsRoot_; }
    // The command-line text after the program name (arguments joined by blanks).
    const QString& CommandLine() const { return commandLine_; }
    void SetCommandLine(const QString& text) { commandLine_ = text; }

private:
    std::unique_ptr<QApplication> ownApplication_;
    std::unique_ptr<SettingsStore> store_;
    QString settingsRoot_;
    QString commandLine_;
};
