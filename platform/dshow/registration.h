#pragma once
// Class-factory templates and filter setup data, and what a server's four entry points do with
// them: hand out class factories, answer whether the server may unload, and write or remove its
// registration in the registry store.
//
// Registration writes, per template, "CLSID\{id}" with the template name as default value and
// "CLSID\{id}\InprocServer32" with the server path as default value and ThreadingModel "Both";
// for a template with filter setup data also "Filters\{id}" with the values Name, Merit (hex,
// "0x00200000") and, per pin, "Filters\{id}\Pins\<name>" with Rendered, Output, Zero, Many
// ("0"/"1"), ConnectsToFilter, ConnectsToPin and MediaType<n> ("{major}/{sub}").
#include "platform/com/registry_store.h"
#include "platform/com/unknown.h"
#include "platform/dshow/dshow.h"

#include <string>

struct AMOVIESETUP_MEDIATYPE {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};

struct AMOVIESETUP_PIN {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nMediaTypes;
    const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

struct CFactoryTemplate {
    LPCWSTR m_Name;
    const CLSID* m_ClsID;
    CreateInstanceFunction m_lpfnNew;
    void (*m_lpfnInit)(BOOL loading, const CLSID* clsid);
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

// DllGetClassObject over a template table: a new class factory for a listed class id.
HRESULT ServerGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid, void** out);
// DllCanUnloadNow: S_OK when no object, factory or lock of the server lives, else S_FALSE.
HRESULT ServerCanUnloadNow();
// DllRegisterServer / DllUnregisterServer over a template table; `serverPath` is the module's file.
HRESULT ServerRegister(bool doRegister, const CFactoryTemplate* templates, int count, const std::string& serverPath,
                       platform::com::RegistryStore& store);

// UTF-16 to UTF-8 for registry texts.
std::string NarrowFromWide(const char16_t* text);
