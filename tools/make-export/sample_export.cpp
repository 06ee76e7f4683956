// The sample export that run.sh opens.
#include "tools/make-export/make_export.h"

namespace make_export {

ExportOptions SampleExport(const std::filesystem::path& folder) {
    ExportOptions e;
    e.folder = folder;
    e.baseName = "sample";
    const int64_t start = 1710752400000; // 2024-03-18 09:00:00 UTC

    CameraOptions entrance;
    entrance.name = "Entrance";
    entrance.fileName = "entrance";
    entrance.codec = Codec::H264;
    entrance.width = 640;
    entrance.height = 360;
    entrance.fps = 15;
    entrance.gop = 15;
    entrance.entries = 180; // three minutes in three sequences
    entrance.gapsMs = {20000, 90000};
    entrance.startTimeMs = start;
    entrance.sound.enabled = true;
    entrance.sound.rate = 8000;
    entrance.sound.channels = 1;
    entrance.sound.bits = 16;

    CameraOptions carPark;
    carPark.name = "Car park";
    carPark.fileName = "carpark";
    carPark.codec = Codec::H265;
    carPark.width = 640;
    carPark.height = 360;
    carPark.fps = 10;
    carPark.gop = 10;
    carPark.entries = 160;
    carPark.gapsMs = {1500, 45000, 30000}; // the first gap is short enough to be played through
    carPark.startTimeMs = start + 5000;
    carPark.firstFrameNumber = 100000;

    CameraOptions lobby;
    lobby.name = "Lobby";
    lobby.fileName = "lobby";
    lobby.codec = Codec::Jpeg;
    lobby.width = 640;
    lobby.height = 360;
    lobby.fps = 5;
    lobby.entries = 900;
    lobby.gapsMs = {60000};
    lobby.startTimeMs = start + 10000;
    lobby.firstFrameNumber = 200000;
    // A polygon over the lower right of the picture and a grid cell at the lower left, both clear of
    // the frame code band at the top.
    lobby.polygonMask = "tess_begin:\nt: 6\nc: 4\nv: 0.45, -0.25, 0\nv: 0.95, -0.25, 0\n"
                        "v: 0.95, -0.95, 0\nv: 0.45, -0.95, 0\ntess_end:\n";
    lobby.gridMask = "PrivacyMask:\nLobby;8x4;00000000;00000000;00000000;11000000";

    CameraOptions corridor;
    corridor.name = "Corridor";
    corridor.fileName = "corridor";
    corridor.codec = Codec::Mpeg4;
    corridor.width = 640;
    corridor.height = 360;
    corridor.fps = 12;
    corridor.gop = 12;
    corridor.bFrames = 2;
    corridor.entries = 150;
    corridor.gapsMs = {10000, 40000};
    corridor.startTimeMs = start + 2000;
    corridor.firstFrameNumber = 300000;

    e.cameras = {entrance, carPark, lobby, corridor};
    return e;
}

} // namespace make_export
