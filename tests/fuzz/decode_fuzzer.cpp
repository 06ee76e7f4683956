// One compressed frame through the engine's decoders as the export's worker decodes it: one
// CVideoDecoder, DecodeFrame called with the same frame until it holds no further picture.
#include <memory>

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/video_decoder.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size - 2 > (1u << 24))
        return 0;
    static const int kFormats[] = {0x10, 1, 4};
    const int type = data[0];
    const int format = kFormats[data[1] % 3];
    const uint32_t length = static_cast<uint32_t>(size - 2);
    EncodedVideoFrame frame;
    if (!frame.Reserve(length))
        return 0;
    if (length > 0)
        std::copy(data + 2, data + size, frame.GetBuffer());
    frame.SetExternal(frame.GetBuffer(), static_cast<int>(length), type, CTimestamp(1700000000000),
                      CTimestamp(1700000001000));
    frame.SetIndex(0);
    CVideoDecoder decoder;
    auto out = std::make_unique<DecodedVideoFrame>();
    // Every picture of a frame comes out once: far more calls than a frame has pictures means the
    // decoder does not end.
    for (int calls = 0; decoder.DecodeFrame(&frame, out.get(), format, 0, 0) != -1; ++calls)
        if (calls > 100000)
            std::abort();
    return 0;
}
