// The plug-in's entry points, the only symbols the library exports, and its load and unload.
#include "filter/ds_type_conv.h"
#include "filter/quadec_codec_filter.h"
#include "filter/quadec_interfaces.h"
#include "filter/utilities/cm_ffmpeg.h"
#include "filter/utilities/filter_logger.h"
#include "platform/com/registry_store.h"
#include "platform/dshow/registration.h"

#include <cstdio>
#include <dlfcn.h>

// Extern "C" keeps the name unmangled so a host can look it up as plain text, and default
// visibility exports it even when the build hides symbols.
#define QUADEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};

// The literal 2 must match the number of entries in kPins. MERIT_DO_NOT_USE keeps automatic graph
// building from choosing the filter; a host has to add it explicitly.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_QuadecCodecFilter, u"Brenic Codec", MERIT_DO_NOT_USE, 2, kPins};

const CFactoryTemplate kTemplates[] = {
    {u"Brenic Decoder", &CLSID_QuadecCodecFilter, QuadecCodecFilter::CreateInstance, nullptr, &kFilterSetup},
};
constexpr int kTemplateCount = sizeof kTemplates / sizeof kTemplates[0];

// Asks the dynamic loader which file holds this function's own address, which gives the library's
// path rather than the host program's. The result is empty when the loader cannot tell.
std::string ModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname)
        return info.dli_fname;
    return {};
}

__attribute__((destructor)) void LibraryDetach() {
    std::fputs("DLL Process Detached.\n", stdout);
    std::fflush(stdout);
    // Nothing of the library may stay reachable from FFmpeg once its code is unmapped.
    CMFFmpeg::DestroyInstance();
    DSTypeConv::DestroyInstance();
    FilterLogger::DestroyInstance();
}

} // namespace

QUADEC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return ServerGetClassObject(kTemplates, kTemplateCount, clsid, iid, out);
}

QUADEC_EXPORT HRESULT DllCanUnloadNow() { return ServerCanUnloadNow(); }

QUADEC_EXPORT HRESULT DllRegisterServer() {
    const std::string path = ModulePath();
    // Registration needs a file to point at, so without a path it fails before the store is
    // opened.
    if (path.empty())
        return SELFREG_E_CLASS;
    platform::com::RegistryStore store(platform::com::RegistryStore::DefaultPath());
    return ServerRegister(true, kTemplates, kTemplateCount, path, store);
}

// Unlike registration, this goes ahead even when ModulePath returns an empty string.
QUADEC_EXPORT HRESULT DllUnregisterServer() {
    platform::com::RegistryStore store(platform::com::RegistryStore::DefaultPath());
    return ServerRegister(false, kTemplates, kTemplateCount, ModulePath(), store);
}
