#pragma once
// CVistranaDBViewerApp: the one application object of the viewer. It owns the QApplication,
// runs the start-up (InitInstance: switches, settings root, file association, the modal main
// dialog) and holds the settings store through which the viewer and the export dialogs read and
// write their settings (ReadRegistrySetting / WriteRegistrySetting).
//
// Settings are values below one root: the nine names below, and the recent-file list under
// "Recent Files/file1" ... "file10". The store is a small interface: QSettingsStore keeps them
// in QSettings("Tavix", "Vistrana Viewer") (on Windows exactly the registry key the product has
// always used), MemorySettingsStore keeps them in memory for tests.
//
// UI thread only.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

class QApplication;
class QSettings;

// The type argument of ReadRegistrySetting / WriteRegistrySetting (the registry's type codes).
enum SettingType : int32_t {
    SETTING_TEXT = 1,   // stored as text
    SETTING_FLAG = 3,   // one byte
    SETTING_NUMBER = 4, // 32-bit unsigned number
};

// The value names, shared by the main dialog and the export dialogs.
inline constexpr const char* kSettingAviExportPath = "AVI Export Path";
inline constexpr const char* kSettingExportCodec = "Export Codec";
inline constexpr const char* kSettingLastPosX = "Last Pos X";
inline constexpr const char* kSettingLastPosY = "Last Pos Y";
inline constexpr const char* kSettingLastSizeX = "Last Size X";
inline constexpr const char* kSettingLastSizeY = "Last Size Y";
inline constexpr const char* kSettingMaximized = "Maximized";
inline constexpr const char* kSettingScaleToViewport = "Scale to viewport size";
inline constexpr const char* kSettingVideoQuality = "Video quality";
// The section of the recent-file list (entries "file1" ... "file10").
inline constexpr const char* kRecentFilesSection = "Recent Files";

// A per-user key-value store. Keys are names below the settings root, a section and a name
// joined by "/" ("Recent Files/file1"). Values are QString (text), QByteArray (bytes, a flag is
// one byte) or an unsigned number; a store may give a number back as its decimal text (an INI
// file does), and readers accept that.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored value, or nothing when it is absent.
    virtual std::optional<QVariant> Value(const QString& key) const = 0;
    virtual void SetValue(const QString& key, const QVariant& value) = 0;
    // Removes every value of a section ("Recent Files").
    virtual void RemoveSection(const QString& section) = 0;
    // Writes pending changes where the store has a file.
    virtual void Flush() = 0;
};

// QSettings("Tavix", "Vistrana Viewer") in the platform's native format, or an INI file at a
// given path (tests: a settings file of their own, read again by a second store to check what
// survives a restart).
class QSettingsStore : public SettingsStore {
public:
    QSettingsStore();
    explicit QSettingsStore(const QString& iniPath);
    ~QSettingsStore() override;
    std::optional<QVariant> Value(const QString& key) const override;
    void SetValue(const QString& key, const QVariant& value) override;
    void RemoveSection(const QString& section) override;
    void Flush() override;

private:
    std::unique_ptr<QSettings> settings_;
};

class MemorySettingsStore : public SettingsStore {
public:
    std::optional<QVariant> Value(const QString& key) const override;
    void SetValue(const QString& key, const QVariant& value) override;
    void RemoveSection(const QString& section) override;
    void Flush() override {}
    const std::map<QString, QVariant>& Values() const { return values_; }

private:
    std::map<QString, QVariant> values_;
};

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

// The same operations through the live application object (nothing when there is none), for
// the dialogs that read and write settings.
void ReadRegistrySetting(const QString& name, SettingType type, QString& text, uint32_t& number,
                         uint8_t& flag);
void WriteRegistrySetting(const QString& name, SettingType type, const QString& text, uint32_t number,
                          uint8_t flag);
