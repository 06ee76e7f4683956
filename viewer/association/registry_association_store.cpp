/*
 * Plays the registry with nested maps, one set per hive, from folded key path to key and from
 * folded value name to value. Reads of the association look in the user's hive and then in the
 * machine's; its writes go to the user's hive through WriteKey and WriteText, which also log them.
 * Put and PutKey fill the same maps without logging. The ask setting lies in the user's hive under
 * the caller's key, without the classes prefix.
 */
#include "viewer/association/registry_association_store.h"

namespace {

QString Fold(const QString& name) { return name.toCaseFolded(); }

// The two numbers are a size and an error code, which FileTypeRegistrar prints for an open
// command. The size is half the byte count: 8 bytes of data report 4.
StoredText TextOf(const RegistryAssociationStore::Value* value) {
    if (!value)
        return StoredText::Unreadable(0, 2); // the value does not exist
    if (value->type != RegistryAssociationStore::kText &&
        value->type != RegistryAssociationStore::kExpandText)
        return StoredText::Unreadable(static_cast<int>(value->data.size() / 2), 13); // not a text type
    return StoredText::Present(value->text);
}

} // namespace

// Creates the key if needed and keeps the spelling of its first use. Parent keys are not created
// along with it, so each is found only once it has been put itself.
void RegistryAssociationStore::PutKey(Hive hive, const QString& key) {
    Key& k = HiveOf(hive)[Fold(key)];
    if (k.name.isEmpty())
        k.name = key;
}

void RegistryAssociationStore::Put(Hive hive, const QString& key, const QString& name, const Value& value) {
    PutKey(hive, key);
    HiveOf(hive)[Fold(key)].values[Fold(name)] = {name, value};
}

const RegistryAssociationStore::Value* RegistryAssociationStore::Get(Hive hive, const QString& key,
                                                                     const QString& name) const {
    const Hive_& h = HiveOf(hive);
    const auto k = h.find(Fold(key));
    if (k == h.end())
        return nullptr;
    const auto v = k->second.values.find(Fold(name));
    return v == k->second.values.end() ? nullptr : &v->second.second;
}

bool RegistryAssociationStore::HasKey(Hive hive, const QString& key) const {
    return HiveOf(hive).count(Fold(key)) != 0;
}

void RegistryAssociationStore::ClearWrites() {
    writes_.clear();
    notifications_ = 0;
}

bool RegistryAssociationStore::ClassesKeyExists(const QString& key) const {
    const QString path = QLatin1String(kClassesPrefix) + key;
    return HasKey(Hive::CurrentUser, path) || HasKey(Hive::LocalMachine, path);
}

// The fallback works value by value: a user's key that lacks this value still lets the machine's
// value through.
const RegistryAssociationStore::Value* RegistryAssociationStore::ClassesValue(const QString& key,
                                                                              const QString& name) const {
    const QString path = QLatin1String(kClassesPrefix) + key;
    if (const Value* v = Get(Hive::CurrentUser, path, name))
        return v;
    return Get(Hive::LocalMachine, path, name);
}

StoredText RegistryAssociationStore::ReadExtensionProgId(const QString& extension) {
    if (!ClassesKeyExists(extension))
        return StoredText::Missing();
    const StoredText text = TextOf(ClassesValue(extension, QString()));
    // A value that is missing or no text reads as empty.
    return StoredText::Present(text.text);
}

// Unlike ReadExtensionProgId, this passes an unreadable value on as such, so that the caller can
// log it.
StoredText RegistryAssociationStore::ReadOpenCommand(const QString& progId) {
    const QString key = progId + QLatin1String("\\shell\\open\\command");
    if (!ClassesKeyExists(key))
        return StoredText::Missing();
    return TextOf(ClassesValue(key, QString()));
}

QString RegistryAssociationStore::RefusalFor(const QString&) const { return {}; }

// Not subject to FailWrites, which covers values only.
bool RegistryAssociationStore::WriteKey(const QString& key) {
    const QString path = QLatin1String(kClassesPrefix) + key;
    writes_ << path;
    PutKey(Hive::CurrentUser, path);
    return true;
}

bool RegistryAssociationStore::WriteText(const QString& key, const QString& name, const QString& text) {
    const QString path = QLatin1String(kClassesPrefix) + key;
    if (failWrites_) {
        lastError_ = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // One arg call with three texts fills all places at once. Chained calls would also replace the
    // %1 that the open command's text contains.
    writes_ << QStringLiteral("%1|%2=%3").arg(path, name, text);
    Put(Hive::CurrentUser, path, name, Text(text));
    return true;
}

bool RegistryAssociationStore::WriteExtension(const QString& extension, const QString& progId,
                                              const QString&) {
    bool ok = WriteText(extension, QString(), progId);
    // The write stands before the && so that it runs even after an earlier one failed; lastError_
    // then names the last failure.
    ok = WriteText(extension + QLatin1String("\\OpenWithList"), progId, progId) && ok;
    ok = WriteText(extension + QLatin1String("\\OpenWithProgids"), progId, progId) && ok;
    ok = WriteText(extension + QLatin1String("-file"), QString(), progId) && ok;
    return ok;
}

bool RegistryAssociationStore::WriteProgId(const QString& progId, const QString& description,
                                           const QString& executable, const QString& icon) {
    bool ok = WriteText(progId, QString(), description);
    ok = WriteText(progId, QStringLiteral("FriendlyTypeName"), description) && ok;
    ok = WriteText(progId, QStringLiteral("InfoTip"), description) && ok;
    ok = WriteKey(progId + QLatin1String("\\shell")) && ok;
    ok = WriteKey(progId + QLatin1String("\\shell\\open")) && ok;
    // For the executable X this stores "X" "%1". The literal %1 is passed in as an argument,
    // because in the pattern it would be replaced by the path. FileTypeRegistrar::ProgramOfCommand
    // relies on the blank before it being the last one.
    ok = WriteText(progId + QLatin1String("\\shell\\open\\command"), QString(),
                   QStringLiteral("\"%1\" \"%2\"").arg(executable, QStringLiteral("%1"))) &&
         ok;
    ok = WriteText(progId + QLatin1String("\\DefaultIcon"), QString(), icon) && ok;
    return ok;
}

bool RegistryAssociationStore::NotifyChanged() {
    ++notifications_;
    return true;
}

std::optional<QByteArray> RegistryAssociationStore::ReadBinary(const QString& applicationKey,
                                                               const QString& name) {
    const Value* v = Get(Hive::CurrentUser, applicationKey, name);
    if (!v)
        return std::nullopt;
    // The type is not checked: a value made by Text gives empty bytes, which AskToRegister treats
    // as no stored answer.
    return v->data;
}

bool RegistryAssociationStore::WriteBinary(const QString& applicationKey, const QString& name,
                                           const QByteArray& bytes) {
    if (failWrites_)
        return false;
    writes_ << QStringLiteral("%1|%2=%3").arg(applicationKey, name, QString::fromLatin1(bytes.toHex()));
    Put(Hive::CurrentUser, applicationKey, name, Bytes(kBinary, bytes));
    return true;
}
