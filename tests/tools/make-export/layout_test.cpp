// Byte layouts of a written export, pinned by literal offsets: the index header of every version, its
// entries, the segment file, the sound file and the database index file.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/make_export.h"

#include <gtest/gtest.h>

using namespace make_export;
using export_test::Get;
using export_test::Text;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Gives the tests a tiny base camera of four entries, from which they change the fields they
// check. With Jpeg the gop of 2 has no visible effect, since each picture is an entry of its own;
// the codecs with groups put gop pictures into an entry.
CameraOptions SmallCamera(Codec codec = Codec::Jpeg) {
    CameraOptions c;
    c.codec = codec;
    c.width = 64;
    c.height = 48;
    c.entries = 4;
    c.gop = 2;
    return c;
}

// Sets no password, so the files come out plain and can be read at literal offsets. Tests that
// call this several times with one dir read each result before the next call.
Manifest WriteOne(const TempDir& dir, const CameraOptions& camera) {
    ExportOptions options;
    options.folder = dir.path();
    options.cameras = {camera};
    return WriteExport(options);
}

// The table field is the offset of the first index entry and so also the size of the header. A
// whole index is table plus 36 bytes per entry: in version 1 with four entries, 3094 + 144 = 3238
// bytes.
struct VersionCase {
    int version;
    const char* magic;
    uint32_t table;
};

// gtest finds this operator by argument lookup and uses it to print the parameter of a failing
// case; without it the struct would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const VersionCase& v) { return out << "version " << v.version; }

class IndexVersionTest : public ::testing::TestWithParam<VersionCase> {};

// Writes one camera in the given version and reads the index back by number. The fields up to
// offset 3094 are common to all versions; later ones are checked from the version that adds them,
// since in an older index the same offset falls into the entry table.
TEST_P(IndexVersionTest, HeaderAndEntriesSitAtTheirOffsets) {
    const VersionCase& v = GetParam();
    TempDir dir;
    CameraOptions camera = SmallCamera();
    camera.indexVersion = v.version;
    // The two escaped bytes are one UTF-8 letter, so the later comparison shows that the name is
    // stored byte for byte. The second escape ends at 's' because that is no hex digit; a
    // following letter from a to f would be swallowed by it.
    camera.name = "Gate \xC3\xA9st";
    camera.databaseName = "Site DB";
    camera.motionLevel = 7;
    camera.isPrebuffer = 1;
    camera.startTimeMs = 1552899907000; // 2019-03-18T09:05:07Z
    // Version 1 has no room for masks and WriteExport throws if one is set, so the masks must stay
    // behind this check.
    if (v.version >= 2) {
        camera.polygonMask = "tess_begin:\nt: 4\nc: 3\nv: -1, 1, 0\nv: 1, 1, 0\nv: -1, -1, 0\ntess_end:\n";
        camera.gridMask = "PrivacyMask:\nG;4x2;0011;0000";
    }
    const Manifest m = WriteOne(dir, camera);
    const auto idx = ReadFile(m.cameras[0].idx.string());
    // Must be an ASSERT: the reads below use fixed offsets and need the full size to be there.
    ASSERT_EQ(idx.size(), v.table + 4 * 36u);
    EXPECT_EQ(std::string(idx.begin(), idx.begin() + 8), v.magic);
    EXPECT_EQ(idx[8], 0);
    // The name field takes 1024 bytes from 2057 and so ends exactly at the flag byte 3081.
    EXPECT_EQ(Text(idx, 2057, 1024), camera.name);
    // No password was given, so the flag for an encrypted payload file is 0.
    EXPECT_EQ(idx[3081], 0);
    EXPECT_EQ(Get<int32_t>(idx, 3090), 3); // N: the number of the last entry
    if (v.version >= 2) {
        // With both masks set, the polygon goes into the first field (kind 1) and the grid into
        // the second (flag 2).
        EXPECT_EQ(Get<int32_t>(idx, 3094), 1);
        EXPECT_EQ(Get<int32_t>(idx, 3098), 2);
        EXPECT_EQ(Text(idx, 3102, 8192), camera.polygonMask);
        // The mask fields are adjacent: 3102 + 8192 = 11294 for the second, and 11294 + 8192 =
        // 19486, where the version 2 table begins.
        EXPECT_EQ(Text(idx, 11294, 8192), camera.gridMask);
    }
    if (v.version >= 3) {
        // This field closes the version 3 header: 20028 + 256 = 20284, the start of its table.
        EXPECT_EQ(Text(idx, 20028, 256), "Site DB");
    }
    for (int k = 0; k < 4; ++k) {
        // An entry is 36 bytes: two 8-byte times followed by five 4-byte fields. Entry 2 of
        // version 5 therefore starts at 20800 + 72 = 20872.
        const size_t e = v.table + 36 * size_t(k);
        const ManifestEntry& entry = m.cameras[0].entries[size_t(k)];
        EXPECT_EQ(Get<int64_t>(idx, e), 1552899907000 + 100 * k); // 10 fps, one picture per JPEG entry
        // An entry ends where the next one begins: entry 0 runs from ...7000 to ...7100 and entry
        // 1 from there to ...7200.
        EXPECT_EQ(Get<int64_t>(idx, e + 8), 1552899907000 + 100 * (k + 1));
        EXPECT_EQ(Get<uint32_t>(idx, e + 16), 1u);
        EXPECT_EQ(Get<int32_t>(idx, e + 20), 7);
        EXPECT_EQ(Get<int32_t>(idx, e + 24), 1);
        EXPECT_EQ(Get<uint32_t>(idx, e + 28), entry.offset);
        EXPECT_EQ(Get<uint32_t>(idx, e + 32), entry.size);
        // Comparing index and manifest alone would also pass if both said zero; this shows that
        // there is a real picture behind the entry.
        EXPECT_GT(entry.size, 100u);
    }
    // Payloads lie back to back from the file's start.
    EXPECT_EQ(Get<uint32_t>(idx, v.table + 28), 0u);
    // Entry 1 starts at the offset that equals the size of entry 0, so there is neither a gap nor
    // a header between payloads.
    EXPECT_EQ(Get<uint32_t>(idx, v.table + 36 + 28), Get<uint32_t>(idx, v.table + 32));
}

