#pragma once
// CMediaType: an AM_MEDIA_TYPE that owns its format block, and the task-memory helpers that pass
// media types across interfaces.
#include "platform/dshow/dshow.h"

#include <string>

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    CMediaType(const AM_MEDIA_TYPE& type);
    CMediaType(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    ~CMediaType();

    bool operator==(const CMediaType& other) const;

    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // A zeroed block of `length` bytes replacing the current one; null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    bool SetFormat(const BYTE* format, ULONG length);
    void ResetFormatBuffer();

    // Major type, subtype and format type all given (not GUID_NULL).
    bool IsPartiallySpecified() const;
    // Whether this type fits `partial`, whose GUID_NULL fields match anything.
    bool MatchesPartial(const CMediaType* partial) const;
};

// Frees the format block and the held IUnknown of a type (not the type itself).
void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees a type made by CreateMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// A task-memory copy of `source` (block included); null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep copy into `target`, whose previous contents are not freed.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

// Names of the GUIDs the layer knows, for descriptions in logs: "MEDIATYPE_Video", ...; the text
// "Unknown GUID Name" for any other.
const char* GuidName(const GUID& guid);
// Short description of a video subtype: "RGB 24", "RGB 32", ...; "UNKNOWN" for others.
const char* SubtypeDescription(const GUID& subtype);
