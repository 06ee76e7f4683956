// The main dialog's tile grid: where buttons and tiles go when the client area is sized, how a
// press on a tile selects it, and how a second press within 250 ms shows it alone.
#include <QFileInfo>
#include <QWidget>

#include <cmath>

#include "viewer/bitmap_button.h"
#include "viewer/resource.h"
#include "viewer/tiles/tick_count.h"
#include "viewer/vistrana_db_viewer_dlg.h"

namespace {

// A second press within this many milliseconds of the previous parent notification is a
// double press.
constexpr uint32_t kDoublePressMs = 250;

// Button places: x from the left (or, when negative, from the right edge W) and y from the
// bottom edge H.
struct ButtonPlace {
    int id;
    int x;
    int yFromBottom;
};

constexpr ButtonPlace kButtonPlaces[] = {
    {IDC_PREV, 7, 67},           {IDC_NEXT, 47, 67},     {IDC_PREVSEQUENCE, 87, 67},
    {IDC_NEXTSEQUENCE, 127, 67}, {IDC_DBBEGIN, 167, 67}, {IDC_DBEND, 207, 67},
    {IDC_REVERSE, 7, 33},        {IDC_PLAY, 47, 33},     {IDC_MARKERSTART, 87, 33},
    {IDC_MARKERSTOP, 127, 33},   {IDC_GOTO, 167, 33},    {IDC_ZOOMIN, -31, 67},
    {IDC_ZOOMOUT, -31, 33},
};

// Places a tile at its cell of a grid whose cells are cw x ch, 7 pixels from the top left.
void PlaceInCell(CVideoConnectionWnd& tile, int cw, int ch) {
    CMatrixLocation& l = tile.location;
    l.left = l.firstColumn * cw + 7;
    l.top = l.firstRow * ch + 7;
    l.right = l.columnAfter * cw + 7;
    l.bottom = l.rowAfter * ch + 7;
    tile.setGeometry(l.left, l.top, l.right - l.left, l.bottom - l.top);
}

} // namespace

int CVistranaDBViewerDlg::GridSide(int tileCount) {
    return static_cast<int>(std::ceil(std::sqrt(static_cast<float>(tileCount))));
}

void CVistranaDBViewerDlg::LayoutControls() {
    const int W = client_->width();
    const int H = client_->height();
    for (const ButtonPlace& place : kButtonPlaces) {
        CBitmapButton* button = Button(place.id);
        if (button == nullptr)
            continue;
        button->move(place.x < 0 ? W + place.x : place.x, H - place.yFromBottom);
        button->raise();
        button->update();
    }
    if (tileFrame_ == nullptr || tiles_.empty())
        return;
    const int side = GridSide(static_cast<int>(tiles_.size()));
    if (singleViewTile_ < 0) {
        const int cw = (W - 14) / side;
        const int ch = (H - 81) / side;
        for (auto& tile : tiles_) {
            PlaceInCell(*tile, cw, ch);
            tile->show();
        }
    } else {
        // The single-view tile's cell is (0, 0, 1, 1): it covers (7, 7) to (W - 7, H - 67).
        for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) {
            PlaceInCell(*tiles_[i], W - 14, H - 74);
            tiles_[i]->setVisible(i == singleViewTile_);
        }
    }
    // A resize that keeps a tile's size sends the tile no resize: the strips follow from here.
    for (auto& tile : tiles_)
        tile->PlaceTimeline();
}

CVideoConnectionWnd* CVistranaDBViewerDlg::AddTile(const QString& basePath, const QString& password,
                                                   int keyLength, int column, int row, int side) {
    auto owned = std::make_unique<CVideoConnectionWnd>(client_);
    CVideoConnectionWnd* tile = owned.get();
    tile->setObjectName("DB0");
    tile->location.firstColumn = column;
    tile->location.firstRow = row;
    tile->location.columnAfter = column + 1;
    tile->location.rowAfter = row + 1;
    PlaceInCell(*tile, (client_->width() - 21) / side, (client_->height() - 81) / side);
    tile->show();
    tile->SetHost(this);
    tiles_.push_back(std::move(owned));

    // An empty base path is a camera whose name was refused: it keeps an empty tile.
    if (!basePath.isEmpty())
        tile->Connect(basePath.toStdWString(), password.toStdWString(), keyLength);
    tile->SetTimelineCallback(OnTimelineTimeChanged);
    if (CTimeLineRenderer* timeline = tile->GetTimeLineRenderer())
        timeline->SetActivityProcessor(this);

    auto audio = audioAddresses_.find(basePath);
    if (audio == audioAddresses_.end()) {
        tile->SetAudioFlags(false, false);
    } else {
        const bool present = QFileInfo::exists(basePath + ".wav");
        tile->SetAudioFlags(true, present);
        if (present)
            tile->SetAudioAddress(audio->second.toStdWString());
    }
    if (selectedTile_ < 0) {
        tile->SetSelected(true);
        selectedTile_ = static_cast<int>(tiles_.size()) - 1;
    }
    return tile;
}

