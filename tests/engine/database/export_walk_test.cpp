// Walks exports written by the export writer (every codec, plain and
// protected, damaged variants) through the index reader and the cursor, and
// checks entries and payload bytes against the writer's manifest and the
// files' own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/database/camera_index.h"
#include "engine/database/encrypted_file_reader.h"
#include "engine/database/index_cursor.h"
#include "engine/database/plain_file_reader.h"
#include "engine/database/segment_file.h"
#include "tests/engine/database/hex_text.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

namespace {

using make_export::Codec;
using testsupport::ReadFile;
using testsupport::TempDir;

make_export::CameraOptions SmallCamera(Codec codec) {
    make_export::CameraOptions cam;
    cam.codec = codec;
    // Baseline H.263 codes only a few fixed picture sizes; 352x288 (CIF) is one of them and 64x64
    // is not.
    cam.width = codec == Codec::H263 ? 352 : 64;
    cam.height = codec == Codec::H263 ? 288 : 64;
    cam.fps = 10;
    cam.gop = 4;
    cam.entries = codec == Codec::Jpeg ? 9 : 5;
    cam.gapsMs = {3000, 500}; // three sequences: above and below 2 s
    cam.finalEntryWithoutPayload = true;
    return cam;
}

// Opened databases of one camera: the index and the payload file, plain or
// decrypted on the fly.
struct OpenCamera {
    CameraIndex index;
    PlainFileReader plainPayload;
    EncryptedFileReader encryptedPayload;
    // Points to one of the two readers above, inside the same object, so an opened OpenCamera must
    // not be copied or moved. It stays null when the payload file cannot be opened.
    RandomAccessFile* payload = nullptr;
    IndexCursor cursor;

    // Loads the index first, because the index tells whether the payload is encrypted. The result
    // speaks for the index alone: a payload that fails to open still gives Ok, and the "payload
    // missing" case counts on that to see its entries read as empty.
    CameraIndex::LoadResult Open(const make_export::ManifestCamera& cam, const std::wstring& password,
                                 int keyLength) {
        CameraIndex::LoadResult r;
        if (password.empty()) {
            PlainFileReader idx;
            if (!idx.Open(cam.idx.string()))
                return CameraIndex::LoadResult::ReadError;
            r = index.Load(idx);
        } else {
            EncryptedFileReader idx;
            if (!idx.Open(cam.idx.string(), keyLength, password))
                return CameraIndex::LoadResult::NotAnIndex;
            r = index.Load(idx);
        }
        if (r != CameraIndex::LoadResult::Ok)
            return r;
        // A password does not settle how the payload is stored: with encryptPayload off, the index
        // is encrypted and the payload is plain, as in the case with key length 64.
        if (index.IsPayloadEncrypted()) {
            if (encryptedPayload.Open(cam.bin.string(), keyLength, password))
                payload = &encryptedPayload;
        } else if (plainPayload.Open(cam.bin.string())) {
            payload = &plainPayload;
        }
        cursor.Attach(&index, payload);
        return r;
    }
};

// The plain payload bytes of an entry, read independently of the engine.
using PayloadBytes = std::function<std::vector<uint8_t>(uint64_t position, uint32_t size)>;

// Captures path by value, since the returned function outlives the argument. The file is opened
// anew at each call and not before, so making the function for a missing file does no harm.
PayloadBytes FromFile(const std::string& path) {
    return [path](uint64_t position, uint32_t size) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(position));
        std::vector<uint8_t> bytes(size);
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        // A read that meets the end of the file early sets the fail bit and gives an empty vector,
        // which the size check in ExpectEntryMatches then catches.
        return in ? bytes : std::vector<uint8_t>();
    };
}

// Checks the entry at the cursor, which has to stay there: the walk loops step on from the same
// entry right afterwards. ASSERT leaves only this function, so after a failure the caller goes on
// with the next entry.
void ExpectEntryMatches(IndexCursor& cursor, const make_export::ManifestEntry& m, const PayloadBytes& bin,
                        Codec codec) {
    EncodedVideoFrame frame;
    CTimestamp start, end;
    int type = 0;
    uint32_t n = cursor.ReadEntry(&frame, &start, &end, nullptr, nullptr, &type);
    EXPECT_EQ(start.GetMs(), m.startMs);
    EXPECT_EQ(end.GetMs(), m.endMs);
    // Holds only while the numeric values of Codec equal the frame types that ReadEntry reports.
    EXPECT_EQ(type, static_cast<int>(codec));
    // Both sizes have to be settled before the comparison, which reads n bytes from each side. For
    // an entry of size 0 both ranges are empty and compare equal.
    ASSERT_EQ(n, m.size) << "entry " << m.index;
    auto expected = bin(m.position, m.size);
    ASSERT_EQ(expected.size(), m.size);
    EXPECT_TRUE(std::equal(frame.GetBuffer(), frame.GetBuffer() + n, expected.begin()))
        << "entry " << m.index;
}

