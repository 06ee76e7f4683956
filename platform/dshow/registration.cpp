/*
 * Serves a server's entry points from a table of class templates. A class request walks the table
 * by class id and hands back a new factory around the matching creation function. Registration
 * walks the same table and writes or deletes registry keys built from each class id, so removal
 * finds what was written without any saved state. Wide names from the table pass through the UTF-8
 * conversion before they reach the store.
 */
#include "platform/dshow/registration.h"

#include <cstdio>
#include <new>

// Walks the zero-terminated UTF-16 text one unit at a time, joins surrogate pairs into one code
// point and emits one to four bytes for it. Null gives an empty string, the same as empty text.
std::string NarrowFromWide(const char16_t* text) {
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; text[i]; ++i) {
        uint32_t c = text[i];
        // Looking at the next unit stays inside the text, because at the last character it reads
        // the terminator, which fails the range test.
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each half of a pair carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600, which the last branch below writes as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

HRESULT ServerGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked before the table is searched, so an unsupported interface gives E_NOINTERFACE even
    // for a class id that is not listed. Both accepted ids receive the same IClassFactory pointer.
    if (iid != IID_IUnknown && iid != IID_IClassFactory)
        return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (*templates[i].m_ClsID != clsid)
            continue;
        // Allocation without exceptions lets a shortage of memory leave as an HRESULT.
        auto* factory = new (std::nothrow) CClassFactory(templates[i].m_lpfnNew);
        if (!factory)
            return E_OUTOFMEMORY;
        *out = static_cast<IClassFactory*>(factory); // born with its one reference
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerCanUnloadNow() { return CanUnloadServer() ? S_OK : S_FALSE; }

// Failures do not stop the walk: `&=` still evaluates its right side, so the remaining keys are
// written or deleted and the first error only shows in the final result.
HRESULT ServerRegister(bool doRegister, const CFactoryTemplate* templates, int count, const std::string& serverPath,
                       platform::com::RegistryStore& store) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& t = templates[i];
        const std::string id = GuidToString(*t.m_ClsID);
        const std::string classKey = "CLSID\\" + id;
        const std::string filterKey = "Filters\\" + id;
        if (!doRegister) {
            ok &= store.DeleteTree(classKey);
            // Only templates with filter setup data own a "Filters" key, so the others skip this
            // deletion.
            if (t.m_pAMovieSetup_Filter)
                ok &= store.DeleteTree(filterKey);
            continue;
        }
        ok &= store.SetValue(classKey, "", NarrowFromWide(t.m_Name));
        ok &= store.SetValue(classKey + "\\InprocServer32", "", serverPath);
        ok &= store.SetValue(classKey + "\\InprocServer32", "ThreadingModel", "Both");
        const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
        if (!setup)
            continue;
        char merit[16];
        // "0x", eight digits and the terminator take 11 of the 16 bytes.
        std::snprintf(merit, sizeof merit, "0x%08X", setup->dwMerit);
        ok &= store.SetValue(filterKey, "Name", NarrowFromWide(setup->strName));
        ok &= store.SetValue(filterKey, "Merit", merit);
        for (UINT p = 0; p < setup->nPins; ++p) {
            const AMOVIESETUP_PIN& pin = setup->lpPin[p];
            // The pin name is part of the key, so pins of one filter need distinct names; equal
            // names would write over each other's values.
            const std::string pinKey = filterKey + "\\Pins\\" + NarrowFromWide(pin.strName);
            ok &= store.SetValue(pinKey, "Rendered", pin.bRendered ? "1" : "0");
            ok &= store.SetValue(pinKey, "Output", pin.bOutput ? "1" : "0");
            ok &= store.SetValue(pinKey, "Zero", pin.bZero ? "1" : "0");
            ok &= store.SetValue(pinKey, "Many", pin.bMany ? "1" : "0");
            ok &= store.SetValue(pinKey, "ConnectsToFilter",
                                 GuidToString(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL));
            ok &= store.SetValue(pinKey, "ConnectsToPin", NarrowFromWide(pin.strConnectsToPin));
            for (UINT m = 0; m < pin.nMediaTypes; ++m)
                ok &= store.SetValue(pinKey, "MediaType" + std::to_string(m),
                                     GuidToString(*pin.lpMediaType[m].clsMajorType) + "/" +
                                         GuidToString(*pin.lpMediaType[m].clsMinorType));
        }
    }
    return ok ? S_OK : SELFREG_E_CLASS;
}
