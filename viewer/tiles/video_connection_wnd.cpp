#include "viewer/tiles/video_connection_wnd.h"

#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTimerEvent>
#include <algorithm>

#include "engine/provider/database_address.h"
#include "engine/provider/video_provider.h"
#include "resources/viewer_resources.h"
#include "viewer/tiles/text_drawing.h"
#include "viewer/tiles/tick_count.h"
#include "viewer/tiles/video_connection.h"

namespace {
// A press shorter than this is a click, not a drag.
constexpr uint32_t kClickMs = 250;
// Pointer moves this soon after the press are ignored.
constexpr uint32_t kMoveDelayMs = 100;
// A zoom rectangle must be wider and higher than this.
constexpr int32_t kMinZoomSide = 10;
// Height of the translucent title bar over the picture.
constexpr int32_t kTitleHeight = 28;

// The largest rectangle of the source's aspect centred in dest.
FrameRect FitToAspect(const FrameRect& source, const FrameRect& dest) {
    const float a = static_cast<float>(source.Width()) / static_cast<float>(source.Height());
    const float dw = static_cast<float>(dest.Width());
    const float dh = static_cast<float>(dest.Height());
    float width, height;
    if (a > dw / dh) {
        width = dw;
        height = dw / a;
    } else {
        width = a * dh;
        height = dh;
    }
    const float mx = (dw - width) * 0.5f;
    const float my = (dh - height) * 0.5f;
    return {static_cast<int32_t>(dest.left + mx), static_cast<int32_t>(dest.top + my),
            static_cast<int32_t>(dest.right - mx), static_cast<int32_t>(dest.bottom - my)};
}

// A raised inner edge (light top and left, dark bottom and right).
void DrawRaisedInnerEdge(QPainter& painter, const FrameRect& r) {
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    painter.setPen(QColor(255, 255, 255));
    painter.drawLine(r.left, r.top, r.right - 1, r.top);
    painter.drawLine(r.left, r.top, r.left, r.bottom - 1);
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(r.left, r.bottom - 1, r.right - 1, r.bottom - 1);
    painter.drawLine(r.right - 1, r.top, r.right - 1, r.bottom - 1);
}

FrameRect Normalised(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}
} // namespace