// Forwards, backwards and by time over every entry.
void WalkCamera(OpenCamera& open, const make_export::ManifestCamera& cam, const PayloadBytes& bin) {
    const auto& entries = cam.entries;
    ASSERT_EQ(open.index.GetEntryCount(), entries.size());
    EXPECT_EQ(CameraIndex::TableOffset(open.index.GetVersion()), cam.entryTableOffset);
    IndexCursor& c = open.cursor;
    c.First();
    for (size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE("forward " + std::to_string(k));
        EXPECT_EQ(c.GetIndex(), k);
        ExpectEntryMatches(c, entries[k], bin, cam.codec);
        // With 5 entries, Next returns true for k = 0 to 3 and false for k = 4. That last call
        // must leave the cursor on entry 4, where the backward loop picks it up.
        EXPECT_EQ(c.Next(), k + 1 < entries.size());
    }
    EXPECT_TRUE(c.AtEnd());
    // The test comes before the decrement, so k runs from size - 1 down to 0 without the unsigned
    // index wrapping below zero inside the loop.
    for (size_t k = entries.size(); k-- > 0;) {
        SCOPED_TRACE("backward " + std::to_string(k));
        EXPECT_EQ(c.GetIndex(), k);
        ExpectEntryMatches(c, entries[k], bin, cam.codec);
        EXPECT_EQ(c.Prev(), k > 0);
    }
    // Every picture's time selects its entry, from either end of the index.
    for (const auto& e : entries) {
        for (const auto& p : e.pictures) {
            for (bool fromEnd : {false, true}) {
                // Starting from both ends makes the seek cover forward and backward distances, so
                // a result that depended on the old position would show.
                fromEnd ? c.Last() : c.First();
                ASSERT_TRUE(c.SeekToTime(CTimestamp(p.timeMs)));
                EXPECT_EQ(c.GetIndex(), static_cast<uint32_t>(e.index)) << p.timeMs;
            }
        }
    }
    // A time inside a gap between sequences selects the last entry before it.
    ASSERT_GE(cam.sequences.size(), 2u);
    for (size_t s = 0; s + 1 < cam.sequences.size(); ++s) {
        // The midpoint lies in neither sequence: with one ending at 10000 and the next starting at
        // 13000 it is 11500, and the entry expected is the last of the earlier sequence.
        int64_t inGap = (cam.sequences[s].endMs + cam.sequences[s + 1].startMs) / 2;
        c.Last();
        ASSERT_TRUE(c.SeekToTime(CTimestamp(inGap)));
        EXPECT_EQ(c.GetIndex(), static_cast<uint32_t>(cam.sequences[s].lastEntry)) << inGap;
    }
    c.Last();
    // No entry lies 100 s before the first one, so the return value is not checked. The cursor
    // must still land on entry 0, and it starts from the last entry so that this takes a real
    // move.
    c.SeekToTime(CTimestamp(entries.front().startMs - 100000));
    EXPECT_EQ(c.GetIndex(), 0u);
}

class ExportWalk : public ::testing::TestWithParam<Codec> {};

TEST_P(ExportWalk, EntriesAndPayloadsMatchTheManifest) {
    TempDir dir;
    make_export::ExportOptions opt;
    opt.folder = dir.path();
    opt.cameras = {SmallCamera(GetParam())};
    // The bytes E2 86 92 are the UTF-8 form of U+2192, which the index must hand back as one wide
    // character. The space after \x92 also ends the hex escape, which would otherwise take in
    // further hex digits.
    opt.cameras[0].name = "Door \xE2\x86\x92 left";
    make_export::Manifest manifest = make_export::WriteExport(opt);
    const auto& cam = manifest.cameras.at(0);
    OpenCamera open;
    ASSERT_EQ(open.Open(cam, L"", 0), CameraIndex::LoadResult::Ok);
    EXPECT_EQ(open.index.GetCameraName(), L"Door \u2192 left");
    WalkCamera(open, cam, FromFile(cam.bin.string()));

    // Segment file: one record per sequence.
    std::vector<SegmentRecord> records;
    ASSERT_TRUE(SegmentFile::Read(cam.str.string(), &records));
    ASSERT_EQ(records.size(), cam.sequences.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].start, cam.sequences[i].startMs);
        EXPECT_EQ(records[i].end, cam.sequences[i].endMs);
    }
}

// The last argument names each test after its codec. GoogleTest accepts only letters, digits and
// underscores there, and no name twice, so CodecName has to keep to that.
INSTANTIATE_TEST_SUITE_P(EveryCodec, ExportWalk,
                         ::testing::Values(Codec::Jpeg, Codec::Mpeg4, Codec::H264, Codec::H263, Codec::MxPeg,
                                           Codec::H265),
                         [](const auto& info) { return std::string(make_export::CodecName(info.param)); });

} // namespace

