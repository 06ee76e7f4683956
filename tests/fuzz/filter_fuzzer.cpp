// The decoder plug-in's sample path as a media-graph host drives it: the library loaded once, a
// chain (source, plug-in, sink) connected for the input's codec and picture size, run, and the
// samples pushed one by one as the source's streaming thread pushes them, with the host's seeks
// (flush, new segment) and the sink's format changes where the input asks for them, then the
// end of the stream.
#include <cstdlib>

#include "tests/filter/host/filter_host.h"
#include "tests/fuzz/fuzz_target.h"
#include "tools/make-export/fuzz_inputs.h"

namespace {

filterhost::Library& Plugin() {
    static filterhost::Library* library = [] {
        // The plug-in writes its MxPEG priming picture into TEMP.
        setenv("TEMP", fuzz::WorkFolder().c_str(), 1);
        auto* l = new filterhost::Library();
        if (!l->ok())
            std::abort();
        return l;
    }();
    return *library;
}

CMediaType Partial(const GUID& subtype) {
    CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = GUID_NULL;
    return type;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const make_export::FilterInput input = make_export::UnpackFilter(data, size);
    if (size < 5)
        return 0;
    const char* code = make_export::kFilterCodecs[input.codec];
    const GUID subtype = FourCCSubtype(MakeFourCC(code[0], code[1], code[2], code[3]));
    filterhost::Chain chain(Plugin());
    chain.SetKeepPictures(false);
    if (chain.Connect(filterhost::VideoType(subtype, input.width, input.height), Partial(MEDIASUBTYPE_YV12)) !=
        S_OK)
        return 0;
    if (chain.Run() != S_OK)
        return 0;
    REFERENCE_TIME start = 0;
    bool rgb = false;
    for (const make_export::FilterSample& s : input.samples) {
        if (s.seekBefore) {
            chain.Seek(0);
            start = 0;
        }
        if (s.formatChangeBefore) {
            rgb = !rgb;
            chain.RequestFormatChange(rgb ? filterhost::VideoType(MEDIASUBTYPE_RGB24, input.width, -input.height,
                                                                  BI_RGB, 24)
                                          : filterhost::VideoType(MEDIASUBTYPE_YV12, input.width, input.height,
                                                                  MakeFourCC('Y', 'V', '1', '2'), 12));
        }
        chain.Push(s.bytes, start, s.key, s.discontinuity);
        start += 400000; // 40 ms
    }
    chain.EndOfStream();
    chain.Stop();
    return 0;
}
