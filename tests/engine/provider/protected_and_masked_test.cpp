// Protected exports open with the right password only and leave nothing on
// disk; privacy masks from the index header are in every picture the cache
// hands out, in every output format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;

// Counts folders as well as files, at every depth, because the iterator visits both. A new empty
// subfolder therefore changes the result too.
size_t FileCount(const std::string& folder) {
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        ++n;
    return n;
}

// One case: the export is written with the `written` pair, and the provider is opened with the
// `given` pair. `opens` is what Login must return. `name` is printed on failure and also becomes
// the test's name, so it has to stay unique once its punctuation is replaced.
struct PasswordRow {
    const char* name;
    std::wstring written;
    int writtenKeyLength;
    std::wstring given;
    int givenKeyLength;
    bool opens;
};

void PrintTo(const PasswordRow& row, std::ostream* os) { *os << row.name; }

class ProtectedExport : public testing::TestWithParam<PasswordRow> {};

TEST_P(ProtectedExport, OpensWithTheRightPasswordOnlyAndWritesNothing) {
    const PasswordRow& row = GetParam();
    testsupport::TempDir dir;
    testsupport::TempDir temp; // the process's temporary folder during the test
    // getenv may hand out a pointer into the environment, which setenv can invalidate, so the
    // value is copied first. Afterwards the pointer is only tested for null, which tells a
    // variable that was unset from one that was empty.
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", temp.path().c_str(), 1);

    make_export::ExportOptions options;
    options.folder = dir.path();
    options.cameras.push_back(Camera(Codec::H264, 5, 2));
    // Narrows character by character, which keeps the password intact only for ASCII. Every row of
    // the table has to stay within that.
    options.password = std::string(row.written.begin(), row.written.end());
    options.keyLength = row.writtenKeyLength;
    options.encryptPayload = true;
    const make_export::Manifest manifest = make_export::WriteExport(options);
    // Counted after the export is written, so its own files are in the baseline and only what
    // opening and reading add can change the sum.
    const size_t filesBefore = FileCount(dir.path()) + FileCount(temp.path());

    {
        // The provider lives in this inner block so that it is destroyed before the last count,
        // which then also covers anything written while closing.
        CVistranaVideoDBProvider provider;
        ASSERT_TRUE(provider.SetURL(
            MakeDatabaseAddress(row.given, row.givenKeyLength, Wide(manifest.cameras[0].basePath.string()))));
        EXPECT_EQ(provider.Login(), row.opens) << row.name;
        // CheckPassword is stricter than Login: it must accept only the key length the export was
        // written with. In the row written with 64 and given 256, Login succeeds while
        // CheckPassword returns false.
        EXPECT_EQ(CVistranaVideoDBProvider::CheckPassword(row.given, row.givenKeyLength,
                                                          Wide(manifest.cameras[0].idx.string())),
                  row.opens && row.givenKeyLength == row.writtenKeyLength)
            << row.name;
        // Showing the first picture of the second entry proves that the encrypted payload is
        // readable, not just the index. The count inside the block is taken while the provider is
        // still open, so it would catch a temporary file that closing removes again.
        if (row.opens) {
            ASSERT_TRUE(provider.StartBrowse(CTimestamp(manifest.cameras[0].entries[1].startMs)));
            ASSERT_TRUE(provider.WaitForIdle(60000));
            EXPECT_EQ(FrameNumber(provider.GetCurrentFrame()),
                      manifest.cameras[0].entries[1].pictures[0].frameNumber);
            EXPECT_EQ(FileCount(dir.path()) + FileCount(temp.path()), filesBefore);
        }
    }
    EXPECT_EQ(FileCount(dir.path()) + FileCount(temp.path()), filesBefore);
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, ProtectedExport,
    testing::Values(PasswordRow{"key length 0", L"secret", 0, L"secret", 0, true},
                    PasswordRow{"key length 56", L"secret", 56, L"secret", 56, true},
                    PasswordRow{"key length 64", L"secret", 64, L"secret", 64, true},
                    PasswordRow{"key length 192", L"secret", 192, L"secret", 192, true},
                    PasswordRow{"key length 256", L"secret", 256, L"secret", 256, true},
                    PasswordRow{"retry with 64", L"secret", 64, L"secret", 256, true},
                    PasswordRow{"only 16 characters count", L"abcdefghijklmnopqrst", 64, L"abcdefghijklmnop",
                                64, true},
                    PasswordRow{"colon, at and percent", L"p:a@s%s:%41", 64, L"p:a@s%s:%41", 64, true},
                    PasswordRow{"wrong password", L"secret", 64, L"Secret", 64, false},
                    PasswordRow{"wrong key length", L"secret", 192, L"secret", 56, false},
                    PasswordRow{"no password given", L"secret", 64, L"", 64, false}),
    [](const testing::TestParamInfo<PasswordRow>& info) {
        // gtest accepts only letters, digits and underscores here, so every other character
        // becomes an underscore: "key length 0" turns into key_length_0. The cast matters because
        // isalnum is undefined for negative char values.
        std::string s;
        for (const char* c = info.param.name; *c; ++c)
            s += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return s;
    });

