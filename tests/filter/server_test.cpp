// The plug-in as a COM server: registration into the registry store, creation by class id, its
// interfaces, the property page shown headless, and unregistration.
#include "platform/com/registry_store.h"
#include "platform/dshow/property_page.h"
#include "tests/filter/filter_test_util.h"
#include "tests/support/qt_app.h"

#include <QCheckBox>
#include <QLocale>
#include <QLineEdit>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

namespace filtertest {
namespace {

using platform::com::RegistryStore;

// Both keys are relative to the store's root. The checks after registration and after
// unregistration use the same strings, so what was seen to appear is also what must be gone.
const std::string kFilterKey = "CLSID\\" + GuidToString(CLSID_QuadecCodecFilter);
const std::string kPageKey = "CLSID\\" + GuidToString(CLSID_TransformFilterPropertyPage);

template <class I> I* Get(IUnknown* object, REFIID iid, HRESULT* result = nullptr) {
    void* out = nullptr;
    const HRESULT hr = object->QueryInterface(iid, &out);
    if (result)
        *result = hr;
    return static_cast<I*>(out);
}

TEST(Server, RegistersIsFoundByClassIdAndUnregisters) {
    testsupport::TempDir dir;
    const std::string store = dir.file("registry");
    // Set before RegisterServer, so that registration goes to a file in the temporary directory,
    // the same one `registry` reads below.
    setenv("VISTRANA_REGISTRY_FILE", store.c_str(), 1);
    ASSERT_EQ(S_OK, Lib().RegisterServer());
    RegistryStore registry(store);
    // A missing value becomes an empty string, so it fails the comparison with both texts shown
    // instead of throwing.
    EXPECT_EQ("Brenic Decoder", registry.GetValue(kFilterKey).value_or(""));
    EXPECT_EQ("Brenic Decoder Property Page", registry.GetValue(kPageKey).value_or(""));
    EXPECT_EQ("Both", registry.GetValue(kFilterKey + "\\InprocServer32", "ThreadingModel").value_or(""));
    const std::string filters = "Filters\\" + GuidToString(CLSID_QuadecCodecFilter);
    EXPECT_EQ("Brenic Codec", registry.GetValue(filters, "Name").value_or(""));
    // Compared as text: the 0x prefix and the padding to eight digits are part of what must be
    // stored.
    EXPECT_EQ("0x00200000", registry.GetValue(filters, "Merit").value_or(""));
    EXPECT_EQ((std::vector<std::string>{"Input", "Output"}), registry.SubKeys(filters + "\\Pins"));
    EXPECT_EQ("1", registry.GetValue(filters + "\\Pins\\Output", "Output").value_or(""));
    EXPECT_EQ("0", registry.GetValue(filters + "\\Pins\\Input", "Output").value_or(""));
    // GUID_NULL as subtype is DirectShow's wildcard: the pin is registered for video of any
    // subtype.
    EXPECT_EQ(GuidToString(MEDIATYPE_Video) + "/" + GuidToString(GUID_NULL),
              registry.GetValue(filters + "\\Pins\\Input", "MediaType0").value_or(""));

    // A host finds the server by class id and loads it from the registered path.
    const std::string path = registry.GetValue(kFilterKey + "\\InprocServer32").value_or("");
    // canonical() resolves links and relative parts, so two spellings of one file compare equal.
    // It throws if the path does not exist, which also fails the test when nothing was registered.
    EXPECT_EQ(std::filesystem::canonical(filterhost::PluginPath()), std::filesystem::canonical(path));
    filterhost::Library found(path);
    ASSERT_TRUE(found.ok()) << found.error();
    IUnknown* object = found.Create(CLSID_QuadecCodecFilter);
    ASSERT_NE(nullptr, object);
    // Asked while `object` is alive: S_FALSE says the library is still in use. After the Release
    // below the answer could differ.
    EXPECT_EQ(S_FALSE, found.CanUnloadNow());
    object->Release();

    ASSERT_EQ(S_OK, Lib().UnregisterServer());
    EXPECT_FALSE(registry.KeyExists(kFilterKey));
    EXPECT_FALSE(registry.KeyExists(kPageKey));
    EXPECT_FALSE(registry.KeyExists(filters));
    unsetenv("VISTRANA_REGISTRY_FILE");
}

TEST(Server, ClassFactoryRefusesUnknownClassesAndAggregationOfInterfaces) {
    void* out = nullptr;
    // An interface id is a well-formed GUID that names no class, so the refusal is about the class
    // and not about the form of the argument.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, Lib().GetClassObject(IID_IQuadecCodecInterface, IID_IClassFactory, &out));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, Lib().GetClassObject(CLSID_QuadecCodecFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    filterhost::Graph outer;
    // A non-null outer object asks for aggregation, and COM allows that only with IID_IUnknown as
    // the requested interface. Asking for IBaseFilter must therefore be refused.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(static_cast<IFilterGraph*>(&outer), IID_IBaseFilter, &out));
    factory->Release();
}

TEST(FilterObject, AnswersItsInterfacesInOrderAndNotIPersistStream) {
    IUnknown* object = Lib().Create(CLSID_QuadecCodecFilter);
    ASSERT_NE(nullptr, object);
    auto* filter = Get<IBaseFilter>(object, IID_IBaseFilter);
    ASSERT_NE(nullptr, filter);
    for (const IID& iid : {IID_IUnknown, IID_IMediaFilter, IID_IPersist, IID_IQuadecCodecInterface,
                           IID_IQuadecCodecInterfaceVersion, IID_IQuadecCodecInterfaceCache, IID_ISpecifyPropertyPages,
                           IID_IYUVRegisterCallback}) {
        HRESULT hr = E_FAIL;
        IUnknown* i = Get<IUnknown>(object, iid, &hr);
        EXPECT_EQ(S_OK, hr) << GuidToString(iid);
        // Every interface leads back to the one filter.
        IBaseFilter* back = i ? Get<IBaseFilter>(i, IID_IBaseFilter) : nullptr;
        // Compares the IBaseFilter pointers, not `i` itself: interfaces of one object may lie at
        // different addresses.
        EXPECT_EQ(filter, back);
        if (back)
            back->Release();
        if (i)
            i->Release();
    }
    auto* codec = Get<IQuadecCodecInterface>(object, IID_IQuadecCodecInterface);
    // Cast to void* to compare the bare addresses: the two interfaces are separate parts of the
    // object, so a pointer to one can't be used as the other.
    EXPECT_NE(static_cast<void*>(codec), static_cast<void*>(filter));
    // Starts as S_OK, so the E_NOINTERFACE expected below must have come from the query.
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, Get<IUnknown>(object, IID_IPersistStream, &hr));
    EXPECT_EQ(E_NOINTERFACE, hr);
    // A null out pointer changes no count: one AddRef and one Release come back as 2 and 1 more.
    EXPECT_EQ(E_POINTER, object->QueryInterface(IID_IQuadecCodecInterface, nullptr));

