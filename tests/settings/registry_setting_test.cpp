// What each type of read takes from a stored value.
#include "settings/registry_setting.h"
#include "settings/settings_store.h"

#include <QByteArray>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

// Runs a table of stored values through ReadRegistrySetting, each row with a fresh in-memory store
// and three preset outputs, and compares all three afterwards, so a row also shows that the
// outputs its type does not select stay untouched.
TEST(RegistrySettingTest, EachTypeTakesWhatFitsAndLeavesTheRestUnchanged) {
    struct Case {
        const char* what;
        QVariant stored; // invalid: absent
        SettingType type;
        // Expected outputs after the read; one that should stay unchanged repeats its preset from
        // the loop below.
        QString text;
        uint32_t number;
        uint8_t flag;
    };
    // Bytes 01 02 over 0x11223344 give 0x11220201: the first byte lands lowest and the upper half
    // stays.
    const Case cases[] = {
        {"absent", QVariant(), SETTING_NUMBER, "keep", 0x11223344, 9},
        {"text", QString("C:\\out"), SETTING_TEXT, "C:\\out", 0x11223344, 9},
        {"text of 255", QString(255, 'a'), SETTING_TEXT, QString(255, 'a'), 0x11223344, 9},
        {"text of 256 is ignored", QString(256, 'a'), SETTING_TEXT, "keep", 0x11223344, 9},
        {"a number is no text", 7u, SETTING_TEXT, "keep", 0x11223344, 9},
        {"number", 0xCAFEu, SETTING_NUMBER, "keep", 0xCAFE, 9},
        {"number as INI text", QString("4000000000"), SETTING_NUMBER, "keep", 4000000000u, 9},
        {"two bytes change the low two", QByteArray("\x01\x02", 2), SETTING_NUMBER, "keep", 0x11220201, 9},
        {"a word is no number", QString("abc"), SETTING_NUMBER, "keep", 0x11223344, 9},
        {"flag", QByteArray(1, '\x01'), SETTING_FLAG, "keep", 0x11223344, 1},
        {"flag from a number's low byte", 0x0102u, SETTING_FLAG, "keep", 0x11223344, 2},
        {"empty bytes leave the flag", QByteArray(), SETTING_FLAG, "keep", 0x11223344, 9},
    };
    for (const Case& c : cases) {
        MemorySettingsStore store;
        // A QVariant holding an empty QByteArray is still valid, so that row does store a value,
        // unlike the absent one.
        if (c.stored.isValid())
            store.SetValue("Value", c.stored);
        // These presets must match the table's unchanged values; the number's four bytes differ,
        // so a partial overwrite shows.
        QString text = "keep";
        uint32_t number = 0x11223344;
        uint8_t flag = 9;
        ReadRegistrySetting(store, "Value", c.type, text, number, flag);
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(number, c.number) << c.what;
        EXPECT_EQ(flag, c.flag) << c.what;
    }
}

} // namespace
