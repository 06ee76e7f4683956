// Drawing and picture export of DecodedVideoFrame: the one engine file that depends on Qt.
// Pictures are handed to QPainter as Format_BGR888 QImages over the picture's own (or a
// converted) 24-bit plane, drawn without smoothing so recorded pixels are shown as they are.

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/decode/decoded_video_frame.h"
#include "engine/util/translator.h"

namespace {

const wchar_t kScaledNotice[] = L"Image has been scaled to fit viewport";

// Holds the pixels of a picture as a QImage: the picture's own plane 0 for packed pictures
// (no copy; B,G,R,x pictures are Qt's Format_RGB32, which draws onto a 32-bit screen as a plain
// copy), a converted 24-bit copy otherwise.
class PictureImage {
public:
    explicit PictureImage(const DecodedVideoFrame& f) {
        const uint32_t w = f.GetWidth(), h = f.GetHeight();
        if (w == 0 || h == 0 || w > INT32_MAX / 4 || h > INT32_MAX)
            return;
        const int format = f.GetFormat();
        const int bpp = format == FRAME_FORMAT_BGR24 ? 3 : 4;
        if (format == FRAME_FORMAT_BGR24 || format == FRAME_FORMAT_RGB32 || format == FRAME_FORMAT_BGR32) {
            if (!f.GetPlane0() || f.GetPlane0Size() < uint64_t(w) * h * bpp)
                return;
            const QImage::Format qt = format == FRAME_FORMAT_BGR24   ? QImage::Format_BGR888
                                      : format == FRAME_FORMAT_RGB32 ? QImage::Format_RGBX8888
                                                                     : QImage::Format_RGB32;
            image_ = QImage(f.GetPlane0(), int(w), int(h), qsizetype(w) * bpp, qt);
            return;
        }
        const uint64_t bytes = uint64_t(w) * h * 3;
        if (bytes > DecodedVideoFrame::kMaxPlaneBytes)
            return;
        copy_.resize(bytes);
        if (!f.ToBGR(copy_.data()))
            return;
        image_ = QImage(copy_.data(), int(w), int(h), qsizetype(w) * 3, QImage::Format_BGR888);
    }
    const QImage& image() const { return image_; }

private:
    std::vector<uint8_t> copy_;
    QImage image_;
};

QRect ToQRect(const FrameRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The region of a picture magnified to an owned 24-bit image of the picture's size.
QImage RegionImage(const DecodedVideoFrame& f, const NormalizedRegion& region) {
    const uint32_t w = f.GetWidth(), h = f.GetHeight();
    if (w == 0 || h == 0 || w > INT32_MAX / 3 || h > INT32_MAX ||
        uint64_t(w) * h * 3 > DecodedVideoFrame::kMaxPlaneBytes)
        return {};
    auto scaled = [](float v, uint32_t n) {
        if (!std::isfinite(v))
            return 0;
        return static_cast<int32_t>(std::clamp(double(v) * n, 0.0, double(n)));
    };
    const FrameRect r{scaled(region.left, w), scaled(region.top, h), scaled(region.right, w),
                      scaled(region.bottom, h)};
    QImage image(int(w), int(h), QImage::Format_BGR888);
    if (image.isNull())
        return {};
    std::vector<uint8_t> bgr(uint64_t(w) * h * 3);
    // 24-bit pictures honour the region too (ToBGR ignores it for them).
    const bool ok =
        f.GetFormat() == FRAME_FORMAT_BGR24 ? f.ToBGRRegionScaled(bgr.data(), r) : f.ToBGR(bgr.data(), r);
    if (!ok)
        return {};
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(image.scanLine(int(y)), bgr.data() + uint64_t(y) * w * 3, size_t(w) * 3);
    return image;
}

// Width at which the picture is shown: widened back when a decoder reduced its height.
int OutputWidth(const DecodedVideoFrame& f) {
    const int64_t w = f.GetWidth();
    if (f.GetPreReductionAspectDenominator() == 0 || f.GetAspectDenominator() == 0)
        return int(w);
    const int64_t out = w * f.GetPreReductionAspectDenominator() / f.GetAspectDenominator();
    return out > 0 && out <= 65535 ? int(out) : int(w);
}

void DrawTopLeftText(QPainter& p, int x, int y, const QColor& color, const QString& text) {
    p.setPen(color);
    p.drawText(QRect(x, y, p.device()->width() * 4, p.device()->height() * 4),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// The picture (region stretched to the output width) as it is exported, with the scaled
// notice and, for files, the caption bar.
QImage ExportImage(const DecodedVideoFrame& f, const NormalizedRegion& region, const std::wstring* caption) {
    const QImage picture = RegionImage(f, region);
    if (picture.isNull())
        return {};
    const int outW = OutputWidth(f);
    const int h = picture.height();
    const bool scaled = outW != picture.width();
    QImage out = scaled ? picture.scaled(outW, h, Qt::IgnoreAspectRatio, Qt::FastTransformation) : picture;
    if (out.isNull())
        return {};
    const QString notice =
        QString::fromStdWString(utils::localization::Translate(std::wstring(kScaledNotice)));
    QPainter p(&out);
    if (!p.isActive())
        return {};
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    if (caption == nullptr) { // clipboard
        if (scaled) {
            DrawTopLeftText(p, 1, 1, Qt::black, notice);
            DrawTopLeftText(p, 0, 0, Qt::white, notice);
        }
        return out;
    }
    const double size = std::max(1.0, std::min(14.0, h * 0.025));
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(size);
    p.setFont(font);
    const int s = static_cast<int>(size + 8);
    const QColor halfBlack(0, 0, 0, 128);
    if (!caption->empty()) {
        p.fillRect(QRect(0, 0, out.width(), 2 * s), halfBlack);
        DrawTopLeftText(p, 0, 0, Qt::white, QString::fromStdWString(*caption));
        DrawTopLeftText(p, 0, s, Qt::white, QString::fromStdWString(f.GetRecordedStart().ToLocalString()));
    }
    if (scaled) {
        DrawTopLeftText(p, 1, h - s + 1, halfBlack, notice);
        DrawTopLeftText(p, 0, h - s, Qt::white, notice);
    }
    return out;
}

const char* MimeForFileType(int fileType) {
    switch (fileType) {
    case 2:
        return "image/bmp";
    case 3:
        return "image/png";
    case 4:
        return "image/tiff";
    case 5:
        return "image/gif";
    default:
        return "image/jpeg";
    }
}

} // namespace

FrameRect DecodedVideoFrame::Draw(QPainter& painter, const FrameRect& dest, bool keepAspect,
                                  FrameRect* zoom) const {
    const PictureImage picture(*this);
    QImage image = picture.image();
    if (image.isNull() || dest.Width() <= 0 || dest.Height() <= 0)
        return {};
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    FrameRect drawn = dest;
    if (!keepAspect) {
        painter.drawImage(ToQRect(dest), image);
        painter.restore();
        return drawn;
    }
    const double denom = double(height_) * aspectDen_;
    const double f = denom != 0.0 ? double(width_) * aspectNum_ / denom : 0.0;
    const double g = double(dest.Width()) / dest.Height();
    if (!(f > 0.0) || !std::isfinite(f)) {
        painter.restore();
        return {};
    }
    if (f > g) {
        const int h = static_cast<int>(dest.Width() / f);
        drawn.top = dest.top + (dest.Height() - h) / 2;
        drawn.bottom = drawn.top + h;
    } else {
        const int w = static_cast<int>(f * dest.Height());
        drawn.left = dest.left + (dest.Width() - w) / 2;
        drawn.right = drawn.left + w;
    }
    const bool zoomed =
        zoom && zoom->Width() > 0 && zoom->Height() > 0 && drawn.Width() > 0 && drawn.Height() > 0;
    if (!zoomed) {
        // A picture made at the drawn rectangle's size in device pixels (within the rounding of
        // the fit) is copied as it is, centred, never resampled.
        const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
        const int dw = static_cast<int>(drawn.Width() * dpr), dh = static_cast<int>(drawn.Height() * dpr);
        if (std::abs(image.width() - dw) <= 1 && std::abs(image.height() - dh) <= 1) {
            image.setDevicePixelRatio(dpr);
            const qreal x = drawn.left + (drawn.Width() - image.width() / dpr) / 2;
            const qreal y = drawn.top + (drawn.Height() - image.height() / dpr) / 2;
            painter.drawImage(QPointF(std::round(x * dpr) / dpr, std::round(y * dpr) / dpr), image);
        } else {
            painter.drawImage(ToQRect(drawn), image);
        }
        painter.restore();
        return drawn;
    }
    // The zoom rectangle (dest coordinates) widened to the dest's aspect around its centre,
    // then expressed in picture pixels.
    const int zw = zoom->Width(), zh = zoom->Height();
    const int cx = zw / 2 + zoom->left - drawn.left;
    const int cy = zh / 2 + zoom->top - drawn.top;
    int hw = 0, hh = 0;
    if (float(zw) / float(zh) <= float(g)) {
        hw = static_cast<int>(zh * g) / 2;
        hh = zh / 2;
    } else {
        hw = zw / 2;
        hh = static_cast<int>(zw / g) / 2;
    }
    const double sx0 = double(cx - hw) / drawn.Width() * width_;
    const double sx1 = double(cx + hw) / drawn.Width() * width_;
    const double sy0 = double(height_) * (cy - hh) / drawn.Height();
    const double sy1 = double(height_) * (cy + hh) / drawn.Height();
    FrameRect src{static_cast<int32_t>(sx0), static_cast<int32_t>(sy0), static_cast<int32_t>(sx1),
                  static_cast<int32_t>(sy1)};
    if (src.Width() <= 0 || src.Height() <= 0) {
        painter.restore();
        return drawn;
    }
    // Parts of the source outside the picture stay undrawn: clamp the source and shrink the
    // target by the same proportion, so the zoom keeps its geometry at the picture's edges.
    const FrameRect full = src;
    src.left = std::clamp(src.left, 0, int32_t(width_));
    src.right = std::clamp(src.right, 0, int32_t(width_));
    src.top = std::clamp(src.top, 0, int32_t(height_));
    src.bottom = std::clamp(src.bottom, 0, int32_t(height_));
    if (src.Width() > 0 && src.Height() > 0) {
        const double kx = double(dest.Width()) / full.Width();
        const double ky = double(dest.Height()) / full.Height();
        const QRectF target(dest.left + (src.left - full.left) * kx, dest.top + (src.top - full.top) * ky,
                            src.Width() * kx, src.Height() * ky);
        painter.drawImage(target, image, QRectF(ToQRect(src)));
    }
    *zoom = src;
    painter.restore();
    return drawn;
}

bool DecodedVideoFrame::CopyToClipboard(const NormalizedRegion& region) const {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QImage image = ExportImage(*this, region, nullptr);
    if (image.isNull())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setImage(image);
    return true;
}

bool DecodedVideoFrame::SaveToFile(const NormalizedRegion& region, const std::wstring& path,
                                   const std::wstring& caption, int fileType) const {
    const char* mime = MimeForFileType(fileType);
    if (GetImageEncoderIndex(mime) < 0 || path.empty())
        return false;
    const QImage image = ExportImage(*this, region, &caption);
    if (image.isNull())
        return false;
    // Written through a temporary file that replaces the target only when complete, so a
    // failed write never leaves a truncated picture in place of an existing file.
    QSaveFile file(QString::fromStdWString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, QByteArray(mime).mid(6)); // "image/png" -> "png"
    writer.setQuality(100);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

int DecodedVideoFrame::GetImageEncoderIndex(const std::string& mimeType) {
    const QList<QByteArray> types = QImageWriter::supportedMimeTypes();
    for (qsizetype i = 0; i < types.size(); ++i)
        if (types[i].toStdString() == mimeType)
            return static_cast<int>(i);
    return -1;
}