CVideoConnectionWnd::CVideoConnectionWnd(QWidget* parent) : QWidget(parent), timers_(this) {
    setWindowTitle(QStringLiteral("DB0"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves reach the tile without a pressed button too: a selection or pan
    // whose release happened outside the tile goes on when the pointer returns.
    setMouseTracking(true);
}

CVideoConnectionWnd::~CVideoConnectionWnd() {
    if (connection_)
        Disconnect();
}

bool CVideoConnectionWnd::Connect(const std::wstring& path, const std::wstring& password, int32_t keyLength) {
    if (path == kEmptyTilePath && password == kEmptyTilePassword)
        return true;
    // No base path names no database (it would open files named ".idx" in
    // the working folder): the tile stays empty.
    if (path.empty())
        return true;
    url_ = MakeDatabaseAddress(password, keyLength, path);
    connection_ = std::make_unique<VideoConnection>();
    if (!connection_->Connect(url_)) {
        DropConnection();
        return true;
    }
    provider_ = connection_->GetVideoProvider();
    if (provider_ != nullptr) {
        ApplyDecodeSize();
        // The size the timer asks for from its first tick on, before the first pictures are
        // decoded: they are shown as they come.
        RequestDecodeSize();
        provider_->StartAtNow();
        cameraName_ = provider_->GetCameraName();
    }
    connection_->EnableTimeline();
    if (CTimeLineRenderer* timeline = connection_->GetTimeLine()) {
        QWidget* strip = host_ != nullptr ? host_->GetTimelineParent() : parentWidget();
        timeline->setParent(strip);
        timeline->setWindowTitle(QStringLiteral("Timeline"));
        // Only the selected tile's strip is shown: strips share one place.
        timeline->hide();
        timeline->setEnabled(false);
        PlaceTimeline();
        timers_.SetTimer(TIMER_FRAME_REFRESH, 10);
        timeline->ExecuteCommand(DBBEGIN, 0, 0);
    }
    return true;
}

void CVideoConnectionWnd::DropConnection() {
    timers_.KillTimer(TIMER_FRAME_REFRESH);
    host_ = nullptr;
    provider_ = nullptr;
    if (connection_) {
        if (CTimeLineRenderer* timeline = connection_->GetTimeLine())
            timeline->hide();
        connection_->Disconnect(true, false);
        connection_.reset();
    }
    currentPicture_.reset();
}

bool CVideoConnectionWnd::Disconnect() {
    DropConnection();
    return true;
}

void CVideoConnectionWnd::SendTimelineCommand(int32_t command) {
    if (CTimeLineRenderer* timeline = GetTimeLineRenderer())
        timeline->ExecuteCommand(command, 0, 0);
}

void CVideoConnectionWnd::SeekTo(CTimestamp t) {
    if (!connection_ || provider_ == nullptr)
        return;
    connection_->SeekTo(t);
    if (CTimeLineRenderer* timeline = GetTimeLineRenderer())
        timeline->SetCurrentTime(t);
}

void CVideoConnectionWnd::Follow(CTimestamp t, int32_t direction) {
    if (!connection_ || provider_ == nullptr)
        return;
    connection_->Follow(t, direction > 0   ? PLAYMODE_FORWARD
                           : direction < 0 ? PLAYMODE_REVERSE
                                           : PLAYMODE_STOPPED);
    if (CTimeLineRenderer* timeline = GetTimeLineRenderer())
        timeline->SetCurrentTime(t);
}

void CVideoConnectionWnd::SetSelected(bool on) {
    selected_ = on;
    if (on && connection_)
        connection_->StopFollowing(); // its own clock leads now
    if (CTimeLineRenderer* timeline = GetTimeLineRenderer()) {
        if (on) {
            timeline->setEnabled(true);
            PlaceTimeline();
            timeline->show();
            timeline->raise();
            timeline->update();
        } else {
            timeline->setEnabled(false);
            timeline->hide();
            timeline->ExecuteCommand(STOP, 0, 0);
            timeline->OnPointerUp(0, 0);
        }
    }
    update();
}

CTimeLineRenderer* CVideoConnectionWnd::GetTimeLineRenderer() const {
    return connection_ ? connection_->GetTimeLine() : nullptr;
}

void CVideoConnectionWnd::SetTimelineCallback(TimeChangedCallback callback) {
    if (CTimeLineRenderer* timeline = GetTimeLineRenderer())
        timeline->SetTimeCallback(std::move(callback));
}

CTimestamp CVideoConnectionWnd::GetCurrentFrameTime() const {
    if (provider_ == nullptr)
        return CTimestamp();
    const DecodedFrameRef picture = provider_->GetCurrentFrame();
    if (!picture)
        return CTimestamp();
    return VideoConnection::StandingTime(*picture, connection_ ? connection_->GetCurrentTime() : CTimestamp());
}

void CVideoConnectionWnd::InvalidateTimeline() {
    if (CTimeLineRenderer* timeline = GetTimeLineRenderer())
        timeline->update();
}

void CVideoConnectionWnd::Refresh() { update(); }

void CVideoConnectionWnd::ApplyDecodeSize() {
    if (provider_ == nullptr)
        return;
    if (host_ != nullptr && host_->IsScaleToViewport())
        provider_->SetDecodeSize(DeviceSize().width(), DeviceSize().height());
    else
        provider_->SetDecodeSize(0, 0);
}

void CVideoConnectionWnd::SetSingleView(bool on) {
    if (provider_ == nullptr)
        return;
    previousBigView_ = bigView_;
    bigView_ = on;
    CTimeLineRenderer* timeline = GetTimeLineRenderer();
    if (timeline == nullptr)
        return;
    RequestDecodeSize();
    // Decode the shown picture again at the new size (a forward play brings
    // new pictures soon enough).
    if (timeline->GetDirection() != 1)
        provider_->ReloadTime(timeline->GetCurrentTime());
}

FrameRect CVideoConnectionWnd::GetCropRect() const {
    if (!zoomed_ || (selLeft_ == 0 && selTop_ == 0 && selRight_ == 0 && selBottom_ == 0))
        return {0, 0, 1000, 1000};
    const auto part = [](int32_t v, int32_t whole) {
        return static_cast<int32_t>(static_cast<double>(v) / static_cast<double>(whole) * 1000.0);
    };
    return {part(cropLeft_, pictureWidth_), part(cropTop_, pictureHeight_), part(cropRight_, pictureWidth_),
            part(cropBottom_, pictureHeight_)};
}

void CVideoConnectionWnd::PlaceTimeline() {
    CTimeLineRenderer* timeline = GetTimeLineRenderer();
    QWidget* strip = timeline != nullptr ? timeline->parentWidget() : nullptr;
    if (strip == nullptr)
        return;
    const int W = strip->width();
    const int H = strip->height();
    timeline->setGeometry(250, H - 67, W - 287, 60);
    timeline->raise();
}

void CVideoConnectionWnd::timerEvent(QTimerEvent* event) {
    if (timers_.IdOf(event) == TIMER_FRAME_REFRESH && provider_ != nullptr && connection_)
        OnFrameTimer();
    else
        QWidget::timerEvent(event);
}

QSize CVideoConnectionWnd::DeviceSize() const {
    const qreal dpr = devicePixelRatioF();
    return QSize(static_cast<int>(width() * dpr), static_cast<int>(height() * dpr));
}

void CVideoConnectionWnd::RequestDecodeSize() {
    if (zoomed_) {
        provider_->SetDecodeSize(0, 0);
    } else {
        const QSize device = DeviceSize();
        provider_->SetDecodeSize(device.width(), device.height());
    }
}

CTimestamp CVideoConnectionWnd::TitleTime() const {
    const CTimeLineRenderer* timeline = GetTimeLineRenderer();
    return timeline != nullptr ? timeline->GetCurrentTime() : CTimestamp();
}

void CVideoConnectionWnd::RequestTickDecodeSize(const CTimeLineRenderer* timeline) {
    // A tile that follows a playing one plays as much as the one it follows (its own clock
    // stands, the leader's seeks it on every step): it asks for the size a playing tile asks
    // for, or a wall of cameras would decode every tile but the selected one at four times the
    // pixels, and keep its play's pictures at that size. Its follow mode outlasts the leader's
    // play (until the next follow), so the leader's own direction says when that play stops.
    const bool following = !selected_ && host_ != nullptr && host_->GetLeadDirection() != 0 && connection_ &&
                           connection_->GetFollowMode() != PLAYMODE_STOPPED;
    if (timeline == nullptr || (timeline->GetDirection() == 0 && !following)) {
        RequestDecodeSize();
        return;
    }
    // Playing: a camera wider than kHalfSizePlayWidth is decoded into half the tile (a picture
    // a quarter of the pixels keeps the play smooth); any other leaves the request as it stands,
    // so a full-size request (zoom, or "Scale to viewport size" switched off) lasts while the
    // play goes on. The camera's width is the picture's decoded one: pictures come fitted to the
    // request, so their own width is the tile's.
    if (!currentPicture_)
        return;
    const int32_t decoded = currentPicture_->GetDecodedWidth();
    const int64_t cameraWidth = decoded > 0 ? decoded : int64_t(currentPicture_->GetWidth());
    if (cameraWidth > kHalfSizePlayWidth) {
        const QSize device = DeviceSize();
        provider_->SetDecodeSize(device.width() / 2, device.height() / 2);
    }
}

void CVideoConnectionWnd::OnFrameTimer() {
    CTimeLineRenderer* timeline = GetTimeLineRenderer();
    RequestTickDecodeSize(timeline);

    connection_->OnTimer();

    bool repaint = false;
    if (DecodedFrameRef picture = provider_->GetCurrentFrame()) {
        const int32_t serial = picture->GetCacheSequence();
        currentPicture_ = std::move(picture);
        if (serial != lastSerial_) {
            pictureWidth_ = static_cast<int32_t>(currentPicture_->GetWidth());
            pictureHeight_ = static_cast<int32_t>(currentPicture_->GetHeight());
            lastSerial_ = serial;
            repaint = true;
        }
    }
    // The title shows the time as this tick leaves it (a tile that follows another is sought
    // between its own ticks; its clock then brings the time back to its picture's).
    titleTime_ = TitleTime();
    if (repaint) {
        update();
    } else if (currentPicture_ && timeline != nullptr && titleTime_ != paintedTime_) {
        // The title's time alone changed: its line is drawn again, as wide as the text last
        // drawn and one digit more (digits are of one width; the hour may gain one).
        const QFontMetrics metrics(ArialFont(8));
        const int wide = metrics.horizontalAdvance(paintedTimeText_ + QLatin1Char('0'));
        update(0, 0, std::min(width(), wide + 8), kTitleHeight);
    }

    if (selected_ && timeline != nullptr) {
        timeline->FlingStep();
        timeline->update();
    }
}

void CVideoConnectionWnd::paintEvent(QPaintEvent* /*event*/) {
    if (!paintEnabled_)
        return;
    // Qt's backing store is the double buffer: the tile draws into it directly.
    QPainter painter(this);
    Draw(painter);
}

void CVideoConnectionWnd::Draw(QPainter& painter) {
    const FrameRect client{0, 0, width(), height()};
    const FrameRect placeholder = FitToAspect({0, 0, pictureWidth_, pictureHeight_}, client);

    if (currentPicture_) {
        FrameRect drawn;
        if (zoomed_) {
            FrameRect crop{selLeft_, selTop_, selRight_, selBottom_};
            painter.fillRect(rect(), Qt::black);
            currentPicture_->Draw(painter, client, true, &crop);
            cropLeft_ = crop.left;
            cropTop_ = crop.top;
            cropRight_ = crop.right;
            cropBottom_ = crop.bottom;
        } else {
            drawn = currentPicture_->Draw(painter, client, true);
            // Black around the picture only: the picture covers the rest.
            const QRegion around =
                QRegion(rect()).subtracted(QRect(drawn.left, drawn.top, drawn.Width(), drawn.Height()));
            for (const QRect& r : around)
                painter.fillRect(r, Qt::black);
        }
        painter.fillRect(QRect(0, 0, client.right, kTitleHeight), QColor(0, 0, 0, 128));
        if (GetTimeLineRenderer() != nullptr) {
            paintedTime_ = titleTime_;
            paintedTimeText_ = QString::fromStdWString(paintedTime_.ToLocalTimeString());
            painter.setPen(Qt::white);
            painter.setFont(ArialFont(8));
            DrawTextAt(painter, 0, 0, QString::fromStdWString(cameraName_));
            DrawTextAt(painter, 0, 14, paintedTimeText_);
            if (audioConfigured_ && !audioPresent_) {
                painter.setPen(QColor(255, 0, 0));
                painter.setFont(ArialFont(11));
                DrawTextAt(painter, client.right - 200, 5, QStringLiteral("Audio file does not exist"));
            }
        }
        if (buttonDown_ && !zoomed_)
            DrawRaisedInnerEdge(painter, {selLeft_, selTop_, selRight_, selBottom_});
    } else {
        painter.fillRect(rect(), Qt::black);
        const int32_t gradientTop = placeholder.top + static_cast<int32_t>(0.7 * placeholder.Height());
        QLinearGradient gradient(0, gradientTop, 0, placeholder.bottom);
        gradient.setColorAt(0, QColor(0, 0, 0));
        gradient.setColorAt(1, QColor(93, 78, 18));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(
            QRect(placeholder.left, gradientTop, placeholder.Width(), placeholder.bottom - gradientTop),
            gradient);
        static QImage logo; // loaded once the program's resources hold it
        if (logo.isNull()) {
            InitViewerResources();
            logo.load(QStringLiteral(":/bitmaps/32793.png"));
        }
        if (!logo.isNull()) {
            // Scaled with interpolation, as the logo is drawn to a quarter of the tile's size.
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QRect target(placeholder.left + placeholder.Width() * 3 / 4,
                               placeholder.top + placeholder.Height() * 3 / 4, placeholder.Width() / 4,
                               placeholder.Height() / 4);
            painter.drawImage(target, logo);
        }
    }

    if (selected_) {
        // The frame of a 4-unit pen on the client rectangle's edges: its inner half, as four
        // translucent bands (filled, not stroked: a stroke costs more than the picture's copy).
        const QColor frame(0, 0, 255, 128);
        const int w = client.right, h = client.bottom, b = std::min({2, w, h});
        painter.fillRect(QRect(0, 0, w, b), frame);
        painter.fillRect(QRect(0, h - b, w, b), frame);
        painter.fillRect(QRect(0, b, b, h - 2 * b), frame);
        painter.fillRect(QRect(w - b, b, b, h - 2 * b), frame);
    }
}

void CVideoConnectionWnd::resizeEvent(QResizeEvent* event) {
    if (connection_) {
        PlaceTimeline();
        ApplyDecodeSize();
    }
    QWidget::resizeEvent(event);
}

void CVideoConnectionWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint p = event->position().toPoint();
    buttonDown_ = true;
    anchorX_ = currentX_ = p.x();
    anchorY_ = currentY_ = p.y();
    pressTick_ = GetTickCount();
    event->accept();
}

void CVideoConnectionWnd::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const QPoint p = event->position().toPoint();
    // Moves outside the tile belong to whatever lies under the pointer.
    if (!buttonDown_ || !rect().contains(p) || GetTickCount() - pressTick_ < kMoveDelayMs)
        return;
    if (zoomed_) {
        const int32_t dx = anchorX_ - p.x();
        if (selLeft_ + dx >= 0 && selRight_ + dx <= width()) {
            selLeft_ += dx;
            selRight_ += dx;
        }
        const int32_t dy = anchorY_ - p.y();
        if (selTop_ + dy >= 0 && selBottom_ + dy <= height()) {
            selTop_ += dy;
            selBottom_ += dy;
        }
        anchorX_ = p.x();
        anchorY_ = p.y();
    } else {
        currentX_ = p.x();
        currentY_ = p.y();
        const FrameRect r = Normalised(anchorX_, anchorY_, currentX_, currentY_);
        selLeft_ = r.left;
        selTop_ = r.top;
        selRight_ = r.right;
        selBottom_ = r.bottom;
    }
    update();
}

