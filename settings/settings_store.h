#pragma once
// The application's settings: values below one root, the nine names of registry_setting.h and the
// recent-file list under "Recent Files/file1" ... "file10". The store is a small interface:
// QSettingsStore keeps them in QSettings("Tavix", "Vistrana Viewer") (on Windows exactly the
// registry key the product has always used), MemorySettingsStore keeps them in memory for tests.
//
// UI thread only.
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

class QSettings;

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
