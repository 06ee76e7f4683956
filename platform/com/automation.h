#pragma once
// Automation pieces of the component-object layer: length-prefixed BSTR texts and the IDispatch
// interface, as far as a caller of a dual interface needs them.
//
// A BSTR points at UTF-16 characters preceded by their byte count (32 bits) and followed by a
// terminating zero; null is the empty text. What SysAllocString hands out is freed with
// SysFreeString by whichever side receives it.
//
// IDispatch's four methods only hold their slots: a dual interface's own methods follow them in
// its virtual table, and callers here call those directly. The argument types of the four are
// left incomplete, as nothing here calls them.
#include "platform/com/com.h"

using BSTR = char16_t*;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LCID = DWORD;
using DISPID = LONG;

// A copy of the zero-terminated text (null for a null text); null when memory is short.
BSTR SysAllocString(const OLECHAR* text);
// A text of `length` characters copied from `text` (zeros when it is null); null when memory is
// short or the length does not fit the prefix.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a text from SysAllocString or SysAllocStringLen; nothing for null.
void SysFreeString(BSTR text);
// Characters of the text (from its prefix); 0 for null.
UINT SysStringLen(BSTR text);

struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;

protected:
    ~IDispatch() = default;
};
