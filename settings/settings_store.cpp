/*
 * Backs one key-value interface two ways: by forwarding to an owned QSettings object, or by a map
 * that lasts only as long as its store.
 */
#include "settings/settings_store.h"

#include <QSettings>

// ---- QSettingsStore ----

QSettingsStore::QSettingsStore() : settings_(std::make_unique<QSettings>("Tavix", "Vistrana Viewer")) {}

QSettingsStore::QSettingsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

// Defined here, where QSettings is a complete type, because unique_ptr must be able to delete it.
QSettingsStore::~QSettingsStore() = default;

std::optional<QVariant> QSettingsStore::Value(const QString& key) const {
    // Asked first because value() alone returns an invalid QVariant for an absent key, not
    // nullopt.
    if (!settings_->contains(key))
        return std::nullopt;
    return settings_->value(key);
}

void QSettingsStore::SetValue(const QString& key, const QVariant& value) { settings_->setValue(key, value); }

void QSettingsStore::RemoveSection(const QString& section) { settings_->remove(section); }

void QSettingsStore::Flush() { settings_->sync(); }

// ---- MemorySettingsStore ----

std::optional<QVariant> MemorySettingsStore::Value(const QString& key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void MemorySettingsStore::SetValue(const QString& key, const QVariant& value) { values_[key] = value; }

void MemorySettingsStore::RemoveSection(const QString& section) {
    // The slash limits the match: "Recent Files/file1" goes, "Recent Files 2/file1" stays.
    const QString prefix = section + "/";
    for (auto it = values_.begin(); it != values_.end();) {
        if (it->first.startsWith(prefix))
            it = values_.erase(it);
        else
            ++it;
    }
}