// The tables grow by what each version adds. From 1 to 2 that is two 4-byte numbers and two
// 8192-byte masks: 8 + 16384 = 16392, and 3094 + 16392 = 19486. The lambda gives the suffixes v1
// to v5, which must be unique and may hold no spaces.
INSTANTIATE_TEST_SUITE_P(Versions, IndexVersionTest,
                         ::testing::Values(VersionCase{1, "Vistrana", 3094},
                                           VersionCase{2, "Vistran2", 19486},
                                           VersionCase{3, "Vistran3", 20284},
                                           VersionCase{4, "Vistran4", 20288},
                                           VersionCase{5, "Vistran5", 20800}),
                         [](const auto& info) { return "v" + std::to_string(info.param.version); });

// Covers what the version test cannot: the four combinations of masks, then names at and just past
// the field size. The default index version is used, which has both mask fields.
TEST(IndexLayout, MaskKindsAndFieldLimits) {
    TempDir dir;
    struct Row {
        std::string polygon, grid;
        int kind, flag;
        std::string first, second;
    };
    const std::string polygon = "tess_begin:\nt: 6\nc: 3\nv: 0, 0, 0\nv: 1, 0, 0\nv: 1, -1, 0\ntess_end:\n";
    const std::string grid = "PrivacyMask:\nG;2x1;01";
    // The first number tells what the first field holds: 0 nothing, 1 a polygon, 2 a grid. A grid
    // moves into the first field when it is alone; only beside a polygon does it go into the
    // second, and then the second number is 2.
    const Row rows[] = {{"", "", 0, 0, "", ""},
                        {polygon, "", 1, 0, polygon, ""},
                        {"", grid, 2, 0, grid, ""},
                        {polygon, grid, 1, 2, polygon, grid}};
    for (const Row& row : rows) {
        CameraOptions camera = SmallCamera();
        camera.polygonMask = row.polygon;
        camera.gridMask = row.grid;
        const auto idx = ReadFile(WriteOne(dir, camera).cameras[0].idx.string());
        EXPECT_EQ(Get<int32_t>(idx, 3094), row.kind);
        EXPECT_EQ(Get<int32_t>(idx, 3098), row.flag);
        EXPECT_EQ(Text(idx, 3102, 8192), row.first);
        EXPECT_EQ(Text(idx, 11294, 8192), row.second);
    }
    // A name that fills its whole field has no NUL; a longer one is refused, as is a mask in version 1.
    CameraOptions full = SmallCamera();
    // The bytes fill offsets 2057 to 3080. The flag at 3081 must still read 0, which shows that no
    // terminator or overlong copy spilled into it.
    full.name = std::string(1024, 'N');
    const auto idx = ReadFile(WriteOne(dir, full).cameras[0].idx.string());
    EXPECT_EQ(idx[2057 + 1023], 'N');
    EXPECT_EQ(idx[3081], 0);
    // At 1025 bytes the name no longer fits; it has to throw rather than be cut short silently.
    full.name += "N";
    EXPECT_THROW(WriteOne(dir, full), std::runtime_error);
    CameraOptions v1 = SmallCamera();
    v1.indexVersion = 1;
    v1.gridMask = grid;
    EXPECT_THROW(WriteOne(dir, v1), std::runtime_error);
}

