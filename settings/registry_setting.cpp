/*
 * Reads and writes typed settings through a SettingsStore, taking either the store passed in or
 * the application-wide one. Reading converts flags and numbers to registry-style bytes first, so a
 * value kept as bytes, a number or decimal text gives the same result. A missing or unsuitable
 * value leaves the caller's variable as it was, so callers fill in defaults before reading.
 */
#include "settings/registry_setting.h"

#include <QByteArray>
#include <QVariant>

#include "settings/settings_store.h"

namespace {

// Not owned: whoever sets it must keep it alive while it is in use. While null, reads keep the
// defaults and writes are dropped.
SettingsStore* g_applicationStore = nullptr;

// Longest text setting that is read (a longer one is ignored, as a 256-character buffer does).
constexpr int kMaxSettingText = 255;

// A stored value as the bytes a registry value would hold: a byte value as it is, a number as
// four little-endian bytes, a text as UTF-16 code units.
std::optional<QByteArray> StoredBytes(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    bool isNumber = false;
    uint32_t number = 0;
    if (value.typeId() == QMetaType::QString) {
        // An INI store gives numbers back as their decimal text.
        number = value.toString().toUInt(&isNumber);
    } else if (value.canConvert<uint32_t>()) {
        // Narrowing keeps the low 32 bits, so a stored -1 becomes 0xFFFFFFFF.
        number = static_cast<uint32_t>(value.toLongLong(&isNumber));
    }
    if (!isNumber)
        return std::nullopt;
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

void ReadRegistrySetting(const SettingsStore& store, const QString& name, SettingType type, QString& text,
                         uint32_t& number, uint8_t& flag) {
    const std::optional<QVariant> value = store.Value(name);
    if (!value)
        return;
    switch (type) {
    case SETTING_TEXT:
        // Text of 256 or more characters is skipped whole, not shortened; accepted text ends at
        // its first NUL.
        if (value->typeId() == QMetaType::QString) {
            const QString stored = value->toString();
            if (stored.size() <= kMaxSettingText)
                text = stored.left(stored.indexOf(QChar(0)) < 0 ? stored.size() : stored.indexOf(QChar(0)));
        }
        break;
    case SETTING_FLAG:
        // Takes the lowest byte, so a stored number 258 gives flag 2.
        if (auto bytes = StoredBytes(*value); bytes && !bytes->isEmpty())
            flag = static_cast<uint8_t>((*bytes)[0]);
        break;
    case SETTING_NUMBER:
        if (auto bytes = StoredBytes(*value)) {
            // Replaces just the bytes present: one stored byte 05 turns 0x11223344 into
            // 0x11223305.
            for (int i = 0; i < 4 && i < bytes->size(); ++i) {
                number &= ~(0xFFu << (8 * i));
                number |= static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[i])) << (8 * i);
            }
        }
        break;
    }
}

void WriteRegistrySetting(SettingsStore& store, const QString& name, SettingType type, const QString& text,
                          uint32_t number, uint8_t flag) {
    switch (type) {
    case SETTING_TEXT: {
        // Cuts at the first NUL, matching what a read would return.
        const int nul = text.indexOf(QChar(0));
        store.SetValue(name, nul < 0 ? text : text.left(nul));
        break;
    }
    case SETTING_FLAG:
        // Stored as a one-byte array, which StoredBytes hands back unchanged.
        store.SetValue(name, QByteArray(1, static_cast<char>(flag)));
        break;
    case SETTING_NUMBER:
        store.SetValue(name, number);
        break;
    }
}

void SetApplicationSettingsStore(SettingsStore* store) { g_applicationStore = store; }

SettingsStore* ApplicationSettingsStore() { return g_applicationStore; }

void ReadRegistrySetting(const QString& name, SettingType type, QString& text, uint32_t& number,
                         uint8_t& flag) {
    if (g_applicationStore)
        ReadRegistrySetting(*g_applicationStore, name, type, text, number, flag);
}

void WriteRegistrySetting(const QString& name, SettingType type, const QString& text, uint32_t number,
                          uint8_t flag) {
    if (g_applicationStore)
        WriteRegistrySetting(*g_applicationStore, name, type, text, number, flag);
}
