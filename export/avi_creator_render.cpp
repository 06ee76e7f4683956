// CAviCreator: the frame timing of a compressed frame's pictures, the output size, preamble
// pages, crop, scale and overlay of each picture, and the AVI frame or JPEG file it becomes.
#include <QFile>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/video_decoder.h"
#include "engine/provider/video_provider.h"
#include "engine/util/logger.h"
#include "engine/util/text_utils.h"
#include "engine/util/translator.h"
#include "export/avi_creator.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Decoder output: planar 4:2:0, cropped and scaled in one libswscale pass.
constexpr int kDecodePlanar = 0x10;
constexpr int kDotsPerMeter96 = 3780; // 96 dots per inch

std::wstring Tr(const std::wstring& text) { return utils::localization::Translate(text); }

// The pixel format of a planar picture's planes: full range for the YUVJ layouts.
int PlanarFormatOf(const DecodedVideoFrame* picture) {
    const int layout = picture->GetSourcePixelLayout();
    return layout == 12 || layout == 13 ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
}

// Truncates to a whole number, then rounds down to a multiple of 8: 1083.7 becomes 1083 and then
// 1080. A negative edge becomes 0. The output size and the crop both use this rounding, so that
// their edges agree when the picture has the size of the output.
int Floor8(float v) {
    const int i = static_cast<int>(v);
    return i < 0 ? 0 : i / 8 * 8;
}

// The density is fixed so that a font size in points gives the same pixel height on each machine:
// at 96 dots per inch, 12 points are 16 pixels. The pixels start uninitialised, so the caller has
// to fill the image before it is shown or encoded.
QImage MakeImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMeter96);
    image.setDotsPerMeterY(kDotsPerMeter96);
    return image;
}