// Five entries with two gaps must come out as three sequences. The expected times are worked out
// here by hand and compared with both the manifest and the segment file.
TEST(SegmentLayout, SequencesFollowTheGaps) {
    TempDir dir;
    CameraOptions camera = SmallCamera(Codec::H264);
    camera.entries = 5;
    camera.gop = 5; // 500 ms per entry at 10 fps
    camera.gapsMs = {1500, 3000};
    camera.flaggedSequences = true;
    // Adds a sixth entry, which has a time but no bytes and belongs to no sequence: the last
    // sequence still ends at entry 4.
    camera.finalEntryWithoutPayload = true;
    camera.startTimeMs = 1000000;
    const Manifest m = WriteOne(dir, camera);
    const ManifestCamera& c = m.cameras[0];
    // Sequences of 2, 2 and 1 entries.
    ASSERT_EQ(c.sequences.size(), 3u);
    // Each start is the previous start plus two entries of 500 ms plus the gap: 1000000, then
    // 1002500, then 1006500.
    const int64_t starts[] = {1000000, 1000000 + 1000 + 1500, 1000000 + 1000 + 1500 + 1000 + 3000};
    // The ends are 1001000, 1003500 and 1007000. The last sequence has one entry, hence 500
    // instead of 1000. This line needs starts to be filled in first.
    const int64_t ends[] = {1001000, starts[1] + 1000, starts[2] + 500};
    const auto str = ReadFile(c.str.string());
    // The file has a 20-byte header, which opens with the number of sequences, and 24 bytes per
    // sequence: 20 + 72 = 92. Within a record the start is at 0, the end at 8 and the flag at 20.
    ASSERT_EQ(str.size(), 20u + 3 * 24);
    EXPECT_EQ(Get<int32_t>(str, 0), 3);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(c.sequences[size_t(s)].startMs, starts[s]);
        EXPECT_EQ(c.sequences[size_t(s)].endMs, ends[s]);
        EXPECT_EQ(Get<int64_t>(str, 20 + 24 * size_t(s)), starts[s]);
        EXPECT_EQ(Get<int64_t>(str, 28 + 24 * size_t(s)), ends[s]);
        EXPECT_EQ(Get<uint32_t>(str, 40 + 24 * size_t(s)), 1u); // flagged
    }
    EXPECT_EQ(c.sequences[1].firstEntry, 2);
    EXPECT_EQ(c.sequences[2].lastEntry, 4);
    // Entry 5 has no payload; N counts it.
    const auto idx = ReadFile(c.idx.string());
    ASSERT_EQ(c.entries.size(), 6u);
    EXPECT_EQ(Get<int32_t>(idx, 3090), 5);
    EXPECT_EQ(Get<uint32_t>(idx, 20800 + 5 * 36 + 32), 0u);
    // The empty entry carries the time at which the recording stops, 1007000.
    EXPECT_EQ(Get<int64_t>(idx, 20800 + 5 * 36), ends[2]);
    // Picture times inside an entry step by the frame interval.
    EXPECT_EQ(c.entries[3].pictures[4].timeMs, starts[1] + 500 + 400);
}

