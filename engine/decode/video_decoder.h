#pragma once
#include <functional>
#include <vector>
// CVideoDecoder: the export's decoder. Decodes the pictures of one compressed frame of any
// frame type, one picture per DecodeFrame call.
//
// Contract: the caller calls DecodeFrame again and again with the same compressed frame.
// -1 means the frame holds no (further) picture (also for an unknown frame type, a frame
// without a sync point, and every decode failure); any other result means `out` holds the
// next picture: 1 for JPEG, MPEG-4 Part 2 and MxPEG pictures, 0 for H.264, H.263 and H.265
// pictures. Every picture of a group comes out exactly once, in display order, including the
// ones the decoder holds back for reordering (drained at the end of the payload), so
// "while DecodeFrame != -1" ends. A failed decode never yields a picture: the export cannot
// stamp stale pixels with a new time. A picture decoded from damaged data (the codec
// concealed what it could not decode with pixels of earlier pictures), and every later picture
// of the same group, which is predicted from it, still takes its place in the group but is
// flagged: LastPictureDamaged() is true after that call and the picture must not be shown as
// the one recorded at its time. A call with the index of the previous frame continues that
// frame; after -1 it keeps returning -1.
//
// JPEG and MxPEG pictures get the frame's times (SetTimes with its start, end and index; the
// end becomes the display end when the frame carries display times); the export spreads the
// times of H.26x and MPEG-4 pictures itself. outputFormat is the flag set of the FFmpeg
// wrappers (0x10 planar, 1 BGR24, 4 RGB32); maxWidth/maxHeight are the packed-output limits
// (0 = none).
//
// One instance belongs to one export worker thread; no locking inside.
#include <list>
#include <memory>

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/ffmpeg_jpeg_decoder.h"
#include "engine/decode/mpeg4_decoder.h"
#include "engine/decode/umc_mpeg4_wrapper.h"
#include "engine/decode/vs_mxpeg_callback.h"

class DecodedVideoFrame;
class EncodedVideoFrame;
class MxPegWrapper;

class CVideoDecoder : public CVSMxPEGCallback {
public:
    CVideoDecoder();
    ~CVideoDecoder() override;
    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;

    void OnMxPEGFrame(EncodedVideoFrame* source, const uint8_t* pixels, int width, int height) override;
    void OnMxPEGBufferDone(EncodedVideoFrame* source) override;
    virtual int DecodeFrame(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                            int maxHeight);

    // Pictures of the current compressed frame (the export logs it).
    int GetGopSize() const { return pictureCount_; }
    // Where the group before a compressed frame can be read as a frame (index, out) -> read,
    // whole or streamed (out must stay readable until the next DecodeFrame of a new frame): an
    // H.265 group that starts at a CRA picture with leading pictures is led in by it. Without a
    // source such leading pictures do not come out (GetLeadingSkipped).
    void SetGroupSource(std::function<bool(int32_t, EncodedVideoFrame*)> source) {
        groupSource_ = std::move(source);
    }
    // Pictures of the current compressed frame that come first in display order and will not
    // come out (leading pictures of an H.265 group whose group before was not decoded just
    // before it): the pictures decoded take the slots after them.
    int GetLeadingSkipped() const { return leadingSkipped_; }
    // The picture of the last call that yielded one did not decode cleanly (see above).
    bool LastPictureDamaged() const { return damaged_; }
    // Views for the H.264, H.263 and H.265 pictures (CMpeg4Decoder::SetViewOutput): a picture
    // that needs no conversion reaches `out` as its facts only (format, size, aspect, source
    // layout; no planes) and its pixels are taken with TakeView, before the next DecodeFrame.
    // Pictures of other frame types and pictures that need a conversion come with their pixels.
    void SetViewOutput(bool on) { h26x_.SetViewOutput(on); }
    // The last DecodeFrame that yielded a picture gave it as a view.
    bool PictureIsView() const { return view_ && h26x_.HasView(); }
    // References that picture's planes in `view` (CMpeg4Decoder::TakeView); false (view
    // emptied) when there is none or no memory.
    bool TakeView(AVFrame* view) const { return view_ && h26x_.TakeView(view); }
    // Deletes every pending MxPEG picture.
    void ClearPending();

    // The branches of DecodeFrame by type, each alone (same arguments and results).
    int DecodeJpeg(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                   int maxHeight);
    int DecodeMpeg4(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                    int maxHeight);
    int DecodeH264(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                   int maxHeight);
    int DecodeH263(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                   int maxHeight);
    int DecodeH265(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                   int maxHeight);
    int DecodeMxPEG(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                    int maxHeight);
    void CountPicturesFfmpeg(EncodedVideoFrame* in);
    void CountPicturesMpeg4(EncodedVideoFrame* in);
    void CountPicturesMxPEG(EncodedVideoFrame* in);

private:
    int DecodeH26x(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat, int maxWidth,
                   int maxHeight, int codecId);

    int lastSourceIndex_ = -1;
    int pictureCount_ = 0;
    bool newFrame_ = true;
    bool done_ = false;
    bool view_ = false;    // the last picture came from h26x_ (which knows whether it is a view)
    bool damaged_ = false; // a picture of the current frame came out of damaged data
    int leadingSkipped_ = 0;
    EncodedVideoFrame beforeFrame_; // the group before as the group source gave it
    std::function<bool(int32_t, EncodedVideoFrame*)> groupSource_;
    UmcMpeg4Wrapper mpeg4_;
    CMpeg4Decoder h26x_;
    CFFMPEGJpegDecoder jpeg_;
    std::unique_ptr<MxPegWrapper> mxpeg_;
    std::list<std::unique_ptr<DecodedVideoFrame>> pending_;
    int pendingFormat_ = FRAME_FORMAT_RGB32; // output format of the pending MxPEG pictures
    AvFrameConverter mxpegConverter_;
};
