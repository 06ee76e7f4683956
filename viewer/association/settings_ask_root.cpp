/*
 * Reads and writes one byte-array value per call through QSettings. Both methods open the settings
 * afresh through Open, which picks the INI file or the native per-user store, so nothing stays
 * open between calls. Without an INI path, a key that names no organisation opens nothing and ends
 * as no value or as false.
 */
#include "viewer/association/settings_ask_root.h"

#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> Open(const QString& iniPath, const QString& applicationKey) {
    if (!iniPath.isEmpty())
        return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    // "SOFTWARE\A\B\C" gives organisation A and application "B\C"; the leading "SOFTWARE" is
    // dropped in any letter case.
    QStringList parts = applicationKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QLatin1String("SOFTWARE"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    if (parts.isEmpty())
        return nullptr;
    const QString organisation = parts.takeFirst();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organisation,
                                       parts.join(QLatin1Char('\\')));
}

} // namespace

std::optional<QByteArray> SettingsAskRoot::ReadBinary(const QString& applicationKey, const QString& name) {
    const std::unique_ptr<QSettings> settings = Open(iniPath_, applicationKey);
    if (!settings || !settings->contains(name))
        return std::nullopt;
    const QVariant value = settings->value(name);
    // An INI file written by hand may hold a number instead of bytes.
    if (value.typeId() != QMetaType::QByteArray) {
        bool isNumber = false;
        const uint number = value.toUInt(&isNumber);
        // Only the low byte is kept: the text 1 becomes the single byte 0x01, and 257 does too.
        if (isNumber)
            return QByteArray(1, static_cast<char>(number & 0xff));
    }
    return value.toByteArray();
}

bool SettingsAskRoot::WriteBinary(const QString& applicationKey, const QString& name,
                                  const QByteArray& bytes) {
    const std::unique_ptr<QSettings> settings = Open(iniPath_, applicationKey);
    if (!settings)
        return false;
    settings->setValue(name, bytes);
    // setValue only changes memory; syncing here makes a failed write show in the status below.
    settings->sync();
    return settings->status() == QSettings::NoError;
}
