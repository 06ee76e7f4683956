/*
 * Checks the COM groundwork: GUIDs as text, a file-backed registry, a class factory and
 * length-prefixed strings. The registry tests open several store objects on one path, since what
 * one writes or deletes must show in the others. The factory test follows one server-wide count
 * through factories, objects and locks, so its steps depend on their order and on CanUnloadServer
 * being true at the start.
 */
#include "platform/com/automation.h"
#include "platform/com/registry_store.h"
#include "platform/com/unknown.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using platform::com::RegistryStore;

TEST(Guid, TextRoundTripAndMalformedText) {
    const GUID g{0x5EE7EC8C, 0xF873, 0x410E, {0x87, 0x1E, 0xAB, 0x91, 0x66, 0x1A, 0x4E, 0xF7}};
    EXPECT_EQ("{5EE7EC8C-F873-410E-871E-AB91661A4EF7}", GuidToString(g));
    EXPECT_EQ(g, GuidFromString("{5ee7ec8c-f873-410e-871e-ab91661a4ef7}").value());
    EXPECT_EQ(g, GuidFromString("5EE7EC8C-F873-410E-871E-AB91661A4EF7").value());
    // In turn: no text, a last group one digit short, a G that is no hex digit, and a first dash
    // one place late, which keeps the total length right.
    for (const char* bad : {"", "{5EE7EC8C-F873-410E-871E-AB91661A4EF}", "{5EE7EC8C-F873-410E-871E-AB91661A4EFG}",
                            "{5EE7EC8CF-873-410E-871E-AB91661A4EF7}"})
        EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
}

TEST(RegistryStore, ValuesKeysAndTreesPersist) {
    testsupport::TempDir dir;
    RegistryStore store(dir.file("sub/registry"));
    ASSERT_TRUE(store.SetValue("CLSID\\{A}\\InprocServer32", "", "/path/with=equals\\and\nbreak"));
    ASSERT_TRUE(store.SetValue("CLSID\\{A}\\InprocServer32", "ThreadingModel", "Both"));
    ASSERT_TRUE(store.SetValue("CLSID\\{B}", "", "other"));
    RegistryStore again(dir.file("sub/registry"));
    // Keys and value names match whatever their case, and GetValue without a name returns the
    // value stored under the empty name.
    EXPECT_EQ("/path/with=equals\\and\nbreak", again.GetValue("clsid\\{a}\\inprocserver32").value());
    EXPECT_EQ("Both", again.GetValue("CLSID\\{A}\\InprocServer32", "threadingmodel").value());
    EXPECT_TRUE(again.KeyExists("CLSID\\{A}"));
    EXPECT_EQ((std::vector<std::string>{"{A}", "{B}"}), again.SubKeys("CLSID"));
    ASSERT_TRUE(again.DeleteTree("CLSID\\{A}"));
    // The first store wrote these values itself, so this holds only if it looks at the file again
    // instead of relying on what it remembers.
    EXPECT_FALSE(store.KeyExists("CLSID\\{A}\\InprocServer32"));
    EXPECT_FALSE(store.KeyExists("CLSID\\{A}"));
    EXPECT_EQ("other", store.GetValue("CLSID\\{B}").value());
    EXPECT_FALSE(store.GetValue("CLSID\\{B}", "missing").has_value());
}

TEST(RegistryStore, ConcurrentWritersLoseNothing) {
    testsupport::TempDir dir;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // With a store of its own per thread, no lock inside a single object can order the
            // writes; the stores have to coordinate through what they share, or one thread's save
            // could wipe out another's keys.
            RegistryStore store(dir.file("registry"));
            for (int i = 0; i < 20; ++i)
                store.SetValue("Key" + std::to_string(t), "v" + std::to_string(i), std::to_string(i));
        });
    for (auto& w : writers)
        w.join();
    RegistryStore store(dir.file("registry"));
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(std::to_string(i), store.GetValue("Key" + std::to_string(t), "v" + std::to_string(i)).value_or(""));
}

class Counted : public CUnknown {
public:
    explicit Counted(IUnknown* outer) : CUnknown("counted", outer) {}
    static CUnknown* Create(IUnknown* outer, HRESULT*) { return new Counted(outer); }
};

TEST(ClassFactory, AggregationRuleAndServerLifetime) {
    EXPECT_TRUE(CanUnloadServer());
    auto* factory = new CClassFactory(Counted::Create);
    EXPECT_FALSE(CanUnloadServer());
    IUnknown* object = nullptr;
    // The factory merely serves as a non-null outer here. An aggregated object must be asked for
    // as IID_IUnknown, so the request for another interface is refused.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IClassFactory,
                                                             reinterpret_cast<void**>(&object)));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)));
    void* none = nullptr;
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IClassFactory, &none));
    EXPECT_EQ(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
    factory->LockServer(TRUE);
    factory->Release();
    EXPECT_EQ(0u, object->Release());
    EXPECT_FALSE(CanUnloadServer());
    factory = new CClassFactory(Counted::Create);
    // Locks count for the server and not for the factory that took them, so a new factory can undo
    // the lock left by the old one, which alone kept the server loaded.
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_TRUE(CanUnloadServer());
}

} // namespace

namespace {

TEST(Bstr, LengthPrefixedCopiesAndNullAsEmpty) {
    BSTR text = SysAllocString(u"stream\u00e9");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 7u);
    EXPECT_EQ(std::u16string(text), u"stream\u00e9");
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const uint8_t*>(text) - 4, 4);
    EXPECT_EQ(prefix, 14u); // bytes, as the prefix holds them
    SysFreeString(text);

    // Embedded zeros count; a null source gives zeros of the asked length.
    const char16_t withZero[] = {u'a', 0, u'b'};
    BSTR counted = SysAllocStringLen(withZero, 3);
    EXPECT_EQ(SysStringLen(counted), 3u);
    EXPECT_EQ(counted[1], 0);
    EXPECT_EQ(counted[3], 0);
    SysFreeString(counted);
    BSTR zeros = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(SysStringLen(zeros), 2u);
    EXPECT_EQ(zeros[0], 0);
    SysFreeString(zeros);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // 0xFFFFFFFF units of two bytes make 8589934590 bytes, and the refusal must come before
    // copying, as the source has only one character.
    EXPECT_EQ(SysAllocStringLen(u"x", 0xFFFFFFFFu), nullptr); // the prefix cannot hold it
}

} // namespace