namespace {

using hextext::ToHex;

// Decrypts a file with the openssl command line, for an independent check.
std::string OpensslDecrypt(const std::string& in, const std::string& password, int keyLength,
                           const TempDir& dir) {
    size_t keyBytes = keyLength <= 128 ? 16 : keyLength <= 192 ? 24 : 32;
    std::string out = dir.file("openssl-plain.bin");
    // -K takes the raw key in hex, so openssl derives nothing from the password itself; key and IV
    // must match the engine's byte for byte. By default openssl also removes the padding, which
    // leaves the plain payload.
    std::string cmd = "openssl enc -d -aes-" + std::to_string(keyBytes * 8) + "-cbc -K " +
                      hextext::KeyHex(password, keyBytes) + " -iv " +
                      ToHex(reinterpret_cast<const uint8_t*>("7305916482739150"), 16) + " -in " +
                      testsupport::ShellQuote(in) + " -out " + testsupport::ShellQuote(out);
    EXPECT_EQ(testsupport::Run(cmd), 0) << cmd;
    return out;
}

TEST(ProtectedExport, OpensInMemoryWithTheRightPasswordForEveryKeyLength) {
    const std::string password = "p:ss@word-of-20-chr"; // 19 bytes: cut after 16
    struct Case {
        int keyLength;
        bool encryptPayload;
    } cases[] = {{56, true}, {64, false}, {192, true}, {256, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLength);
        TempDir dir;
        make_export::ExportOptions opt;
        opt.folder = dir.path();
        opt.cameras = {SmallCamera(Codec::H264)};
        opt.password = password;
        opt.keyLength = c.keyLength;
        opt.encryptPayload = c.encryptPayload;
        auto manifest = make_export::WriteExport(opt);
        const auto& cam = manifest.cameras.at(0);

        OpenCamera open;
        std::wstring wide(password.begin(), password.end());
        ASSERT_EQ(open.Open(cam, wide, c.keyLength), CameraIndex::LoadResult::Ok);
        EXPECT_EQ(open.index.IsPayloadEncrypted(), c.encryptPayload);
        std::string plainBin = c.encryptPayload ? OpensslDecrypt(cam.bin.string(), password, c.keyLength, dir)
                                                : cam.bin.string();
        WalkCamera(open, cam, FromFile(plainBin));

        // The first 16 characters are the whole key.
        OpenCamera prefix;
        EXPECT_EQ(prefix.Open(cam, wide.substr(0, 16), c.keyLength), CameraIndex::LoadResult::Ok);
        // A wrong password or key length is refused.
        OpenCamera wrong;
        EXPECT_NE(wrong.Open(cam, L"not the password", c.keyLength), CameraIndex::LoadResult::Ok);
        OpenCamera wrongLength;
        // The other length must lead to another key size. 56 and 64 both give a 16-byte key, so a
        // file made with 56 would still open with 64; hence 256 for these two, and 64 for 192 and
        // 256.
        EXPECT_NE(wrongLength.Open(cam, wide, c.keyLength <= 128 ? 256 : 64), CameraIndex::LoadResult::Ok);
    }
}

TEST(ExportVersions, EveryIndexVersionWalksWithItsMasksAndName) {
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        TempDir dir;
        make_export::ExportOptions opt;
        opt.folder = dir.path();
        auto cam = SmallCamera(Codec::Jpeg);
        cam.indexVersion = version;
        cam.databaseName = "Depot";
        if (version >= 2) {
            cam.polygonMask = "0.1,0.1;0.5,0.1;0.3,0.6";
            cam.gridMask = "4x4:1010010110100101";
        }
        opt.cameras = {cam};
        auto manifest = make_export::WriteExport(opt);
        const auto& m = manifest.cameras.at(0);
        OpenCamera open;
        ASSERT_EQ(open.Open(m, L"", 0), CameraIndex::LoadResult::Ok);
        EXPECT_EQ(open.index.GetVersion(), version);
        EXPECT_EQ(open.index.GetMaskKind(), m.maskKind);
        if (version >= 2) {
            EXPECT_EQ(open.index.GetSecondMaskFlag(), 2);
            EXPECT_EQ(open.index.GetFirstMaskText(),
                      std::wstring(cam.polygonMask.begin(), cam.polygonMask.end()));
            EXPECT_EQ(open.index.GetSecondMaskText(), std::wstring(cam.gridMask.begin(), cam.gridMask.end()));
        }
        // The name is passed to the writer for all five versions, but only an index of version 3
        // gives it back; the others must return an empty name.
        EXPECT_EQ(open.index.GetDatabaseName(), version == 3 ? L"Depot" : L"");
        WalkCamera(open, m, FromFile(m.bin.string()));
    }
}

