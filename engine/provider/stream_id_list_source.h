#pragma once
// The optional interface through which an installation component delivers its stream-id list
// as text (see ParseStreamIdList for the line format). A dual interface: its own method follows
// the IDispatch methods.
#include "platform/com/automation.h"

inline constexpr IID IID_IStreamIdListSource{
    0x03CDE352, 0x970E, 0x3C8A, {0xAD, 0xDF, 0x4E, 0x53, 0x8B, 0xD4, 0xFA, 0xEA}};

struct IStreamIdListSource : IDispatch {
    // The list as text in a new BSTR that the caller frees (null or empty: no list).
    virtual HRESULT GetStreamIdList(BSTR* text) = 0;

protected:
    ~IStreamIdListSource() = default;
};