// A polygon over the lower right quarter and a grid cell in the lower left.
const char* kPolygon = "tess_begin:\nt: 4\nc: 6\nv: 0, 0, 0\nv: 1, 0, 0\nv: 1, -1, 0\nv: 0, 0, 0\nv: 1, -1, "
                       "0\nv: 0, -1, 0\ntess_end:\n";
// Four groups of four digits, one group per row from the top. The only 1 is the first digit of the
// last group, hence column 0, row 3. The probe at 2,14 falls there: 2 * 4 / 16 = 0 and 14 * 4 / 16
// = 3.
const char* kGrid = "PrivacyMask:\ncorner;4x4;0000;0000;0000;1000";

struct Probe {
    int x, y; // in 1/16 of the picture
    bool masked;
};
// The point 12,12 lies on the diagonal shared by the polygon's two triangles, so a seam between
// them would show. The unmasked points sit in cells next to the masked one, directly above it and
// directly to its right, and catch a mask that spreads or is shifted.
const Probe kProbes[] = {
    {12, 12, true}, // polygon
    {2, 14, true},  // grid cell (column 0, row 3)
    {2, 9, false},
    {6, 13, false},
};

// Bytes per pixel come from the stride, 3 for BGR24 and 4 for BGR32, which requires rows without
// padding. Only the three colour bytes are returned, so the fourth byte of a 32-bit pixel never
// affects a comparison.
std::vector<uint8_t> Pixel(const DecodedVideoFrame& p, const Probe& probe) {
    const uint32_t x = p.GetWidth() * probe.x / 16, y = p.GetHeight() * probe.y / 16;
    const uint32_t bpp = p.GetStride() / p.GetWidth();
    const uint8_t* px = p.GetPlane0() + (uint64_t(y) * p.GetWidth() + x) * bpp;
    return {px[0], px[1], px[2]};
}

// Every picture of the export from the cache, stepping forward; copies.
std::vector<std::unique_ptr<DecodedVideoFrame>> AllPictures(CVistranaVideoDBProvider& provider,
                                                            CTimestamp first) {
    std::vector<std::unique_ptr<DecodedVideoFrame>> out;
    EXPECT_TRUE(provider.StartBrowse(first));
    EXPECT_TRUE(provider.WaitForIdle(60000));
    int64_t lastStart = INT64_MIN;
    // The end is recognised by five looks in a row that bring no new start time, since stepping
    // past the last picture leaves the same one current. A missing picture counts as such a look
    // too. Neighbouring pictures with equal start times would be taken as one.
    for (int stale = 0; stale < 5;) {
        DecodedFrameRef p = provider.GetCurrentFrame();
        if (p && p->GetRecordedStart().GetMs() != lastStart) {
            lastStart = p->GetRecordedStart().GetMs();
            out.push_back(std::make_unique<DecodedVideoFrame>());
            out.back()->CopyFrom(*p);
            stale = 0;
        } else {
            ++stale;
        }
        provider.Next();
        EXPECT_TRUE(provider.WaitForIdle(60000));
    }
    provider.StopBrowse();
    return out;
}

