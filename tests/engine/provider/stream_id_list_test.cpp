// Stream-id lists from an installation component: asked for through the component object's
// optional interface, parsed, and the text and the interface released again.
#include <gtest/gtest.h>

#include "engine/provider/stream_id_list_source.h"
#include "engine/provider/video_provider_factory.h"
#include "platform/com/unknown.h"

namespace {

// A component with the list interface, answering a fixed text (null: no text) and result.
class ListComponent : public CUnknown, public IStreamIdListSource {
public:
    ListComponent(const char16_t* text, HRESULT result, bool offersList)
        : CUnknown("list component", nullptr), text_(text), result_(result), offersList_(offersList) {}
    COM_DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out != nullptr && offersList_ && iid == IID_IStreamIdListSource)
            return GetInterface(static_cast<IStreamIdListSource*>(this), out);
        if (out != nullptr && offersList_ && iid == IID_IDispatch)
            return GetInterface(static_cast<IDispatch*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT GetStreamIdList(BSTR* text) override {
        ++calls;
        *text = text_ != nullptr ? SysAllocString(text_) : nullptr;
        return result_;
    }
    int calls = 0;

private:
    const char16_t* text_;
    HRESULT result_;
    bool offersList_;
};

// Holds the caller's reference and tells how many remain.
struct Held {
    explicit Held(ListComponent* component) : object(component) { object->NonDelegatingUnknown()->AddRef(); }
    ~Held() { object->NonDelegatingUnknown()->Release(); }
    ULONG Count() {
        object->NonDelegatingUnknown()->AddRef();
        return object->NonDelegatingUnknown()->Release();
    }
    IUnknown* Unknown() { return object->NonDelegatingUnknown(); }
    ListComponent* object;
};

TEST(StreamIdListQuery, ParsesTheDeliveredTextAndReleasesWhatItTook) {
    struct Row {
        const char16_t* text;
        HRESULT result;
        bool offersList;
        std::vector<std::wstring> ids;
        int number;
        int calls;
    } rows[] = {
        // Three lines, two ids and the number 7; a surrogate pair arrives as one character.
        {u"vssguid:{1234}\n7\nx vssguid:\U0001F600",
         S_OK,
         true,
         {L"vssguid:{1234}", L"x vssguid:\U0001F600"},
         7,
         1},
        {u"", S_OK, true, {}, 0, 1},                 // empty text
        {nullptr, S_OK, true, {}, 0, 1},             // no text
        {u"vssguid:{1}\n3", E_FAIL, true, {}, 0, 1}, // the call failed
        {u"vssguid:{1}\n3", S_OK, false, {}, 0, 0},  // no such interface
    };
    for (const Row& r : rows) {
        Held held(new ListComponent(r.text, r.result, r.offersList));
        const ULONG before = held.Count();
        const StreamIdList list = QueryStreamIdList(held.Unknown());
        EXPECT_EQ(list.ids, r.ids);
        EXPECT_EQ(list.number, r.number);
        EXPECT_EQ(held.object->calls, r.calls);
        EXPECT_EQ(held.Count(), before); // the interface was released
    }
    const StreamIdList none = QueryStreamIdList(nullptr);
    EXPECT_TRUE(none.ids.empty());
    EXPECT_EQ(none.number, 0);
}

} // namespace
