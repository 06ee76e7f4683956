#pragma once
// CVideoConnectionWnd: one camera tile of the main dialog's grid. It shows the
// current picture of one camera database under a title bar (camera name and
// time), zooms into the picture by a dragged rectangle and pans it, and owns
// the VideoConnection that opens the camera's provider and runs the play
// clock. Its timeline strip lives in the dialog's control strip (a child of
// the host's timeline parent, not of the tile).
//
// The tile keeps a counted reference on the picture it shows until the next
// one replaces it, so the navigation thread can recycle cache pictures freely.
//
// Everything runs on the UI thread. The tile reaches the dialog only through
// TileHost; mouse presses reach the dialog through its own event filter.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/provider/decoded_frame_ref.h"
#include "engine/util/timestamp.h"
#include "viewer/tiles/matrix_location.h"
#include "viewer/tiles/time_line_renderer.h"
#include "viewer/tiles/window_timers.h"

class VideoConnection;
class VideoProvider;

// What a tile needs from the window that holds it.
class TileHost {
public:
    virtual ~TileHost() = default;
    // The widget the timeline strips are placed in (the dialog's client area,
    // whose size is the W x H of the strip's placement).
    virtual QWidget* GetTimelineParent() = 0;
    // The option "Scale to viewport size".
    virtual bool IsScaleToViewport() const = 0;
    // The play direction of the tile the others follow (the selected one): +1 or -1 while its
    // clock plays, 0 while it stands. A tile that follows it plays while it does.
    virtual int32_t GetLeadDirection() const { return 0; }
};

// Camera base path and password of the single empty tile the dialog shows
// when it starts without a file: Connect opens nothing for them.
inline constexpr const wchar_t* kEmptyTilePath = L"?Hmcgbp Yvyitssk Usqxtpuvbq?";
inline constexpr const wchar_t* kEmptyTilePassword = L"?Mjfnnq Gictobgr?";

// Timer id of the tile's frame refresh (every 10 ms while connected).
inline constexpr uintptr_t TIMER_FRAME_REFRESH = 999;
// Widest camera (in pixels) that a playing tile still decodes at its own size.
inline constexpr int32_t kHalfSizePlayWidth = 1200;

class CVideoConnectionWnd : public QWidget {
    Q_OBJECT
public:
    explicit CVideoConnectionWnd(QWidget* parent = nullptr);
    ~CVideoConnectionWnd() override;

    // Opens the camera database (base path, password, key-length parameter);
    // always true: a database that cannot be opened leaves an empty tile.
    // Set the host first: the timeline strip is placed in its timeline parent.
    bool Connect(const std::wstring& path, const std::wstring& password, int32_t keyLength);
    // Stops the timer, removes the timeline strip, releases provider and connection.
    bool Disconnect();

    void SendTimelineCommand(int32_t command);
    void SeekTo(CTimestamp t);
    // SeekTo for a tile that follows the selected one, whose timeline has the given direction
    // (+1 forward, -1 reverse, 0 standing): while it plays, this tile's cache reads ahead in
    // its direction too (VideoConnection::Follow).
    void Follow(CTimestamp t, int32_t direction);
    void SetSelected(bool on);
    bool IsSelected() const { return selected_; }
    CTimeLineRenderer* GetTimeLineRenderer() const;
    void SetTimelineCallback(TimeChangedCallback callback);
    // The time the tile stands at for the provider's current picture (its start, or the time
    // it was sought to before its camera's recording, VideoConnection::StandingTime); 0 without
    // provider or picture.
    CTimestamp GetCurrentFrameTime() const;
    void InvalidateTimeline();
    void Refresh();
    // The tile's device size with "Scale to viewport size" on, full size (0 x 0) with it off.
    // A standing tile's next tick asks its own size again; a playing tile keeps this request
    // unless its camera is wider than kHalfSizePlayWidth.
    void ApplyDecodeSize();
    void SetSingleView(bool on);
    bool IsSingleView() const { return bigView_; }
    // The zoomed part in thousandths of the picture (left, top, right,
    // bottom); (0, 0, 1000, 1000) when no zoom rectangle is set. The part is
    // the one the last paint showed.
    FrameRect GetCropRect() const;
    // Puts the timeline strip at (250, H - 67), W - 287 x 60 of the host's
    // timeline parent (the dialog's layout pass calls it too: a resize that
    // keeps the tile's size sends the tile no resize).
    void PlaceTimeline();

