#pragma once
// The registry layout of the association, kept in memory: the current user's and the machine's
// hives, with reads through the merged classes root (a key present in either; a value from the
// user's key first) and writes only under the user's "Software\Classes\". Key and value names
// compare without regard to letter case, as the registry's do; data compare exactly.
//
// Written for the extension E, ProgID I and executable X (all values text):
//   E (default) = I;  E\OpenWithList I = I;  E\OpenWithProgids I = I;  E-file (default) = I
//   I (default), FriendlyTypeName, InfoTip = the description;  I\shell and I\shell\open (keys)
//   I\shell\open\command (default) = "X" "%1";  I\DefaultIcon (default) = the icon text
// It also serves as the ask root (the user's hive), and counts every write and notification so
// that tests see what a check changed.
#include "viewer/association/association_store.h"

#include <QString>
#include <QStringList>

#include <map>

class RegistryAssociationStore : public AssociationStore, public AskSettingRoot {
public:
    enum class Hive { CurrentUser, LocalMachine };
    enum ValueType { kText = 1, kExpandText = 2, kBinary = 3, kNumber = 4 };
    struct Value {
        int type = kText;
        QString text;    // kText, kExpandText
        QByteArray data; // every other type
    };

    // Setting up a case: keys and values written directly, not counted as writes.
    void Put(Hive hive, const QString& key, const QString& name, const Value& value);
    void PutKey(Hive hive, const QString& key);
    static Value Text(const QString& text) { return {kText, text, {}}; }
    static Value Bytes(int type, const QByteArray& data) { return {type, {}, data}; }

    // What is stored (no merging); null when absent. The empty name is the default value.
    const Value* Get(Hive hive, const QString& key, const QString& name) const;
    bool HasKey(Hive hive, const QString& key) const;

    // Every write since the last ClearWrites, as "key|name=data" (a key-only write as "key"),
    // keys relative to the user's hive.
    const QStringList& Writes() const { return writes_; }
    int Notifications() const { return notifications_; }
    void ClearWrites();
    // From now on every value write fails (a key the user may not write).
    void FailWrites(bool fail) { failWrites_ = fail; }

    StoredText ReadExtensionProgId(const QString& extension) override;
    StoredText ReadOpenCommand(const QString& progId) override;
    QString RefusalFor(const QString& executable) const override;
    bool WriteExtension(const QString& extension, const QString& progId, const QString& description) override;
    bool WriteProgId(const QString& progId, const QString& description, const QString& executable,
                     const QString& icon) override;
    bool NotifyChanged() override;
    QString LastError() const override { return lastError_; }

    std::optional<QByteArray> ReadBinary(const QString& applicationKey, const QString& name) override;
    bool WriteBinary(const QString& applicationKey, const QString& name, const QByteArray& bytes) override;

    static constexpr const char* kClassesPrefix = "Software\\Classes\\";

private:
    struct Key {
        QString name;                                        // as first written
        std::map<QString, std::pair<QString, Value>> values; // folded name -> (name, value)
    };
    using Hive_ = std::map<QString, Key>; // folded path -> key

    Hive_& HiveOf(Hive hive) { return hive == Hive::CurrentUser ? user_ : machine_; }
    const Hive_& HiveOf(Hive hive) const { return hive == Hive::CurrentUser ? user_ : machine_; }
    // The classes root: a key under either hive's "Software\Classes\".
    bool ClassesKeyExists(const QString& key) const;
    const Value* ClassesValue(const QString& key, const QString& name) const;
    bool WriteKey(const QString& key);
    bool WriteText(const QString& key, const QString& name, const QString& text);

    Hive_ user_;
    Hive_ machine_;
    QStringList writes_;
    int notifications_ = 0;
    bool failWrites_ = false;
    QString lastError_;
};