// Both as the pictures are stored and, for tile pictures at full size (32 bits, kept as their planes
// until handed out), as they are handed out.
TEST(PrivacyMasks, EveryPictureFromTheCacheIsMasked) {
    for (int format : {int(FRAME_FORMAT_BGR24), int(FRAME_FORMAT_BGR32)}) {
        for (Codec codec : {Codec::Jpeg, Codec::H264, Codec::Mpeg4}) {
            SCOPED_TRACE(std::string(make_export::CodecName(codec)) + " into format " + std::to_string(format));
            testsupport::TempDir dir;
            make_export::ExportOptions options;
            auto cam = Camera(codec, 5, 3);
            cam.polygonMask = kPolygon;
            cam.gridMask = kGrid;
            options.cameras.push_back(cam);
            OpenedExport masked = Open(dir, options);
            ASSERT_TRUE(masked.provider);
            ASSERT_TRUE(masked.provider->HasPrivacyMasks());
            // The reference: the same export decoded by a second provider with its masks detached
            // before anything is browsed. Both go through the same lossy decode, so outside the
            // masks the pixels must match exactly.
            CVistranaVideoDBProvider plain;
            ASSERT_TRUE(plain.SetURL(masked.provider->GetSourceAddress()));
            ASSERT_TRUE(plain.Login());
            plain.DetachPrivacyMasks();
            masked.provider->SetOutputFormat(format);
            plain.SetOutputFormat(format);

            const CTimestamp first(masked.manifest.cameras[0].entries[0].startMs);
            if (format == FRAME_FORMAT_BGR32) {
                // The cache holds the pictures unconverted and unmasked: the hand-out masks them.
                ASSERT_TRUE(masked.provider->StartBrowse(first));
                ASSERT_TRUE(masked.provider->WaitForIdle(60000));
                // Taken straight from the cache, bypassing GetCurrentFrame, to see the picture as
                // stored: still I420, with BGR32 noted as the format to convert to on hand-out.
                const DecodedFrameRef stored = masked.provider->GetFrameCache().GetCurrentRef();
                ASSERT_TRUE(stored);
                EXPECT_EQ(stored->GetDeferredFormat(), FRAME_FORMAT_BGR32);
                EXPECT_EQ(stored->GetFormat(), FRAME_FORMAT_I420);
                masked.provider->StopBrowse();
            }
            auto a = AllPictures(*masked.provider, first);
            auto b = AllPictures(plain, first);
            // Has to stop the test on a mismatch, because the loop below uses the index of one
            // list for both.
            ASSERT_EQ(a.size(), b.size());
            size_t expected = 0;
            for (const auto& e : masked.manifest.cameras[0].entries)
                expected += e.pictures.size();
            // Comparing with the manifest as well catches pictures that both walks skip alike,
            // which the equal sizes above would hide.
            EXPECT_EQ(a.size(), expected);
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i]->GetFormat(), format);
                for (const Probe& probe : kProbes) {
                    if (probe.masked)
                        EXPECT_EQ(Pixel(*a[i], probe), (std::vector<uint8_t>{0, 0, 0})) << "picture " << i;
                    else
                        EXPECT_EQ(Pixel(*a[i], probe), Pixel(*b[i], probe));
                }
            }
        }
    }
}

// Compressed output never passes a frame of a masked camera on unchanged: it
// is decoded, masked and re-encoded as JPEG.
TEST(PrivacyMasks, CompressedOutputIsReencodedWhenMasksExist) {
    for (bool withMasks : {false, true}) {
        testsupport::TempDir dir;
        make_export::ExportOptions options;
        auto cam = Camera(Codec::H264, 5, 2);
        if (withMasks)
            cam.gridMask = kGrid;
        options.cameras.push_back(cam);
        OpenedExport opened = Open(dir, options);
        ASSERT_TRUE(opened.provider);
        opened.provider->SetOutputFormat(kOutputCompressed);
        ASSERT_TRUE(opened.provider->StartBrowse(CTimestamp(opened.manifest.cameras[0].entries[0].startMs)));
        ASSERT_TRUE(opened.provider->WaitForIdle(60000));
        DecodedFrameRef p = opened.provider->GetCurrentFrame();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetFormat(), withMasks ? FRAME_FORMAT_COMPRESSED_JPEG : FRAME_FORMAT_COMPRESSED_H264);
        if (withMasks) {
            // The JPEG decodes (ffmpeg command line) to a picture with the masked corner black.
            const std::string jpg = dir.file("p.jpg");
            // For a compressed picture GetHeight is used as the number of bytes in plane 0, not as
            // a number of rows.
            ASSERT_TRUE(testsupport::WriteFile(jpg, p->GetPlane0(), p->GetHeight()));
            std::string gray;
            // Cuts out 16 by 12 pixels at x 8, y 80, one byte each. The rectangle must lie inside
            // the masked grid cell, so a change of the fixture's picture size means choosing it
            // again.
            ASSERT_EQ(testsupport::Run("ffmpeg -v error -i " + testsupport::ShellQuote(jpg) +
                                           " -vf crop=16:12:8:80 -f rawvideo -pix_fmt gray -",
                                       &gray),
                      0);
            // Without this, empty output would pass, as the loop below would have nothing to
            // check.
            ASSERT_EQ(gray.size(), 16u * 12u);
            // JPEG is lossy, so black may come back slightly brighter than 0. Reading the bytes as
            // unsigned keeps values above 127 from turning negative and slipping under the limit.
            for (unsigned char c : gray)
                EXPECT_LT(c, 24);
        }
    }
}

} // namespace
