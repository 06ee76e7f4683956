#pragma once
// Helpers of the provider tests: a written export opened by its address.
#include <memory>
#include <string>

#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

namespace providertest {

inline std::wstring Wide(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c);
    return w;
}

inline make_export::CameraOptions Camera(make_export::Codec codec, int gop, int entries) {
    make_export::CameraOptions cam;
    cam.codec = codec;
    cam.width = 128; // a standard H.263 size, small enough for every codec
    cam.height = 96;
    cam.fps = 25;
    cam.gop = gop;
    cam.entries = entries;
    return cam;
}

struct OpenedExport {
    make_export::Manifest manifest;
    std::unique_ptr<CVistranaVideoDBProvider> provider;
};

// Writes the export into dir and logs a provider in to its first camera.
inline OpenedExport Open(const testsupport::TempDir& dir, make_export::ExportOptions options,
                         const std::wstring& password = L"", int keyLength = 64) {
    options.folder = dir.path();
    OpenedExport out;
    out.manifest = make_export::WriteExport(options);
    out.provider = std::make_unique<CVistranaVideoDBProvider>();
    const std::wstring base = Wide(out.manifest.cameras.at(0).basePath.string());
    if (!out.provider->SetURL(MakeDatabaseAddress(password, keyLength, base)) || !out.provider->Login())
        out.provider.reset();
    return out;
}

// Frame number the picture shows (24-bit BGR pictures), -1 without one.
inline int64_t FrameNumber(const DecodedFrameRef& picture) {
    if (!picture || picture->GetFormat() != FRAME_FORMAT_BGR24 || picture->GetPlane0() == nullptr)
        return -1;
    return make_export::ReadFrameNumberFromBgr(picture->GetPlane0(), static_cast<int>(picture->GetWidth()),
                                               static_cast<int>(picture->GetHeight()),
                                               static_cast<int>(picture->GetWidth() * 3));
}

} // namespace providertest