// The style hint lets Qt choose another sans serif font where Arial is not installed.
QFont ArialPoints(double points) {
    QFont font(QStringLiteral("arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

bool IsSeparator(QChar c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }

// Index of the first separator at or after `from`, or -1 when there is none. A negative start
// counts as 0, and a start past the end finds nothing.
qsizetype FirstSeparator(const QString& text, qsizetype from) {
    for (qsizetype i = std::max<qsizetype>(from, 0); i < text.size(); ++i)
        if (IsSeparator(text[i]))
            return i;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Frame timing

bool CAviCreator::ProcessGop(EncodedVideoFrame* frame) {
    // Decodes one compressed frame, which may hold a whole group of pictures, and gives each
    // picture its share of the frame's time. The result is false only when the writer cannot be
    // opened or a picture cannot be rendered or queued; cancelled, undecodable and finished data
    // all return true.
    const int64_t start = frame->GetStart().GetMs();
    const int64_t span = frame->GetEnd().AbsDiff(frame->GetStart());
    // The last entry of a database shows until the open end; what it recorded ends with it.
    int64_t displayEnd = frame->HasDisplayTimes() ? frame->GetDisplayEnd().GetMs() : frame->GetEnd().GetMs();
    if (displayEnd >= CTimestamp::OpenEnd().GetMs() && frame->GetEnd() < CTimestamp::OpenEnd())
        displayEnd = frame->GetEnd().GetMs();
    const int64_t t0 = exportStart_.GetMs();
    const int64_t t1 = exportEnd_.GetMs();
    // Whole pictures per second: a fraction is dropped, so 29.97 would count as 29. The slot
    // arithmetic below stays in integers.
    const int64_t rate = static_cast<int64_t>(streamInfo_.frameRate);
    // The picture object decoded into; null once handed to the render stage.
    DecodedVideoFrame* picture = nullptr;
    // Gives the picture object back on every way out of the loop. It holds a reference to the
    // pointer, not a copy, so it sees the null that QueuePicture leaves after a hand-over and does
    // not return a picture the render thread now owns.
    struct Keep {
        CAviCreator* self;
        DecodedVideoFrame*& picture;
        ~Keep() {
            if (picture != nullptr)
                self->ReturnPicture(picture);
        }
    } keep{this, picture};
    int count = 0; // pictures the frame holds, by the decoder's count
    bool damaged = false;
    // An AVI picture reaches the writer straight from the decoder's planes, unless privacy
    // masks are burnt into it (into a copy: the decoder's pictures are its references).
    decoder_->SetViewOutput(mode_ == Mode::Avi && pictureView_ != nullptr && !provider_->HasPrivacyMasks());
    // The same compressed frame is passed in again on each pass until the decoder answers -1. A
    // pass that ends in `continue` without a hand-over keeps its picture object, and the next pass
    // decodes into it again.
    for (int i = 0; !abort_.load(); ++i) {
        if (picture == nullptr && (picture = TakePicture()) == nullptr)
            return true; // stopped while every picture was in use
        if (decoder_->DecodeFrame(frame, picture, kDecodePlanar, 0, 0) == -1) {
            if (i == 0 && !damaged)
                ++damagedFrames_; // data that holds no picture
            return true;
        }
        if (count == 0) {
            count = decoder_->GetGopSize();
            Logger::Log(0, "gop size : " + std::to_string(count) + "\n");
        }
        // The count divides the time span below, so a decoder that reports 0 is treated as holding
        // one picture.
        const int w = std::max(count, 1);
        // Leading pictures the decoder could not decode keep their slots (first in the group).
        const int slot = i + decoder_->GetLeadingSkipped();
        int64_t s, e;
        if (slot < w) {
            // Multiplying before dividing keeps the rounding from adding up, and each slot ends
            // where the next begins. A start of 0, a span of 1000 ms and 3 pictures give 0-333,
            // 333-666 and 666 to the display end. The last slot takes the display end because the
            // frame may stay visible longer than its recorded span.
            s = start + slot * span / w;
            e = slot == w - 1 ? displayEnd : start + (slot + 1) * span / w;
        } else {
            s = e = displayEnd; // more pictures than counted: they show no time of their own
        }
        // Set before the picture can be handed on: the overlay's time stamp and the name of a
        // still file are both made from this start time.
        picture->SetTimes(CTimestamp(s), CTimestamp(e), frame->GetIndex());
        if (decoder_->LastPictureDamaged()) {
            // Pixels of earlier pictures stand where the data was damaged: evidence must not
            // show them under this picture's time. The slot's time passes without a picture;
            // the frame counts once among the skipped ones.
            if (!damaged && e >= t0 && s <= t1)
                ++damagedFrames_;
            damaged = true;
            continue;
        }
        // Both window tests are strict, so a picture that just touches the start or end of the
        // export gets past them. Too early means trying the next slot; too late ends the whole
        // group, since the later slots start no earlier.
        if (e < t0) {
            Logger::Log(0, std::string("frame too early, skipping it\n"));
            continue;
        }
        if (s > t1) {
            Logger::Log(0, std::string("reached the end\n"));
            return true;
        }
        AVFrame* view = ViewOf(picture);
        // An unreferenced view has a null first plane, which is how RenderFrame and ScaleInto know
        // to read the picture's own pixels. Without this, a reference from an earlier picture
        // could be rendered in place of the current one.
        if (!decoder_->PictureIsView()) {
            av_frame_unref(view);
        } else if (!decoder_->TakeView(view)) {
            // No memory for the reference: the slot's time passes without a picture.
            ++damagedFrames_;
            continue;
        }
        // Has to come before QueuePicture, after which the render thread may already be reading
        // the picture.
        provider_->ApplyPrivacyMasks(picture);
        // The writer opens at the first usable picture because the output size can depend on it.
        // This happens before anything is queued, so the render thread finds the size already set.
        // Stills have no common stream, so their size is worked out again for each picture.
        if (mode_ == Mode::Avi && !writerOpen_) {
            if (!OpenWriter(picture))
                return false;
        } else if (mode_ == Mode::Frames) {
            ComputeOutputSize(picture);
        }
        Logger::Log(0, "id : " + std::to_string(i) + " avi time : " + std::to_string(aviClock_.load()) +
                           " frame : " + std::to_string(s) + " -> " + std::to_string(e) + "\n");

        // Opening gap: a first picture far from the export start shows for one second.
        if (!withAudio_ && !firstPicture_) {
            firstPicture_ = true;
            // With an export start of 0 and a first picture at 5000-5040 ms, the distance is over
            // two seconds and the picture is queued for `rate` slots, one second of video.
            if (std::llabs(t0 - e) >= 2000 || std::llabs(s - t0) >= 2000) {
                if (!QueuePicture(picture, mode_ == Mode::Avi ? rate : 1))
                    return false;
                // The slot index moves on as if the gap had been filled: 5040 ms at 25 per second
                // is 126 slots. The stored clock is left alone; the next picture steps to slot
                // 127, which is 5080 ms, and the clock is in line again.
                frameIndex_ += std::llabs(e - t0) * rate / 1000;
                continue;
            }
        }

        // Clock rule: the picture fills every constant-rate slot that starts before its end.
        const int64_t duration = std::llabs(e - s);
        // From a clock of 0 at 25 per second, a picture at 0-100 ms steps the clock through 40, 80
        // and 120 and gets 3 slots. The next one, at 100-200 ms, starts from 120 and gets 2. A
        // picture that ends at or before the clock gets none, which is how a source faster than
        // the rate is thinned out.
        int64_t repeats = 0;
        int64_t clock = aviClock_.load();
        while (clock < e) {
            ++repeats;
            // Such a picture gets one slot, while the clock and the slot index both jump to its
            // end. With audio this branch is not taken and the long picture is repeated slot by
            // slot.
            if (!withAudio_ && duration >= 2000) { // a recording gap is skipped, not filled
                clock = e;
                frameIndex_ += duration * rate / 1000;
                break;
            }
            // The picture is still shown once, but the clock stays where it is. The rate test also
            // protects the division below from a zero.
            if (singleFrame_ || abort_.load() || e > t1 || rate <= 0)
                break;
            ++frameIndex_;
            // The clock is derived from the slot index each time instead of adding 1000 / rate. At
            // 30 per second, adding 33 ms would reach 990 after 30 slots; this gives 1000.
            clock = t0 + frameIndex_ * 1000 / rate;
            if (mode_ == Mode::Frames)
                break;
        }
        aviClock_.store(clock);
        // A picture without a slot is not queued, and its object serves the next decode.
        if (repeats > 0 && !QueuePicture(picture, repeats))
            return false;
    }
    // Reached when the export is cancelled; the other endings return from inside the loop.
    return true;
}

// Fixes the output size, opens the encoder with it and writes the preamble pages, in that order:
// the encoder and the pages both need the size, and the pages have to precede the first picture.
// On failure the message for the user is left in failure_.
bool CAviCreator::OpenWriter(const DecodedVideoFrame* picture) {
    const int rate = streamInfo_.valid ? std::max(1, static_cast<int>(streamInfo_.frameRate)) : 30;
    ComputeOutputSize(picture);
    encoder_.SetQuality(quality_);
    if (!encoder_.Open(codecIndex_, outputPath_.c_str(), rate, outWidth_, outHeight_, true)) {
        Logger::Log(4, std::string("failed to init avi encoder\n"));
        switch (encoder_.GetOpenError()) {
        case CAVIEncoder::OpenError::FolderNotWritable:
            failure_ = L"Error: The export folder cannot be written.";
            break;
        case CAVIEncoder::OpenError::NameTooLong:
            failure_ = L"Error: The file name is too long.";
            break;
        case CAVIEncoder::OpenError::FileError:
            failure_ = L"Error: The AVI file cannot be created.";
            break;
        default:
            failure_ = Tr(L"Encoder does not support ") + IntToWide(outWidth_) + L"x" +
                       IntToWide(outHeight_) + Tr(L" resolution");
            break;
        }
        return false;
    }
    // Set before the preamble is written, because WritePreamblePage clears it again when it
    // discards the file.
    writerOpen_ = true;
    if (!InsertPreamble()) {
        failure_ = Tr(L"Failed to insert preamble");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Rendering

void CAviCreator::ComputeOutputSize(const DecodedVideoFrame* picture) {
    // The size comes from the stream's description when that is valid, otherwise from the decoded
    // picture. The description is preferred because the provider may decode at a reduced size,
    // which should not shrink the export.
    int w = streamInfo_.valid ? streamInfo_.width : static_cast<int>(picture->GetWidth());
    int h = streamInfo_.valid ? streamInfo_.height : static_cast<int>(picture->GetHeight());
    const int a = picture->GetAspectNumerator();
    // The aspect correction changes the height and leaves the width: 704x576 with numerator 2 and
    // denominator 1 becomes 704x288. A numerator of 0 means no correction and would otherwise
    // divide by zero.
    if (a != 0)
        h = static_cast<int>(static_cast<float>(picture->GetAspectDenominator()) / static_cast<float>(a) *
                             static_cast<float>(h));
    CNormalizedRect z = zoom_;
    z.Normalize();
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The edges are rounded, not their difference. For a height of 1080 and a zoom from 0.25 to
    // 0.75, the edges 270 and 810 become 264 and 808, so 544 rows; rounding the 540 rows between
    // them would give 536 and no longer match CropRegion. A zoom too small for 8 pixels can give
    // 0, which CropRegion refuses.
    outWidth_ = Floor8(fw * z.x2) - Floor8(fw * z.x);
    outHeight_ = Floor8(fh * z.y2) - Floor8(fh * z.y);
}

// Converts the crop to the output size and the wanted format. It first finds source planes the
// scaler can read directly, falling back to a BGR copy, then converts in parallel bands or in one
// pass. The chroma offsets rely on sx and sy being even, which the multiples of 8 from CropRegion
// ensure. The scaler contexts and the scratch buffer are members used without a lock, so one
// thread at a time may be in here.
bool CAviCreator::ScaleInto(const DecodedVideoFrame* picture, const AVFrame* view, int sx, int sy, int cw,
                            int ch, int dstFormat, uint8_t* const dst[4], const int dstStride[4]) {
    const int pw = static_cast<int>(picture->GetWidth());
    const int ph = static_cast<int>(picture->GetHeight());
    const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    int format = AV_PIX_FMT_NONE;
    uint8_t* p0 = picture->GetPlane0();
    const int f = picture->GetFormat();
    if (view != nullptr && view->data[0] != nullptr) {
        // The decoder's planes (8-bit 4:2:0, the picture's size, even sides), rows padded.
        if (f != FRAME_FORMAT_I420 || view->width != pw || view->height != ph)
            return false;
        format = PlanarFormatOf(picture);
        for (int p = 0; p < 3; ++p) {
            const int shift = p == 0 ? 0 : 1;
            src[p] = view->data[p] + static_cast<ptrdiff_t>(sy >> shift) * view->linesize[p] + (sx >> shift);
            stride[p] = view->linesize[p];
        }
    } else if (f == FRAME_FORMAT_I420 && pw % 2 == 0 && ph % 2 == 0 && p0 != nullptr &&
               picture->GetPlane1Data() != nullptr && picture->GetPlane2Data() != nullptr) {
        // The picture's own planes are packed without row padding, so the width serves as the
        // stride, and half of it for chroma. That is why odd sides do not take this branch.
        format = PlanarFormatOf(picture);
        const size_t chroma = static_cast<size_t>(sy / 2) * (pw / 2) + sx / 2;
        src[0] = p0 + static_cast<size_t>(sy) * pw + sx;
        // libswscale expects Cb before Cr in this format, while the picture keeps them the other
        // way round; passing them in the picture's order would swap blue and red tints.
        src[1] = picture->GetPlane2Data() + chroma; // Cb
        src[2] = picture->GetPlane1Data() + chroma; // Cr
        stride[0] = pw;
        stride[1] = stride[2] = pw / 2;
    } else if ((f == FRAME_FORMAT_RGB32 || f == FRAME_FORMAT_BGR32) && p0 != nullptr) {
        format = f == FRAME_FORMAT_RGB32 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGR0;
        src[0] = p0 + (static_cast<size_t>(sy) * pw + sx) * 4;
        stride[0] = pw * 4;
    } else {
        const uint8_t* bgr = p0;
        // Whatever the branches above could not take, such as 4:2:0 with an odd side, goes through
        // a packed 24-bit copy. The buffer keeps its memory from picture to picture.
        if (f != FRAME_FORMAT_BGR24) {
            scratch_.resize(static_cast<size_t>(pw) * ph * 3);
            if (!picture->ToBGR(scratch_.data()))
                return false;
            bgr = scratch_.data();
        }
        if (bgr == nullptr)
            return false;
        format = AV_PIX_FMT_BGR24;
        src[0] = bgr + (static_cast<size_t>(sy) * pw + sx) * 3;
        stride[0] = pw * 3;
    }
    // A band is worth a thread from 64 rows up: 288 rows give at most 4 bands, however many
    // threads there are. Bands are used only when nothing is scaled, because a scaling filter
    // would need rows from beyond a band's edge.
    const int bands = std::min(encoder_.GetThreadCount(), ch / 64);
    if (cw == outWidth_ && ch == outHeight_ && bands > 1)
        return ConvertInBands(src, stride, format, bands, dst, dstStride, dstFormat);
    // Setting up a scaler is costly, so it is kept while formats and sizes stay the same. After a
    // failed setup the context is null, and the next call tries again.
    const int key[6] = {format, cw, ch, outWidth_, outHeight_, dstFormat};
    if (sws_ == nullptr || !std::equal(key, key + 6, swsKey_)) {
        sws_freeContext(sws_);
        // A crop that keeps its size needs no filter taps (the cheapest pass, exact).
        const int flags = cw == outWidth_ && ch == outHeight_ ? SWS_POINT : SWS_BILINEAR;
        sws_ = sws_getContext(cw, ch, static_cast<AVPixelFormat>(format), outWidth_, outHeight_,
                              static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr, nullptr);
        std::copy(key, key + 6, swsKey_);
        if (sws_ == nullptr)
            return false;
    }
    return sws_scale(sws_, src, stride, 0, ch, dst, dstStride) == outHeight_;
}

// Converts the format of a picture that already has the output size, with one scaler for each band
// because a context cannot be shared by threads working at the same time. The bands write separate
// rows of the same destination.
bool CAviCreator::ConvertInBands(const uint8_t* const src[4], const int srcStride[4], int srcFormat,
                                 int count, uint8_t* const dst[4], const int dstStride[4], int dstFormat) {
    const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(srcFormat));
    const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(dstFormat));
    if (in == nullptr || out == nullptr)
        return false;
    // Band edges on even rows, so that every band starts on a whole chroma row.
    std::vector<int> edges(static_cast<size_t>(count) + 1);
    // For 1080 rows in 8 bands the first edge is 135, lowered to 134, and the second is 270, so
    // the bands have 134 and 136 rows. The last edge is the full height, so no row is lost to
    // rounding.
    for (int k = 0; k <= count; ++k)
        edges[k] = k == count ? outHeight_ : outHeight_ * k / count / 2 * 2;
    const int key[6] = {srcFormat, outWidth_, outHeight_, dstFormat, count, 0};
    if (bands_.size() != static_cast<size_t>(count) || !std::equal(key, key + 6, bandKey_)) {
        for (SwsContext* band : bands_)
            sws_freeContext(band);
        bands_.assign(static_cast<size_t>(count), nullptr);
        std::copy(key, key + 6, bandKey_);
        for (int k = 0; k < count; ++k) {
            const int rows = edges[k + 1] - edges[k];
            bands_[k] =
                sws_getContext(outWidth_, rows, static_cast<AVPixelFormat>(srcFormat), outWidth_, rows,
                               static_cast<AVPixelFormat>(dstFormat), SWS_POINT, nullptr, nullptr, nullptr);
            if (bands_[k] == nullptr) {
                // The vector already has the right size and the key is already stored, so without
                // this mark the next call would take the null contexts for a finished set.
                bandKey_[0] = -1;
                return false;
            }
        }
    }
    // The rows of plane p that band k starts at: chroma planes of subsampled formats have fewer.
    auto offset = [](const AVPixFmtDescriptor* d, int plane, int row) {
        // Planes 1 and 2 hold chroma unless the format is planar RGB, where they are colour planes
        // of full height. In 4:2:0, row 134 of the picture is row 67 of a chroma plane.
        const bool chroma = (plane == 1 || plane == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        return chroma ? row >> d->log2_chroma_h : row;
    };
    // One byte for each band, because the threads write their results at the same time; the packed
    // bits of a vector<bool> would share bytes and race.
    std::vector<char> ok(static_cast<size_t>(count), 0);
    auto run = [&](int k) {
        const uint8_t* s[4] = {nullptr, nullptr, nullptr, nullptr};
        uint8_t* d[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int p = 0; p < 4; ++p) {
            if (src[p] != nullptr)
                s[p] = src[p] + static_cast<ptrdiff_t>(offset(in, p, edges[k])) * srcStride[p];
            if (dst[p] != nullptr)
                d[p] = dst[p] + static_cast<ptrdiff_t>(offset(out, p, edges[k])) * dstStride[p];
        }
        const int rows = edges[k + 1] - edges[k];
        ok[k] = sws_scale(bands_[k], s, srcStride, 0, rows, d, dstStride) == rows;
    };
    // The lambda refers to local variables and the results are read right after it, so Run has to
    // finish every band before it returns.
    BandPool::ForExports().Run(count, run);
    return std::all_of(ok.begin(), ok.end(), [](char b) { return b != 0; });
}

// The text size is 2.5 percent of the output height, held between 8 and 14. At 1080 rows that is
// 27, cut to 14, so one line needs 22 rows and two need 44; at 400 rows it is 10, giving 18 and
// 36. DrawOverlay uses the same formula, and the two have to stay in step or the text leaves its
// bar.
int CAviCreator::OverlayBarHeight(bool timeStamp, bool cameraName) const {
    if (!timeStamp && !cameraName)
        return 0;
    const double em = std::max(8.0, std::min(14.0, 0.025 * outHeight_));
    return timeStamp && cameraName ? 16 + static_cast<int>(2 * em) : static_cast<int>(em) + 8;
}

// Draws from the top left corner of the target, which may be the whole still or just the strip of
// top rows that RenderFrame cuts out. The text rectangles have the full output size; what falls
// outside the image is cut off by the painter.
void CAviCreator::DrawOverlay(QImage& target, const DecodedVideoFrame* picture, bool timeStamp,
                              bool cameraName) {
    if (!timeStamp && !cameraName)
        return;
    const double em = std::max(8.0, std::min(14.0, 0.025 * outHeight_));
    // The font depends on nothing but the output height, so it is rebuilt when that changes and
    // not for each picture.
    if (overlayFontHeight_ != outHeight_) {
        overlayFont_ = ArialPoints(em);
        overlayFontHeight_ = outHeight_;
    }
    QPainter painter(&target);
    painter.fillRect(0, 0, outWidth_, OverlayBarHeight(timeStamp, cameraName), QColor(0, 0, 0, 128));
    painter.setFont(overlayFont_);
    painter.setPen(Qt::white);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
    const QString stamp = QString::fromStdWString(picture->GetStart().ToLocalString());
    const QString name = QString::fromStdWString(cameraNameText_);
    if (timeStamp && cameraName) {
        painter.drawText(QRectF(0, 0, outWidth_, outHeight_), flags, name);
        painter.drawText(QRectF(0, em + 8, outWidth_, outHeight_), flags, stamp);
    } else {
        painter.drawText(QRectF(0, 0, outWidth_, outHeight_), flags, timeStamp ? stamp : name);
    }
}

// Applies the zoom to the size the picture was really decoded at, which can differ from the
// output. With a 1920 wide stream decoded at 960, a zoom from 0.25 to 0.75 gives columns 240 to
// 720, and ScaleInto enlarges these 480 to the 960 of the output. Edges are held inside the
// picture, and an empty region returns false.
bool CAviCreator::CropRegion(const DecodedVideoFrame* picture, int* sx, int* sy, int* cw, int* ch) const {
    if (outWidth_ < 1 || outHeight_ < 1)
        return false;
    const int pw = static_cast<int>(picture->GetWidth());
    const int ph = static_cast<int>(picture->GetHeight());
    CNormalizedRect z = zoom_;
    z.Normalize();
    const float fw = static_cast<float>(pw), fh = static_cast<float>(ph);
    const int x = std::min(Floor8(fw * z.x), pw), y = std::min(Floor8(fh * z.y), ph);
    const int x2 = std::min(Floor8(fw * z.x2), pw), y2 = std::min(Floor8(fh * z.y2), ph);
    Logger::Log(0, "zoom rect location " + std::to_string(x) + "," + std::to_string(y) + "," +
                       std::to_string(x2) + "," + std::to_string(y2));
    *sx = x;
    *sy = y;
    *cw = x2 - x;
    *ch = y2 - y;
    return *cw > 0 && *ch > 0;
}

// Fills the encoder's current frame, which EncodeFrame then takes. The cheapest way that gives the
// right pixels is chosen: the decoder's planes as they are, else a conversion, else a conversion
// followed by an overlay on the top rows.
bool CAviCreator::RenderFrame(const DecodedVideoFrame* picture, const AVFrame* view, bool timeStamp,
                              bool cameraName) {
    int sx, sy, cw, ch;
    uint8_t* data[4];
    int stride[4];
    int format = AV_PIX_FMT_NONE;
    if (!CropRegion(picture, &sx, &sy, &cw, &ch))
        return false;
    // Any overlay rules out the direct path below, since drawing would then go into planes the
    // decoder still refers to.
    const int bar = OverlayBarHeight(timeStamp, cameraName);
    // The same bytes as the conversion below would write (a crop of the same size and format
    // is a copy), without writing them.
    if (view != nullptr && view->data[0] != nullptr && bar == 0 && cw == outWidth_ && ch == outHeight_ &&
        picture->GetFormat() == FRAME_FORMAT_I420 && view->format == PlanarFormatOf(picture) &&
        encoder_.PrepareFrameView(view, sx, sy))
        return true;
    if (!encoder_.PrepareFrame(data, stride, &format) ||
        !ScaleInto(picture, view, sx, sy, cw, ch, format, data, stride))
        return false;
    if (bar == 0)
        return true;
    // The bar's rows (rounded up to whole chroma rows) go to 32-bit pixels, get the overlay
    // and come back; the rest of the frame is never converted twice.
    const int rows = std::min(outHeight_, (bar + 1) / 2 * 2);
    if (strip_.width() != outWidth_ || strip_.height() != rows)
        strip_ = MakeImage(outWidth_, rows);
    const int key[3] = {format, outWidth_, rows};
    if (stripIn_ == nullptr || stripOut_ == nullptr || !std::equal(key, key + 3, stripKey_)) {
        sws_freeContext(stripIn_);
        sws_freeContext(stripOut_);
        const AVPixelFormat f = static_cast<AVPixelFormat>(format);
        stripIn_ = sws_getContext(outWidth_, rows, f, outWidth_, rows, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                  nullptr, nullptr);
        stripOut_ = sws_getContext(outWidth_, rows, AV_PIX_FMT_BGRA, outWidth_, rows, f, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
        std::copy(key, key + 3, stripKey_);
        if (stripIn_ == nullptr || stripOut_ == nullptr)
            return false;
    }
    // On little-endian machines the image's 32-bit pixels lie in memory as blue, green, red and a
    // fourth byte, which is the order AV_PIX_FMT_BGRA describes.
    uint8_t* stripData[4] = {strip_.bits(), nullptr, nullptr, nullptr};
    const int stripStride[4] = {static_cast<int>(strip_.bytesPerLine()), 0, 0, 0};
    if (sws_scale(stripIn_, data, stride, 0, rows, stripData, stripStride) != rows)
        return false;
    DrawOverlay(strip_, picture, timeStamp, cameraName);
    return sws_scale(stripOut_, stripData, stripStride, 0, rows, data, stride) == rows;
}

// The counterpart of RenderFrame for stills. The result stays in output_, where SaveStill picks it
// up, so the two have to be called in pairs for the same picture.
bool CAviCreator::RenderImage(const DecodedVideoFrame* picture, bool timeStamp, bool cameraName) {
    int sx, sy, cw, ch;
    if (!CropRegion(picture, &sx, &sy, &cw, &ch))
        return false;
    if (output_.width() != outWidth_ || output_.height() != outHeight_)
        output_ = MakeImage(outWidth_, outHeight_);
    uint8_t* dst[4] = {output_.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(output_.bytesPerLine()), 0, 0, 0};
    // No view is passed, because ProcessGop asks the decoder for views in AVI mode only. The
    // conversion covers the whole image, so nothing of the previous still shows through.
    if (!ScaleInto(picture, nullptr, sx, sy, cw, ch, AV_PIX_FMT_BGRA, dst, dstStride))
        return false;
    DrawOverlay(output_, picture, timeStamp, cameraName);
    return true;
}

// Renders on the calling thread, for stills and for an AVI job whose render stage is not running.
// A failed AVI picture ends the export, since the stream cannot go on without it; `repeat` has no
// meaning for stills.
bool CAviCreator::RenderPicture(const DecodedVideoFrame* picture, bool timeStamp, bool cameraName,
                                int64_t repeat) {
    if (mode_ == Mode::Frames) {
        // A still that cannot be saved is counted and the export goes on with the next picture:
        // the stills that can be written are, and the final status tells how many are missing.
        if (!RenderImage(picture, timeStamp, cameraName) || !SaveStill(picture))
            ++stillsNotWritten_;
        else
            ++picturesWritten_;
        return true;
    }
    if (!WriteAviPicture(picture, ViewOf(picture), repeat)) {
        failure_ = L"Error: Failed to write the AVI file.";
        return false;
    }
    return true;
}

// Called by the render thread or, without one, through RenderPicture, and therefore reports
// failure by its result and leaves the message to the caller. The counter goes up once for each
// picture, however many slots it fills.
bool CAviCreator::WriteAviPicture(const DecodedVideoFrame* picture, const AVFrame* view, int64_t repeat) {
    bool ok = RenderFrame(picture, view, timeStamp_, cameraName_);
    for (bool first = true; ok && repeat > 0; first = false) {
        // A frame encodes at most INT_MAX slots at once; the rest re-render it.
        const int n = static_cast<int>(std::min<int64_t>(repeat, INT_MAX));
        ok = (first || RenderFrame(picture, view, timeStamp_, cameraName_)) && encoder_.EncodeFrame(n);
        repeat -= n;
    }
    if (ok)
        ++picturesWritten_;
    return ok;
}

bool CAviCreator::SaveStill(const DecodedVideoFrame* picture) {
    const QString folder = QString::fromStdWString(outputPath_);
    const QString base = folder + u'/' + QString::fromStdWString(picture->GetStart().ToFileNameString());
    // Created exclusively: two pictures of one local time (the autumn hour, equal
    // milliseconds) get "_1", "_2", ... and no file that existed is ever replaced.
    for (int n = 0; n < 10000; ++n) {
        const QString name = n == 0 ? base + QStringLiteral(".jpg")
                                    : base + u'_' + QString::number(n) + QStringLiteral(".jpg");
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A name that is taken leads to the next number. Any other reason, such as a missing
            // folder or a lack of rights, would fail for every name, so the search ends.
            if (file.exists())
                continue;
            return false;
        }
        QImageWriter writer(&file, "jpeg");
        // The quality is kept in hundredths of a percent, so 7500 becomes 75, and 0 stands for the
        // best.
        writer.setQuality(quality_ == 0 ? 100 : quality_ / 100);
        // Flushing brings out errors such as a full disk that buffered writes have not reported
        // yet; closing can still add one, hence the second look at the file's error below.
        const bool ok = writer.write(output_) && file.flush();
        file.close();
        if (!ok || file.error() != QFileDevice::NoError) {
            // A half-written still is removed, so that a name in writtenFiles_ stands for a
            // complete file.
            file.remove();
            return false;
        }
        writtenFiles_.push_back(name.toStdString());
        std::lock_guard<std::mutex> lock(statusLock_);
        // A single still is reported by its own path. For a series the last part is a translated
        // label, not the name of a file created here.
        resultPath_ =
            singleFrame_
                ? name.toStdWString()
                : (folder + u'/' + QString::fromStdWString(Tr(L"Multiple JPG Files"))).toStdWString();
        return true;
    }
    return false;
}

// Shows a page for three seconds, 75 frames at 25 per second. The kept copy shares its pixels with
// the caller's image until the caller fills that image for the next page, at which point Qt
// separates the two.
bool CAviCreator::WritePreamblePage(const QImage& page) {
    const int frames = static_cast<int>(encoder_.GetFrameRate()) * 3;
    preambleFrames_ += frames;
    pages_.push_back(page);
    if (frames <= 0)
        return true;
    if (!encoder_.WriteImage(page.constBits(), static_cast<int>(page.bytesPerLine()), frames)) {
        // A file whose preamble is incomplete is given up, and the flag is cleared so that the
        // writer no longer counts as open.
        encoder_.Discard();
        writerOpen_ = false;
        return false;
    }
    return true;
}

// Breaks the text into lines and pages by measuring ever longer pieces: first all that is left,
// then word by word, then character by character. Each round takes some text off the front or
// starts a new page, which is what makes the loop end.
bool CAviCreator::InsertPreamble() {
    pages_.clear();
    if (preamble_.empty())
        return true;
    const int W = outWidth_, H = outHeight_;
    QImage page = MakeImage(W, H);
    page.fill(Qt::black);
    // At 1080 rows this is 27 points, or 36 pixels at the image's fixed density, so the text keeps
    // its proportion to the picture.
    const QFont font = ArialPoints(0.025 * H);
    const QFontMetricsF metrics(font, &page);
    // Without flags, line breaks in the text count: a piece that contains one measures as several
    // lines, as wide as the widest of them.
    auto measure = [&](const QString& t) { return metrics.size(0, t); };
    auto tooWide = [&](const QSizeF& s) { return static_cast<int>(s.width()) >= W; };
    QPainter painter(&page);
    painter.setFont(font);
    painter.setPen(Qt::white);

    QString text = QString::fromStdWString(preamble_);
    double y = 0.035 * H;
    double lineHeight = 0.035 * H;
    // A page is full when the next piece would reach its bottom edge; a page that holds nothing
    // yet takes at least one character (drawn clipped), so the text always moves on.
    bool pageEmpty = true;
    auto overflows = [&](const QSizeF& s) { return s.height() + y >= H; };
    while (!text.isEmpty()) {
        bool full = false;
        // How many characters leave the text this round, including the separator after the last
        // word taken.
        qsizetype taken = 0;
        QString line;
        const QSizeF whole = measure(text);
        if (static_cast<int>(whole.width()) <= W && !overflows(whole)) {
            line = text;
            taken = text.size();
            lineHeight = whole.height();
        } else {
            // Tries the text up to the second separator, then the third, and so on. For "aa bb cc
            // dd" where "aa bb" fits and "aa bb cc" does not, 6 characters are taken, up to and
            // including the space after "bb". If not even the first two words fit, nothing is
            // taken and the character fallback fills the line.
            const qsizetype p = FirstSeparator(text, 0);
            int running = static_cast<int>(measure(text.left(p < 0 ? text.size() : p)).width());
            qsizetype q = p < 0 ? -1 : FirstSeparator(text, p + 1);
            while (q >= 0 && running < W) {
                const QSizeF s = measure(text.left(q));
                running = static_cast<int>(s.width());
                if (overflows(s)) {
                    // The words accepted so far are still drawn on this page before it is closed;
                    // the rest opens the next one.
                    full = true;
                    break;
                }
                if (running < W)
                    taken = q + 1;
                q = FirstSeparator(text, q + 1);
            }
            line = text.left(taken);
            lineHeight = measure(line).height();
        }
        if (!full && (line.isEmpty() || static_cast<int>(measure(line).width()) > W)) {
            // Character fallback: the longest prefix that fits, at least one character.
            taken = 0;
            QSizeF s;
            do {
                ++taken;
                s = measure(text.left(taken));
                if (overflows(s)) {
                    full = true;
                    taken = 0;
                    break;
                }
            } while (!tooWide(s) && taken < text.size());
            if (!full) {
                // The loop stops one character after the last fit, so that one is put back, unless
                // it is the only one.
                if (tooWide(s) && taken > 1)
                    --taken;
                line = text.left(taken);
                lineHeight = measure(line).height();
            } else {
                line.clear();
            }
        }
        // Without this a font taller than the page would produce no line and no new page, and the
        // loop would not end.
        if (taken == 0 && pageEmpty) {
            // Not one character fits below the page's top: it is drawn clipped.
            taken = 1;
            line = text.left(1);
            lineHeight = measure(line).height();
        }
        text.remove(0, taken);
        if (!line.isEmpty()) {
            painter.drawText(QRectF(0, y, W, H), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, line);
            pageEmpty = false;
        }
        y += lineHeight;
        if (full && !pageEmpty) {
            // The painter has to let go of the image before it is encoded and copied. Beginning
            // again resets its state, so the font and pen are set anew; later pages start at the
            // very top, without the first page's margin.
            painter.end();
            if (!WritePreamblePage(page))
                return false;
            page.fill(Qt::black);
            painter.begin(&page);
            painter.setFont(font);
            painter.setPen(Qt::white);
            y = 0;
            pageEmpty = true;
        }
    }
    painter.end();
    // The last page is written however little it holds, and its result decides whether the export
    // goes on.
    return WritePreamblePage(page);
}