    CLSID clsid{};
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_QuadecCodecFilter, clsid);
    auto* version = Get<IQuadecCodecInterfaceVersion>(object, IID_IQuadecCodecInterfaceVersion);
    EXPECT_EQ(3763044, version->GetVersion());
    auto* pages = Get<ISpecifyPropertyPages>(object, IID_ISpecifyPropertyPages);
    CAUUID list{};
    EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
    ASSERT_EQ(S_OK, pages->GetPages(&list));
    ASSERT_EQ(1u, list.cElems);
    EXPECT_EQ(CLSID_TransformFilterPropertyPage, list.pElems[0]);
    // GetPages allocates the array and the caller frees it.
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(E_FAIL, codec->SetLogCallback(nullptr));
    EXPECT_EQ(S_OK, codec->SetH2634CIFHandling(false));
    pages->Release();
    version->Release();
    codec->Release();
    filter->Release();
    // Create gave one reference and each successful query one more, all released by now. Zero here
    // proves that no call above, failed ones included, left a reference behind.
    EXPECT_EQ(0u, object->Release());
}

// A filter gone must not be reached by the process-wide logger through another filter's work.
TEST(FilterObject, ReleasedFilterGetsNoMoreTexts) {
    // Declared outside the block so that it outlives the filter: a late text would be recorded
    // here, not written to a dead object.
    LogRecorder first;
    {
        Chain a(Lib());
        a.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogCallback(&first);
    }
    // Drops what the first filter logged during its own life, its teardown included; only texts
    // from the second filter's work count.
    first.Clear();
    const Stream& stream = GetStream(Codec::Mjpg);
    Chain b(Lib());
    b.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogLevel(0);
    ASSERT_EQ(S_OK, b.Connect(filterhost::VideoType(MEDIASUBTYPE_MJPG, 176, 144), PartialType(MEDIASUBTYPE_YV12)));
    ASSERT_EQ(S_OK, b.Run());
    PushAll(b, stream);
    EXPECT_TRUE(first.entries.empty());
    // The logger is shared by the process, so the level set to 0 above must not stay for later
    // tests.
    b.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetLogLevel(2);
}

// Lives on the stack, so its counts are fixed numbers and Release deletes nothing. The page must
// let go of it before it leaves scope.
struct Site : IPropertyPageSite {
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnStatusChange(DWORD flags) override {
        changes.push_back(flags);
        return S_OK;
    }
    std::vector<DWORD> changes;
};