// Checks the header field by field, then each data byte against SoundDataByte, and last asks
// ffprobe, which knows nothing of this writer. The ramp itself is pinned at the end, because the
// byte loop would accept any ramp that writer and function share.
TEST(SoundLayout, CanonicalWaveHoldingTheRamp) {
    TempDir dir;
    struct Row {
        int rate, channels, bits;
    };
    // The three rows vary rate, channels and sample width. At 11025 Hz, 300 ms is not a whole
    // number of samples, so that row also pins the rounding.
    for (const Row row : {Row{8000, 1, 16}, Row{11025, 2, 8}, Row{16000, 2, 16}}) {
        CameraOptions camera = SmallCamera();
        camera.entries = 3; // 300 ms
        camera.sound.enabled = true;
        camera.sound.rate = row.rate;
        camera.sound.channels = row.channels;
        camera.sound.bits = row.bits;
        const Manifest m = WriteOne(dir, camera);
        const auto wav = ReadFile(m.cameras[0].wav.string());
        // Bytes of one sample across the channels: 2 channels of 16 bits give 4.
        const uint32_t block = uint32_t(row.channels * row.bits / 8);
        // The integer division rounds down before the multiplication, so the data never ends
        // inside a block: 11025 * 3 / 10 = 3307 samples, times 2 bytes = 6614.
        const uint32_t data = uint32_t(row.rate * 3 / 10) * block;
        ASSERT_EQ(wav.size(), 44u + data);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        // A RIFF size leaves out its own 8-byte chunk head: the 44 header bytes less 8 are the 36
        // added here.
        EXPECT_EQ(Get<uint32_t>(wav, 4), data + 36);
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(Get<uint32_t>(wav, 16), 16u);
        // Format tag 1 is plain PCM, which goes with the 16-byte format chunk above.
        EXPECT_EQ(Get<uint16_t>(wav, 20), 1);
        EXPECT_EQ(Get<uint16_t>(wav, 22), row.channels);
        EXPECT_EQ(Get<uint32_t>(wav, 24), uint32_t(row.rate));
        EXPECT_EQ(Get<uint32_t>(wav, 28), uint32_t(row.rate) * block);
        EXPECT_EQ(Get<uint16_t>(wav, 32), block);
        EXPECT_EQ(Get<uint16_t>(wav, 34), row.bits);
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        EXPECT_EQ(Get<uint32_t>(wav, 40), data);
        for (uint32_t i = 0; i < data; ++i)
            ASSERT_EQ(wav[44 + i], SoundDataByte(camera.sound, i)) << i;
        EXPECT_EQ(m.cameras[0].sound.dataBytes, data);
        // ffprobe reads the same format.
        std::string probe;
        ASSERT_EQ(
            testsupport::Run("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample "
                             "-of default=nw=1 " +
                                 testsupport::ShellQuote(m.cameras[0].wav.string()),
                             &probe),
            0);
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(row.rate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(row.channels)), std::string::npos) << probe;
        EXPECT_NE(probe.find("bits_per_sample=" + std::to_string(row.bits)), std::string::npos) << probe;
    }
    // The ramp: samples step by rampStep and the second channel is 0x1041 above the first.
    SoundOptions s;
    s.channels = 2;
    EXPECT_EQ(SoundDataByte(s, 0), 0);
    EXPECT_EQ(SoundDataByte(s, 2), 0x41); // channel 1, low byte
    EXPECT_EQ(SoundDataByte(s, 3), 0x10); // channel 1, high byte
    EXPECT_EQ(SoundDataByte(s, 4), 331 & 0xFF);
    EXPECT_EQ(SoundDataByte(s, 5), 331 >> 8);
    // With 8 bits the low byte of the same ramp is kept, so a sample pair takes 2 bytes: byte 1 is
    // channel 1 and byte 2 is already the next sample.
    s.bits = 8;
    EXPECT_EQ(SoundDataByte(s, 1), 0x41); // 8-bit channels differ too
    EXPECT_EQ(SoundDataByte(s, 2), 331 & 0xFF);
}

