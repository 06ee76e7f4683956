#pragma once
// Typed reads and writes of one setting, as the viewer and the export dialogs make them
// (ReadRegistrySetting / WriteRegistrySetting), and the value names they share.
//
// UI thread only.
#include <QString>

#include <cstdint>

class SettingsStore;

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

// Only the output of the given type is touched, and only when the value is found and fits:
// text up to 255 characters; a flag takes the first stored byte (a number's low byte); a
// number takes up to four stored bytes (a shorter byte value changes only the low bytes).
void ReadRegistrySetting(const SettingsStore& store, const QString& name, SettingType type, QString& text,
                         uint32_t& number, uint8_t& flag);
// Writes the input of the given type; other types write nothing.
void WriteRegistrySetting(SettingsStore& store, const QString& name, SettingType type, const QString& text,
                          uint32_t number, uint8_t flag);

// The application's store, which the operations below use: set by the application object for
// its lifetime; null (the default) makes them do nothing. The store must outlive its setting.
void SetApplicationSettingsStore(SettingsStore* store);
SettingsStore* ApplicationSettingsStore();

// The same operations on the application's store (nothing when there is none), for the dialogs
// that read and write settings.
void ReadRegistrySetting(const QString& name, SettingType type, QString& text, uint32_t& number,
                         uint8_t& flag);
void WriteRegistrySetting(const QString& name, SettingType type, const QString& text, uint32_t number,
                          uint8_t flag);
