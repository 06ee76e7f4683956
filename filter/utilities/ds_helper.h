#pragma once
// Text descriptions of media types for the logs.
#include "platform/dshow/dshow.h"

#include <string>

class DSHelper {
public:
    static std::u16string MediaTypeToString(const AM_MEDIA_TYPE* type);
    static std::u16string BitmapInfoHeaderToString(const BITMAPINFOHEADER& header);
    // "Left: 0 Top: 0 Right: 352 Bottom: 288".
    static std::u16string RectToString(const RECT& rect);
};
