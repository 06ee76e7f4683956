#pragma once
// Which picture a grabbed tile shows: the frame number that tools/make-export
// draws into every picture, read from the tile's screen image.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cstdint>

#include "tools/make-export/make_export.h"

namespace tiletest {

// The frame number the tile shows, -1 when none can be read. The picture is
// fitted into the tile with its aspect; the tile must be tall enough for the
// picture to lie below the 28-pixel translucent title bar.
inline int64_t ShownFrame(QWidget& tile, int pictureWidth, int pictureHeight) {
    const QImage image = tile.grab().toImage().convertToFormat(QImage::Format_BGR888);
    const double aspect = double(pictureWidth) / pictureHeight;
    int w = image.width(), h = int(image.width() / aspect);
    if (h > image.height()) {
        h = image.height();
        w = int(h * aspect);
    }
    const int x = (image.width() - w) / 2, y = (image.height() - h) / 2;
    if (y < 28)
        ADD_FAILURE() << "the picture lies under the title bar";
    return make_export::ReadFrameNumberFromBgr(image.constBits() + y * image.bytesPerLine() + x * 3, w, h,
                                               int(image.bytesPerLine()));
}

} // namespace tiletest
