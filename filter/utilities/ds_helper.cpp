/*
 * Turns DirectShow media types, bitmap headers and rectangles into text for the log.
 * MediaTypeToString is the widest of them: it writes the GUID names and sample facts, then hands
 * the rectangles and bitmap header of a VideoInfo or VideoInfo2 format block to the other two
 * public methods. They share no state. The two larger descriptions catch exceptions, log them at
 * level 4 and return an empty text, so a failed description does not stop the caller.
 */
#include "filter/utilities/ds_helper.h"

#include "filter/utilities/filter_logger.h"
#include "filter/utilities/string_utils.h"
#include "platform/dshow/media_type.h"

namespace {
std::u16string W(const char* text) { return Utf8ToWide(text); }

// The fallback list is reached only when GuidName answers with exactly this placeholder text, so
// the two must stay in step; a reworded placeholder would be returned as the name.
std::u16string SubtypeName(const GUID& subtype) {
    std::u16string name = W(GuidName(subtype));
    if (name == u"Unknown GUID Name") {
        if (subtype == MEDIASUBTYPE_H263)
            return u"MEDIASUBTYPE_H263";
        if (subtype == MEDIASUBTYPE_MXPG)
            return u"MEDIASUBTYPE_MXPG";
        if (subtype == MEDIASUBTYPE_I420)
            return u"MEDIASUBTYPE_I420";
    }
    return name;
}
} // namespace

std::u16string DSHelper::RectToString(const RECT& r) {
    return u"Left: " + WideNumber(r.left) + u" Top: " + WideNumber(r.top) + u" Right: " + WideNumber(r.right) +
           u" Bottom: " + WideNumber(r.bottom);
}

std::u16string DSHelper::BitmapInfoHeaderToString(const BITMAPINFOHEADER& h) {
    try {
        std::u16string text = u"Size of BITMAPINFO structure: " + WideNumber(h.biSize) + u"\n";
        // A FourCC packs four characters into the value and so lies far above 255, while BI_RGB is
        // 0. The number is printed in decimal below: NV12 appears as 842094158.
        if (h.biCompression < 256)
            text += u" RGB Format\n";
        text += u"Width: " + WideNumber(h.biWidth) + u" Height: " + WideNumber(h.biHeight) + u"\n";
        text += u"Bitcount: " + WideNumber(h.biBitCount) + u"\n";
        text += u"Compression: " + WideNumber(h.biCompression) + u"\n";
        text += u"Image Size: " + WideNumber(h.biSizeImage) + u"\n";
        text += u"Planes: " + WideNumber(h.biPlanes) + u"\n";
        text += u"Colors used: " + WideNumber(h.biClrUsed) + u"\n";
        return text;
    } catch (...) {
        FilterLogger::GetInstance()->Log(4, u"Exception in: BitmapInfoHeaderToString");
        return {};
    }
}

std::u16string DSHelper::MediaTypeToString(const AM_MEDIA_TYPE* type) {
    try {
        // A null type gives the same empty text as a failure, but logs nothing.
        if (!type)
            return {};
        std::u16string text = u"\n";
        text += u"MajorType: " + W(GuidName(type->majortype)) + u"\n";
        text += u"SubType: " + SubtypeName(type->subtype) + u" " + W(SubtypeDescription(type->subtype)) + u"\n";
        text += type->bTemporalCompression ? u"Temporally compressed\n" : u"Not temporally compressed\n";
        text += type->bFixedSizeSamples ? u"Sample size: " + WideNumber(type->lSampleSize) + u"\n"
                                        : std::u16string(u"Variable size samples\n");
        if (type->formattype == FORMAT_VideoInfo) {
            text += u"VideoInfoHeader: \n";
            // The size is checked before the cast because the block holds only cbFormat bytes. A
            // longer block passes, since further format data may follow the header; a short one is
            // reported with the same line as a missing one.
            if (type->pbFormat && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
                const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
                text += u"Source rectangle: " + RectToString(v->rcSource) + u"\n";
                text += u"Target rectangle: " + RectToString(v->rcTarget) + u"\n";
                text += BitmapInfoHeaderToString(v->bmiHeader);
            } else {
                text += u"VideoInfoHeader is NULL\n";
            }
        } else if (type->formattype == FORMAT_VideoInfo2) {
            // VIDEOINFOHEADER2 has further fields ahead of bmiHeader, so it needs its own size
            // check and cast. Other format types end after the sample size line.
            if (type->pbFormat && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
                const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat);
                text += u"Source rectangle: " + RectToString(v->rcSource) + u"\n";
                text += u"Target rectangle: " + RectToString(v->rcTarget) + u"\n";
                text += BitmapInfoHeaderToString(v->bmiHeader);
            } else {
                text += u"VideoInfoHeader2 is NULL\n";
            }
        }
        return text;
    } catch (...) {
        FilterLogger::GetInstance()->Log(4, u"Exception in: MediaTypeToString");
        return {};
    }
}