void CVistranaDBViewerDlg::OnParentNotify(bool mousePress, Qt::MouseButton button, QPoint point,
                                          std::optional<uint32_t> pressTime) {
    const uint32_t now = GetTickCount();
    uint32_t elapsed = now - lastParentNotifyTick_;
    lastParentNotifyTick_ = now;
    // A user-interface thread busy painting may handle the two presses of a double click far
    // apart, or two slow presses close together: the presses' own times decide.
    if (mousePress && pressTime && lastPressTime_)
        elapsed = *pressTime - *lastPressTime_;
    lastPressTime_ = mousePress ? pressTime : std::nullopt;
    if (!mousePress || button != Qt::LeftButton)
        return;
    for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) {
        const CMatrixLocation& l = tiles_[i]->location;
        if (!(l.left < point.x() && point.x() < l.right && l.top < point.y() && point.y() < l.bottom))
            continue;
        if (elapsed < kDoublePressMs) {
            if (i == singleViewTile_) {
                LeaveSingleView(i);
                return;
            }
            if (singleViewTile_ < 0) {
                if (tiles_.size() >= 2)
                    EnterSingleView(i);
                return;
            }
            continue; // single view, another tile
        }
        if (singleViewTile_ < 0 && i != selectedTile_) {
            int direction = 0;
            if (CVideoConnectionWnd* selected = GetSelectedTile()) {
                if (CTimeLineRenderer* timeline = selected->GetTimeLineRenderer())
                    direction = timeline->GetDirection();
                selected->SetSelected(false);
            }
            selectedTile_ = i;
            CVideoConnectionWnd& tile = *tiles_[i];
            tile.SetSelected(true);
            // AVI File (and its key) follows the markers of the tile now selected.
            UpdateAviMenuItem();
            if (tile.GetTimeLineRenderer() != nullptr) {
                if (direction > 0) {
                    tile.SendTimelineCommand(PLAY);
                    StartAudio();
                } else if (direction < 0) {
                    tile.SendTimelineCommand(REVERSE);
                }
            }
        }
    }
}

void CVistranaDBViewerDlg::EnterSingleView(int index) {
    const int W = client_->width();
    const int H = client_->height();
    CVideoConnectionWnd& tile = *tiles_[index];
    CMatrixLocation& l = tile.location;
    singleViewTile_ = index;
    savedCell_[0] = l.firstColumn;
    savedCell_[1] = l.firstRow;
    savedCell_[2] = l.columnAfter;
    savedCell_[3] = l.rowAfter;
    l.firstColumn = 0;
    l.firstRow = 0;
    l.columnAfter = 1;
    l.rowAfter = 1;
    l.left = 7;
    l.top = 7;
    l.right = W - 14;
    l.bottom = H - 67;
    tile.setGeometry(l.left, l.top, l.right - l.left, l.bottom - l.top);
    tile.show();
    tile.raise();
    tile.SetSingleView(true);
    for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) {
        if (i != index)
            tiles_[i]->SetPaintEnabled(false);
    }
}

void CVistranaDBViewerDlg::LeaveSingleView(int index) {
    CVideoConnectionWnd& tile = *tiles_[index];
    singleViewTile_ = -1;
    tile.location.firstColumn = savedCell_[0];
    tile.location.firstRow = savedCell_[1];
    tile.location.columnAfter = savedCell_[2];
    tile.location.rowAfter = savedCell_[3];
    tile.SetSingleView(false);
    const int side = GridSide(static_cast<int>(tiles_.size()));
    const int cw = (client_->width() - 21) / side;
    const int ch = (client_->height() - 81) / side;
    for (auto& each : tiles_) {
        PlaceInCell(*each, cw, ch);
        each->show();
        each->SetPaintEnabled(true);
        each->update();
    }
}