// Owns one reference to the page and the widget it is shown in. The destructor's body runs before
// the members are destroyed, so the page is released while `parent` still exists.
struct Page {
    Page() {
        IUnknown* object = Lib().Create(CLSID_TransformFilterPropertyPage);
        page = object ? Get<IPropertyPage>(object, IID_IPropertyPage) : nullptr;
        if (object)
            object->Release();
    }
    ~Page() {
        if (page)
            page->Release();
    }
    // Finds a control by its Qt object name; null if there is none of that type, as before
    // Activate has filled `parent`.
    template <class W> W* Control(const char* id) { return parent.findChild<W*>(id); }
    // Selecting everything first makes the typed keys replace the old text. Real key events take
    // the path of a user's input, so the page notices the change.
    void Type(const char* id, const char* text) {
        QLineEdit* edit = Control<QLineEdit>(id);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    IPropertyPage* page = nullptr;
    QWidget parent;
};

TEST(PropertyPage, ShowsChecksAndKeepsValuesIndependentOfTheLocale) {
    // Must come before Page, whose QWidget can't be built without an application object.
    TestApplication();
    // A locale with a decimal comma (Qt's default, and the C library's where it is installed)
    // must change neither what is shown nor what is read.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Returns the name of the locale now set, or null if it isn't installed and nothing changed.
    // The end of the test restores "C" only in the first case.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    Page p;
    ASSERT_NE(nullptr, p.page);
    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, p.page->GetPageInfo(&info));
    EXPECT_EQ(u"Brenic ImageTransform Filter Property Page", std::u16string(info.pszTitle));
    CoTaskMemFree(info.pszTitle);

    // Only the decoder filter will do.
    filterhost::Graph notAFilter;
    IUnknown* other = static_cast<IFilterGraph*>(&notAFilter);
    EXPECT_EQ(E_NOINTERFACE, p.page->SetObjects(1, &other));
    IUnknown* filter = Lib().Create(CLSID_QuadecCodecFilter);
    ASSERT_EQ(S_OK, p.page->SetObjects(1, &filter));
    Site site;
    ASSERT_EQ(S_OK, p.page->SetPageSite(&site));
    const RECT place{0, 0, 430, 150};
    ASSERT_EQ(S_OK, p.page->Activate(&p.parent, &place, FALSE));
    EXPECT_TRUE(site.changes.empty()); // filling the controls does not make the page dirty
    EXPECT_EQ("0.000000", p.Control<QLineEdit>("1012")->text().toStdString());

    p.Type("1012", "20");
    // With a decimal comma in force, a locale-dependent parser would stop at the dot and read 10;
    // 10.500000 is expected back.
    p.Type("1014", "10.5");
    p.Type("1013", "100");
    p.Type("1015", "55abc");
    QTest::mouseClick(p.Control<QCheckBox>("1017"), Qt::LeftButton);
    EXPECT_FALSE(site.changes.empty());
    EXPECT_EQ(S_OK, p.page->IsPageDirty());
    ASSERT_EQ(S_OK, p.page->Apply());
    auto* page = dynamic_cast<CBasePropertyPage*>(p.page);
    ASSERT_NE(nullptr, page);

    // x1 above x2 is refused as a whole; the switches are still taken.
    p.Type("1012", "30");
    // 30 is above 10, so 20 and 100 stay in force. Apply still returns S_OK: the refusal only
    // shows once the page is filled again.
    p.Type("1013", "10");
    QTest::mouseClick(p.Control<QCheckBox>("1016"), Qt::LeftButton);
    ASSERT_EQ(S_OK, p.page->Apply());
    // 100.5 anywhere is refused; text without a number reads as 0 (and 0 <= 10 is fine).
    p.Type("1012", "100.5");
    ASSERT_EQ(S_OK, p.page->Apply());
    ASSERT_EQ(S_OK, p.page->Deactivate());
    // Activating again fills the controls from the values kept, so the checks see those and not
    // the text last typed, such as 100.5.
    ASSERT_EQ(S_OK, p.page->Activate(&p.parent, &place, FALSE));
    EXPECT_EQ("20.000000", p.Control<QLineEdit>("1012")->text().toStdString());
    EXPECT_EQ("10.500000", p.Control<QLineEdit>("1014")->text().toStdString());
    EXPECT_EQ("100.000000", p.Control<QLineEdit>("1013")->text().toStdString());
    // "55abc" was read up to its first letter, giving 55.
    EXPECT_EQ("55.000000", p.Control<QLineEdit>("1015")->text().toStdString());
    EXPECT_TRUE(p.Control<QCheckBox>("1017")->isChecked());
    EXPECT_TRUE(p.Control<QCheckBox>("1016")->isChecked());
    EXPECT_FALSE(p.Control<QCheckBox>("1018")->isChecked());
    // Reads as 0, which is not above 100, so this time the pair is accepted and 0 replaces 20.
    p.Type("1012", "nothing");
    p.Type("1013", "100");
    ASSERT_EQ(S_OK, p.page->Apply());
    ASSERT_EQ(S_OK, p.page->Deactivate());
    ASSERT_EQ(S_OK, p.page->Activate(&p.parent, &place, FALSE));
    EXPECT_EQ("0.000000", p.Control<QLineEdit>("1012")->text().toStdString());
    ASSERT_EQ(S_OK, p.page->Deactivate());

    // Takes the filter away from the page; with no object to write to, Apply must fail.
    ASSERT_EQ(S_OK, p.page->SetObjects(0, nullptr));
    EXPECT_EQ(E_UNEXPECTED, p.page->Apply());
    // `site` was declared after `p` and is destroyed first, so the page has to drop it here,
    // before its own release.
    p.page->SetPageSite(nullptr);
    filter->Release();
    if (previous)
        std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace filtertest