void CVideoConnectionWnd::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const QPoint p = event->position().toPoint();
    // A release outside the tile is not the tile's: the press stays down.
    if (event->button() != Qt::LeftButton || !buttonDown_ || !rect().contains(p))
        return;
    currentX_ = p.x();
    currentY_ = p.y();
    const uint32_t elapsed = GetTickCount() - pressTick_;
    if (zoomed_) {
        if (elapsed <= kClickMs) {
            zoomed_ = false;
            selLeft_ = selTop_ = selRight_ = selBottom_ = 0;
            if (!previousBigView_)
                SetSingleView(false);
        }
    } else if (elapsed <= kClickMs) {
        // A click, not a zoom: the rubber band of a quick drag goes with it,
        // so no stale rectangle is taken for a zoom rectangle later.
        selLeft_ = selTop_ = selRight_ = selBottom_ = 0;
    } else {
        const FrameRect r = Normalised(anchorX_, anchorY_, currentX_, currentY_);
        if (r.Width() > kMinZoomSide && r.Height() > kMinZoomSide) {
            selLeft_ = r.left;
            selTop_ = r.top;
            selRight_ = r.right;
            selBottom_ = r.bottom;
            zoomed_ = true;
            SetSingleView(true);
        } else {
            selLeft_ = selTop_ = selRight_ = selBottom_ = 0;
        }
    }
    update();
    buttonDown_ = false;
}
