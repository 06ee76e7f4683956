#pragma once
// The ask root of the viewer: the current user's settings through QSettings. The application
// key "SOFTWARE\<organisation>\<application>" maps onto QSettings(<organisation>,
// <application>), which on Windows is exactly that registry key (and on Linux
// $XDG_CONFIG_HOME/<organisation>/<application>.conf). A binary value is a QByteArray.
#include "viewer/association/association_store.h"

#include <QString>

class SettingsAskRoot : public AskSettingRoot {
public:
    // The native store; with an INI path, that file for every application key (tests).
    SettingsAskRoot() = default;
    explicit SettingsAskRoot(const QString& iniPath) : iniPath_(iniPath) {}

    std::optional<QByteArray> ReadBinary(const QString& applicationKey, const QString& name) override;
    bool WriteBinary(const QString& applicationKey, const QString& name, const QByteArray& bytes) override;

private:
    QString iniPath_;
};
