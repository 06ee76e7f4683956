/*
 * Manages who owns the format block and the pUnk reference inside an AM_MEDIA_TYPE. CMediaType
 * copies through CopyMediaType and lets go through FreeMediaType, while CreateMediaType and
 * DeleteMediaType do the same for structures that themselves sit in task memory. pbFormat and
 * cbFormat must change together, because comparing and copying read cbFormat bytes from the block.
 * A table at the end turns known GUIDs into text.
 */
#include "platform/dshow/media_type.h"

#include <cstring>

namespace {
void Clear(AM_MEDIA_TYPE& type) { std::memset(&type, 0, sizeof type); }
} // namespace

CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    Clear(*this);
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type) : AM_MEDIA_TYPE() {
    Clear(*this);
    CopyMediaType(this, &type);
}

CMediaType::CMediaType(const CMediaType& type) : AM_MEDIA_TYPE() {
    Clear(*this);
    CopyMediaType(this, &type);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    // The old contents are freed before the copy, so self-assignment would free the very block
    // about to be read.
    if (&type != this) {
        FreeMediaType(*this);
        CopyMediaType(this, &type);
    }
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) { return *this = static_cast<const AM_MEDIA_TYPE&>(type); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

bool CMediaType::operator==(const CMediaType& o) const {
    // Sample size, flags and pUnk take no part in equality. The zero-length test keeps memcmp away
    // from null blocks.
    return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype &&
           cbFormat == o.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, o.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        // lSampleSize keeps its old value: after SetSampleSize(4096) and then SetSampleSize(0) the
        // field still holds 4096, but GetSampleSize returns 0 because the flag is off.
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    // The old block goes first, so a pointer taken from Format() is dead after this call even when
    // it returns null.
    ResetFormatBuffer();
    if (length == 0)
        return nullptr;
    pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!pbFormat)
        return nullptr;
    std::memset(pbFormat, 0, length);
    cbFormat = length;
    return pbFormat;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    // `format` must not point into this type's own block, which AllocFormatBuffer frees before the
    // memcpy. Length 0 is handled apart because the null returned for it is not a failure.
    if (length && !AllocFormatBuffer(length))
        return false;
    if (!length)
        ResetFormatBuffer();
    else
        std::memcpy(pbFormat, format, length);
    return true;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

bool CMediaType::IsPartiallySpecified() const {
    // True as soon as one of the three GUIDs is GUID_NULL.
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && partial->majortype != majortype)
        return false;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype)
        return false;
    // The format block counts only when `partial` names a format type. A partial with
    // MEDIATYPE_Video and two GUID_NULLs thus matches any video type, whatever its block.
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype || partial->cbFormat != cbFormat)
            return false;
        if (cbFormat && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0)
            return false;
    }
    return true;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    // Clearing the fields makes a second call do nothing, so a type freed by hand can still be
    // destroyed or assigned.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk)
        type.pUnk->Release();
    type.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type)
        return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        // A failed copy holds neither a block nor a reference, so freeing the structure is enough.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source)
        return E_POINTER;
    *target = *source;
    // After the plain assignment both types share one block; the target gets its own here, or none
    // if either the length or the pointer is missing.
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // No reference has been taken yet; keeping the pointer would make a later
            // FreeMediaType release one that belongs to the source.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->pbFormat = nullptr;
        target->cbFormat = 0;
    }
    // The object behind pUnk is shared, not cloned, and each copy holds its own reference.
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

namespace {
struct Named {
    const GUID* guid;
    const char* name;
    const char* description;
};
const Named kNames[] = {
    {&MEDIATYPE_Video, "MEDIATYPE_Video", nullptr},
    {&MEDIATYPE_Audio, "MEDIATYPE_Audio", nullptr},
    {&FORMAT_VideoInfo, "FORMAT_VideoInfo", nullptr},
    {&FORMAT_VideoInfo2, "FORMAT_VideoInfo2", nullptr},
    {&FORMAT_MPEG2Video, "FORMAT_MPEG2Video", nullptr},
    {&MEDIASUBTYPE_RGB8, "MEDIASUBTYPE_RGB8", "RGB 8"},
    {&MEDIASUBTYPE_RGB565, "MEDIASUBTYPE_RGB565", "RGB 565"},
    {&MEDIASUBTYPE_RGB555, "MEDIASUBTYPE_RGB555", "RGB 555"},
    {&MEDIASUBTYPE_RGB24, "MEDIASUBTYPE_RGB24", "RGB 24"},
    {&MEDIASUBTYPE_RGB32, "MEDIASUBTYPE_RGB32", "RGB 32"},
    {&MEDIASUBTYPE_H264, "MEDIASUBTYPE_H264", nullptr},
    {&MEDIASUBTYPE_AVC1, "MEDIASUBTYPE_AVC1", nullptr},
    {&MEDIASUBTYPE_MJPG, "MEDIASUBTYPE_MJPG", nullptr},
    {&MEDIASUBTYPE_YV12, "MEDIASUBTYPE_YV12", nullptr},
    {&MEDIASUBTYPE_YUY2, "MEDIASUBTYPE_YUY2", nullptr},
    {&MEDIASUBTYPE_NV12, "MEDIASUBTYPE_NV12", nullptr},
    {&GUID_NULL, "GUID_NULL", nullptr},
};
} // namespace

const char* GuidName(const GUID& guid) {
    for (const Named& n : kNames)
        if (*n.guid == guid)
            return n.name;
    return "Unknown GUID Name";
}

const char* SubtypeDescription(const GUID& subtype) {
    // Entries without a description are passed over, so MEDIASUBTYPE_H264 has a name in GuidName
    // but gives "UNKNOWN" here.
    for (const Named& n : kNames)
        if (*n.guid == subtype && n.description)
            return n.description;
    return "UNKNOWN";
}