    void SetHost(TileHost* host) { host_ = host; }
    TileHost* GetHost() const { return host_; }
    const std::wstring& GetURL() const { return url_; }
    const std::wstring& GetCameraName() const { return cameraName_; }
    VideoConnection* GetConnection() const { return connection_.get(); }
    VideoProvider* GetProvider() const { return provider_; }

    bool IsPaintEnabled() const { return paintEnabled_; }
    void SetPaintEnabled(bool on) { paintEnabled_ = on; }
    void SetAudioAddress(const std::wstring& address) { audioAddress_ = address; }
    const std::wstring& GetAudioAddress() const { return audioAddress_; }
    void SetAudioFlags(bool configured, bool present) {
        if (configured == audioConfigured_ && present == audioPresent_)
            return;
        audioConfigured_ = configured;
        audioPresent_ = present;
        update(); // the title says whether the audio file is missing
    }
    bool HasAudio() const { return audioPresent_; }
    bool IsAudioConfigured() const { return audioConfigured_; }

    bool IsZoomed() const { return zoomed_; }
    // Client coordinates; all 0 when there is none.
    FrameRect GetSelectionRect() const { return {selLeft_, selTop_, selRight_, selBottom_}; }
    // The picture the tile shows (held until the next replaces it).
    const DecodedFrameRef& GetCurrentPicture() const { return currentPicture_; }
    int32_t GetLastSerial() const { return lastSerial_; }
    WindowTimers& Timers() { return timers_; }

    CMatrixLocation location;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void OnFrameTimer();
    void Draw(QPainter& painter);
    // The tile's size in device pixels: the box its pictures are decoded into.
    QSize DeviceSize() const;
    // Full size while zoomed (the zoom cuts from the whole picture), else the device size.
    void RequestDecodeSize();
    // The request of each tick: standing as RequestDecodeSize; playing, half the device size for
    // a camera wider than kHalfSizePlayWidth, else the request left as it is.
    void RequestTickDecodeSize(const CTimeLineRenderer* timeline);
    // The time the title shows: the timeline's current time.
    CTimestamp TitleTime() const;
    void DropConnection();

    DecodedFrameRef currentPicture_;
    TileHost* host_ = nullptr;
    std::unique_ptr<VideoConnection> connection_;
    VideoProvider* provider_ = nullptr;
    std::wstring cameraName_;
    std::wstring url_;
    int32_t lastSerial_ = -1;
    CTimestamp titleTime_;   // the title's time as the last tick left it
    CTimestamp paintedTime_; // the title's time at the last paint, and its text
    QString paintedTimeText_;
    int32_t pictureWidth_ = 960;
    int32_t pictureHeight_ = 600;
    bool zoomed_ = false;
    int32_t selLeft_ = 0, selTop_ = 0, selRight_ = 0, selBottom_ = 0;
    int32_t cropLeft_ = 0, cropTop_ = 0, cropRight_ = 0, cropBottom_ = 0;
    bool buttonDown_ = false;
    int32_t anchorX_ = 0, anchorY_ = 0;
    int32_t currentX_ = 0, currentY_ = 0;
    uint32_t pressTick_ = 0;
    bool selected_ = false;
    bool paintEnabled_ = true;
    bool previousBigView_ = false;
    bool bigView_ = false;
    std::wstring audioAddress_;
    bool audioPresent_ = false;
    bool audioConfigured_ = false;
    WindowTimers timers_;
};
