#pragma once
// Property pages: a page object a host creates by class id, gives the objects to edit
// (SetObjects), shows inside a parent widget of its own (Activate) and applies. The page's
// controls are Qt widgets; the host's parent is a QWidget passed as the parent handle.
#include "platform/com/unknown.h"
#include "platform/dshow/dshow.h"

class QWidget;

struct PROPPAGEINFO {
    ULONG cb;
    LPWSTR pszTitle; // CoTaskMemAlloc'ed; the caller frees it
    struct {
        LONG cx, cy;
    } size;
    LPWSTR pszDocString;
    LPWSTR pszHelpFile;
    DWORD dwHelpContext;
};

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;

struct IPropertyPageSite : IUnknown {
    virtual HRESULT OnStatusChange(DWORD flags) = 0;

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    // `parent`: the host's QWidget that the page's widget goes into.
    virtual HRESULT Activate(void* parent, const RECT* rect, BOOL modal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT Show(UINT show) = 0;
    virtual HRESULT Move(const RECT* rect) = 0;
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;

protected:
    ~IPropertyPage() = default;
};

inline constexpr IID IID_IPropertyPage{0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite{0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// The command message a page's controls send when the user changes them.
inline constexpr UINT WM_COMMAND = 0x0111;

class CBasePropertyPage : public CUnknown, public IPropertyPage {
public:
    CBasePropertyPage(const char* objectName, IUnknown* outer, int dialogId, const char16_t* title);
    ~CBasePropertyPage() override;
    COM_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT Activate(void* parent, const RECT* rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(UINT show) override;
    HRESULT Move(const RECT* rect) override;
    HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT Apply() override;

    // What a page provides.
    virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // A message from the page's controls; 0 when not handled.
    virtual LONG_PTR OnReceiveMessage(UINT message, uintptr_t wParam, intptr_t lParam);
    // Builds the page's widget (with its controls) under `parent`.
    virtual QWidget* CreateDialog(QWidget* parent) = 0;

    QWidget* Dialog() const { return dialog_; }
    IPropertyPageSite* PageSite() const { return site_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }

private:
    IPropertyPageSite* site_ = nullptr;
    QWidget* dialog_ = nullptr;
    bool dirty_ = false;
    bool connected_ = false;
    int dialogId_;
    std::u16string title_;
};