// Two cameras, of which one has sound, show how options turn into elements of the database file.
// The checks are text searches, so they also pin spelling and attribute order.
TEST(VqxLayout, AttributesInOrderAndAudioAddress) {
    TempDir dir;
    ExportOptions options;
    options.folder = dir.path();
    options.baseName = "case";
    options.password = "pw";
    options.keyLength = 56;
    CameraOptions a = SmallCamera();
    a.fileName = "Cam1";
    // The 250 ms part is there to pin the text form, in which a colon rather than a point stands
    // before the milliseconds.
    a.startTimeMs = 1552899907250; // 2019-03-18T09:05:07.250Z
    a.sound.enabled = true;
    CameraOptions b = SmallCamera();
    b.fileName = "Cam2";
    options.cameras = {a, b};
    const Manifest m = WriteExport(options);
    EXPECT_EQ(m.vqx, dir.path() + "/case.vqx");
    const auto bytes = ReadFile(m.vqx.string());
    const std::string vqx(bytes.begin(), bytes.end());
    EXPECT_NE(vqx.find("<export protected=\"True\" keylength=\"56\">"), std::string::npos) << vqx;
    EXPECT_NE(vqx.find("<database>Cam1</database>"), std::string::npos);
    EXPECT_NE(vqx.find("<audiodatabase time=\"2019-03-18T09:05:07:250Z\">Cam1.wav</audiodatabase>"),
              std::string::npos)
        << vqx;
    // The database elements keep the order of options.cameras.
    EXPECT_LT(vqx.find("Cam1</database>"), vqx.find("Cam2</database>"));
    EXPECT_EQ(vqx.find("Cam2.wav"), std::string::npos);
    // GNU date agrees with the audio start time's text.
    std::string date;
    // An empty TZ and -u both make date print UTC. Its output is cut to 19 characters below, the
    // length of the text up to the seconds, which drops the trailing newline.
    ASSERT_EQ(testsupport::Run("TZ= date -u -d @1552899907 +%Y-%m-%dT%H:%M:%S", &date), 0);
    EXPECT_NE(vqx.find(date.substr(0, 19) + ":250Z"), std::string::npos);
}

// Writes a manifest, reads it back and compares both as JSON text, which covers every field that
// the JSON carries in one step.
TEST(ManifestFile, ReadsBackWhatWasWritten) {
    TempDir dir;
    ExportOptions options;
    options.folder = dir.path();
    CameraOptions camera = SmallCamera(Codec::Mpeg4);
    // A quote and a backslash need escaping in JSON, and the three escaped bytes are one UTF-8
    // character that must survive unchanged.
    camera.name = "Quote \" and \\ and \xE2\x82\xAC";
    camera.gapsMs = {2500};
    camera.sound.enabled = true;
    camera.gridMask = "PrivacyMask:\nG;2x1;01";
    options.cameras = {camera, SmallCamera()};
    options.cameras[1].fileName = "second";
    const Manifest written = WriteExport(options);
    const Manifest read = ReadManifest(dir.path() + "/manifest.json");
    EXPECT_EQ(ManifestToJson(read), ManifestToJson(written));
    // The text comparison cannot show a field that is lost in the JSON itself, so some values are
    // also compared with what was asked for; one gap, for example, must give two sequences.
    EXPECT_EQ(read.cameras[0].name, camera.name);
    EXPECT_EQ(read.cameras[0].sequences.size(), 2u);
    EXPECT_EQ(read.cameras[1].basePath, dir.path() + "/second");
    // A damaged manifest is refused with a reason, not misread.
    const std::string broken = dir.file("broken.json");
    // The 11 bytes are the whole literal: an object that breaks off after its first key.
    testsupport::WriteFile(broken, std::string("{\"folder\": ").data(), 11);
    EXPECT_THROW(ReadManifest(broken), std::runtime_error);
    EXPECT_THROW(ReadManifest(dir.file("missing.json")), std::runtime_error);
}

} // namespace
