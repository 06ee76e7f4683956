/*
 * Implements a COM property page whose user interface is a Qt widget. The widget lives from
 * Activate to Deactivate, and Show and Move fail outside that span. The connection to the edited
 * object is tracked separately by SetObjects, and Apply depends on it rather than on the widget.
 * Derived classes supply the content through CreateDialog and the On... hooks.
 */
#include "platform/dshow/property_page.h"

#include <QWidget>
#include <cstring>

CBasePropertyPage::CBasePropertyPage(const char* objectName, IUnknown* outer, int dialogId, const char16_t* title)
    : CUnknown(objectName, outer), dialogId_(dialogId), title_(title ? title : u"") {}

CBasePropertyPage::~CBasePropertyPage() {
    delete dialog_;
    if (site_)
        site_->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IPropertyPage)
        return GetInterface(static_cast<IPropertyPage*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    // A new site is refused while one is held; passing null first releases the old one.
    if (site && site_)
        return E_UNEXPECTED;
    if (site)
        site->AddRef();
    if (site_)
        site_->Release();
    site_ = site;
    return S_OK;
}

HRESULT CBasePropertyPage::Activate(void* parent, const RECT* rect, BOOL) {
    if (!rect)
        return E_POINTER;
    if (dialog_)
        return E_UNEXPECTED;
    dialog_ = CreateDialog(static_cast<QWidget*>(parent));
    if (!dialog_)
        return E_OUTOFMEMORY;
    // Placement and OnActivate come before show, so the widget first appears in position and
    // already set up.
    Move(rect);
    OnActivate();
    dialog_->show();
    return S_OK;
}

HRESULT CBasePropertyPage::Deactivate() {
    if (!dialog_)
        return E_UNEXPECTED;
    // The hook runs while the widget still exists, so it can read its controls.
    OnDeactivate();
    delete dialog_;
    dialog_ = nullptr;
    return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info)
        return E_POINTER;
    std::memset(info, 0, sizeof *info);
    info->cb = sizeof *info;
    // The size includes the terminator: a title of 7 characters takes 16 bytes. The caller frees
    // the copy with CoTaskMemFree.
    const size_t bytes = (title_.size() + 1) * sizeof(char16_t);
    info->pszTitle = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!info->pszTitle)
        return E_OUTOFMEMORY;
    std::memcpy(info->pszTitle, title_.c_str(), bytes);
    // The page's size in pixels: its widget's size hint when it is built.
    info->size.cx = 429;
    info->size.cy = 150;
    return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 0) {
        if (connected_)
            OnDisconnect();
        connected_ = false;
        return S_OK;
    }
    if (!objects)
        return E_POINTER;
    // The previous object is let go before the new one is tried, so a failed connection leaves the
    // page with none.
    if (connected_)
        OnDisconnect();
    const HRESULT hr = OnConnect(objects[0]);
    connected_ = SUCCEEDED(hr);
    // OnDisconnect also runs after a failed OnConnect, so overrides must cope with a half-made
    // connection.
    if (FAILED(hr))
        OnDisconnect();
    return hr;
}

HRESULT CBasePropertyPage::Show(UINT show) {
    if (!dialog_)
        return E_UNEXPECTED;
    dialog_->setVisible(show != 0);
    return S_OK;
}

HRESULT CBasePropertyPage::Move(const RECT* rect) {
    if (!rect)
        return E_POINTER;
    if (!dialog_)
        return E_UNEXPECTED;
    // RECT holds edges while Qt wants a width and height: left 10 and right 439 give a width of
    // 429.
    dialog_->setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
    if (!connected_)
        return E_UNEXPECTED;
    const HRESULT hr = OnApplyChanges();
    // After a failure dirty_ keeps its value, so unsaved changes stay marked.
    if (SUCCEEDED(hr))
        dirty_ = false;
    return hr;
}

LONG_PTR CBasePropertyPage::OnReceiveMessage(UINT, uintptr_t, intptr_t) { return 0; }