TEST(DamagedExport, EverySizeCheckRefusesOrEmptiesCleanly) {
    // Index damage shows in the load result, payload damage only in the entries read, and segment
    // damage only in SegmentFile::Read. Each case states all three, so the parts left whole are
    // checked as well.
    struct Case {
        const char* name;
        std::function<void(make_export::DamageOptions&)> damage;
        CameraIndex::LoadResult load;
        std::vector<int> emptyEntries; // entries with payload that must read empty; -1: every entry
        bool segments;
    } cases[] = {
        {"index cut inside the header",
         [](auto& d) { d.truncateIndexTo = 3000; },
         CameraIndex::LoadResult::Damaged,
         {},
         true},
        {"index cut inside the table",
         [](auto& d) { d.truncateIndexTo = 20800 + 36 * 3 + 10; },
         CameraIndex::LoadResult::Damaged,
         {},
         true},
        {"N = 0", [](auto& d) { d.overrideEntryCount = 0; }, CameraIndex::LoadResult::Empty, {}, true},
        {"N past the table",
         [](auto& d) { d.overrideEntryCount = 1000; },
         CameraIndex::LoadResult::Damaged,
         {},
         true},
        {"offsets past the payload",
         [](auto& d) {
             // Entries 0, 2 and 4 keep their offsets and must still match the manifest: a bad
             // offset may spoil only its own entry.
             d.entriesPastPayload = {1, 3};
         },
         CameraIndex::LoadResult::Ok,
         {1, 3},
         true},
        {"payload cut", [](auto& d) { d.truncatePayloadTo = 1; }, CameraIndex::LoadResult::Ok, {-1}, true},
        {"payload missing", [](auto& d) { d.omitPayload = true; }, CameraIndex::LoadResult::Ok, {-1}, true},
        {"segments cut", [](auto& d) { d.truncateSegmentsTo = 30; }, CameraIndex::LoadResult::Ok, {}, false},
        {"segments missing", [](auto& d) { d.omitSegments = true; }, CameraIndex::LoadResult::Ok, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_export::ExportOptions opt;
        opt.folder = dir.path();
        opt.cameras = {SmallCamera(Codec::H264)};
        c.damage(opt.damage);
        auto manifest = make_export::WriteExport(opt);
        const auto& cam = manifest.cameras.at(0);
        OpenCamera open;
        ASSERT_EQ(open.Open(cam, L"", 0), c.load);
        std::vector<SegmentRecord> records;
        EXPECT_EQ(SegmentFile::Read(cam.str.string(), &records), c.segments);
        if (c.load != CameraIndex::LoadResult::Ok)
            continue;
        auto bin = FromFile(cam.bin.string());
        for (const auto& e : cam.entries) {
            open.cursor.SetIndex(static_cast<uint32_t>(e.index));
            // With {1, 3} the search finds entry 3 but not entry 2. {-1} matches no index and is
            // caught by the second test, which looks at the first element only if there is one.
            bool empty =
                std::find(c.emptyEntries.begin(), c.emptyEntries.end(), e.index) != c.emptyEntries.end() ||
                (!c.emptyEntries.empty() && c.emptyEntries[0] == -1);
            if (empty) {
                EncodedVideoFrame frame;
                EXPECT_EQ(open.cursor.ReadEntry(&frame, nullptr, nullptr, nullptr, nullptr, nullptr), 0u)
                    << e.index;
            } else {
                ExpectEntryMatches(open.cursor, e, bin, Codec::H264);
            }
        }
    }
}

TEST(DamagedExport, SparsePayloadOverFourGiBWrapsIntoItsSecondSegment) {
    TempDir dir;
    make_export::ExportOptions opt;
    opt.folder = dir.path();
    opt.cameras = {SmallCamera(Codec::H264)};
    opt.damage.sparseOver4GiB = true;
    opt.damage.wrapEntry = 2;
    make_export::Manifest manifest;
    try {
        manifest = make_export::WriteExport(opt);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no sparse 4 GiB file here: " << e.what();
    }
    const auto& cam = manifest.cameras.at(0);
    // Makes sure that the entry really lies past what 32 bits can hold, where position 0x100000064
    // would come out as 0x64; otherwise the walk below would prove nothing about wrapping.
    ASSERT_GT(cam.entries[2].position, 0xFFFFFFFFull);
    OpenCamera open;
    ASSERT_EQ(open.Open(cam, L"", 0), CameraIndex::LoadResult::Ok);
    // One crossing of the 4 GiB line gives one value in the table, 1, while the entry placed past
    // the line is number 2.
    EXPECT_EQ(open.cursor.GetWrapTable().Values(), std::vector<uint32_t>{1});
    WalkCamera(open, cam, FromFile(cam.bin.string()));
}

} // namespace
