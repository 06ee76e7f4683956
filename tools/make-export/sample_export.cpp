// The sample export that run.sh opens.
#include "tools/make-export/make_export.h"

namespace make_export {

namespace {

CameraOptions SampleCamera(const char* name, const char* file, Codec codec, int fps, int entries,
                           std::vector<int64_t> gaps, int64_t start, int64_t firstFrame) {
    CameraOptions c;
    c.name = name;
    c.fileName = file;
    c.codec = codec;
    c.width = 640;
    c.height = 360;
    c.fps = fps;
    c.gop = fps; // one second per entry
    c.entries = entries;
    c.gapsMs = std::move(gaps);
    c.startTimeMs = start;
    c.firstFrameNumber = firstFrame;
    return c;
}

} // namespace

ExportOptions SampleExport(const std::filesystem::path& folder) {
    ExportOptions e;
    e.folder = folder;
    e.baseName = "sample";
    const int64_t start = 1710752400000; // 2024-03-18 09:00:00 UTC

    // Three minutes in three sequences, with sound.
    CameraOptions entrance =
        SampleCamera("Entrance", "entrance", Codec::H264, 15, 180, {20000, 90000}, start, 0);
    entrance.sound.enabled = true;
    entrance.sound.rate = 8000;
    entrance.sound.channels = 1;
    entrance.sound.bits = 16;
    // The first gap is short enough to be played through.
    const CameraOptions carPark =
        SampleCamera("Car park", "carpark", Codec::H265, 10, 160, {1500, 45000, 30000}, start + 5000, 100000);
    // A polygon over the lower right of the picture and a grid cell at the lower left, both clear of the
    // frame code band at the top.
    CameraOptions lobby = SampleCamera("Lobby", "lobby", Codec::Jpeg, 5, 900, {60000}, start + 10000, 200000);
    lobby.polygonMask = "tess_begin:\nt: 6\nc: 4\nv: 0.45, -0.25, 0\nv: 0.95, -0.25, 0\n"
                        "v: 0.95, -0.95, 0\nv: 0.45, -0.95, 0\ntess_end:\n";
    lobby.gridMask = "PrivacyMask:\nLobby;8x4;00000000;00000000;00000000;11000000";
    CameraOptions corridor =
        SampleCamera("Corridor", "corridor", Codec::Mpeg4, 12, 150, {10000, 40000}, start + 2000, 300000);
    corridor.bFrames = 2;

    e.cameras = {entrance, carPark, lobby, corridor};
    return e;
}

} // namespace make_export
