// Bitstream scanning: bounded reads, exact patterns, and picture cut points cross-checked
// against libavcodec's own parsers on make-export streams.
#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bit_reader.h"
#include "engine/decode/bitstream_scan.h"
#include "tests/engine/decode/decode_fixture.h"

using make_export::Codec;

namespace {

// Bits given as text ("0101 1") packed MSB first.
std::vector<uint8_t> Bits(const std::string& text) {
    std::vector<uint8_t> bytes;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            bytes.push_back(0);
        if (c == '1')
            bytes.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return bytes;
}

TEST(BitReaderTest, ExpGolombValuesAndBounds) {
    struct Case {
        const char* bits;
        uint32_t value;
        bool fails;
    } cases[] = {
        {"1", 0, false},
        {"010", 1, false},
        {"011", 2, false},
        {"00111", 6, false},
        {"0001000", 7, false},
        {"00", 0, true},                                        // runs out
        {"0000 0000 0000 0000 0000 0000 0000 0000 1", 0, true}, // 32 zeros
        {"0000 0000 0000 0000 0000 0000 0000 0001 0000 0000 0000 0000 0000 0000 0000 000", 0x7FFFFFFFu,
         false},
    };
    for (const auto& c : cases) {
        // Bits() pads the last byte with zeros: "00" is read as eight zeros and then runs out.
        const std::vector<uint8_t> bytes = Bits(c.bits);
        BitReader reader(bytes.data(), bytes.size());
        const uint32_t value = ReadUE(reader);
        EXPECT_EQ(reader.Failed(), c.fails) << c.bits;
        if (!c.fails) {
            EXPECT_EQ(value, c.value) << c.bits;
        }
    }
    BitReader empty(nullptr, 0);
    EXPECT_EQ(empty.ReadBits(1), 0u);
    EXPECT_TRUE(empty.Failed());
}

TEST(BitstreamScanTest, ShortBuffersFindNothingAndReadInside) {
    // Every length from 0 to 7 of start-code-like bytes: copies on the heap so that any read
    // past the end is caught by the address sanitizer.
    const uint8_t pattern[] = {0, 0, 1, 0x67, 0, 0, 1};
    for (size_t n = 0; n <= sizeof pattern; ++n) {
        std::unique_ptr<uint8_t[]> data(new uint8_t[n ? n : 1]);
        std::copy(pattern, pattern + n, data.get());
        for (int type : {FRAMETYPE_H264, FRAMETYPE_H265, FRAMETYPE_H263, FRAMETYPE_MPEG4}) {
            FindPictureBoundary(data.get(), n, 0, type);
            CountPictures(data.get(), n, type);
            HasParameterSet(data.get(), n, type);
            FindH26xSyncPoint(data.get(), n, type);
            TrimmedPayloadLength(data.get(), n, type);
        }
        FindStartCodeFrom(data.get(), n, 0);
        FindStartCodeFrom(data.get(), n, n + 3);
        FindH263PictureStart(data.get(), n, 2);
        FindMpeg4ConfigStart(data.get(), n);
        CountMpeg4Vops(data.get(), n);
        FindMpeg4PacketEnd(data.get(), n, 0);
        H263HasStackedFields(data.get(), n);
        CountJpegSoi(data.get(), n);
        if (n <= 4) {
            EXPECT_EQ(FindStartCodeFrom(data.get(), n, 0), kNoPosition) << n;
            EXPECT_EQ(FindH26xSyncPoint(data.get(), n, FRAMETYPE_H264), kNoPosition) << n;
        }
    }
}

// Annex B bytes from NAL units given as (header bytes..., first payload byte).
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals, int startCodeBytes) {
    std::vector<uint8_t> out;
    for (const auto& nal : nals) {
        if (startCodeBytes == 4)
            out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

TEST(BitstreamScanTest, H264CutGoesBeforeDelimiterParameterSetsAndSei) {
    // AUD, SPS, PPS, IDR slice (first_mb 0), second slice (first_mb 1), AUD, SEI, P slice.
    const std::vector<std::vector<uint8_t>> nals = {{0x09, 0xF0},       {0x67, 0x42, 0x00}, {0x68, 0xCE},
                                                    {0x65, 0x88, 0x80}, {0x65, 0x40, 0x80}, {0x09, 0xF0},
                                                    {0x06, 0x05, 0x01}, {0x41, 0x9A, 0x20}};
    for (int sc : {3, 4}) {
        const std::vector<uint8_t> s = AnnexB(nals, sc);
        const size_t nal = size_t(sc); // bytes of one start code
        const size_t secondAud = 5 * nal + 2 + 3 + 2 + 3 + 3;
        EXPECT_EQ(FindPictureBoundary(s.data(), s.size(), 0, FRAMETYPE_H264), secondAud) << sc;
        EXPECT_EQ(FindPictureBoundary(s.data(), s.size(), secondAud, FRAMETYPE_H264), kNoPosition) << sc;
        EXPECT_EQ(CountH264Pictures(s.data(), s.size()), 2) << sc;
        EXPECT_TRUE(HasParameterSet(s.data(), s.size(), FRAMETYPE_H264));
    }
}

// A picture counts where the decoder starts one: an IDR whose first slices were lost (its first
// slice begins at macroblock 264) is one picture, the P picture after it (slices at 0 and 132)
// another, and a slice at 0 again a third; so is a slice after an SEI, or of another kind.
TEST(BitstreamScanTest, H264PicturesCountAsTheDecoderFindsThem) {
    auto slice = [](uint8_t header, const std::string& firstMb, const std::string& sliceType) {
        std::vector<uint8_t> nal = {header};
        const std::vector<uint8_t> bits = Bits(firstMb + sliceType + "1" /* pps 0 */ + "1");
        nal.insert(nal.end(), bits.begin(), bits.end());
        return nal;
    };
    const std::string mb0 = "1", mb132 = "0000000 10000101", mb264 = "00000000 100001001";
    const std::string i = "0001000", p = "00110", b = "00111"; // slice types 7, 5, 6
    const std::vector<std::vector<uint8_t>> nals = {
        {0x67, 0x42, 0x00},    {0x68, 0xCE},           slice(0x65, mb264, i), // IDR, first slice lost
        slice(0x41, mb0, p),   slice(0x41, mb132, p),                          // one P picture
        slice(0x41, mb0, p),                                                   // the next
        {0x06, 0x05, 0x01},    slice(0x01, mb132, b),                          // after an SEI
        slice(0x41, mb264, p),                                                 // a reference again
    };
    for (int sc : {3, 4}) {
        const std::vector<uint8_t> s = AnnexB(nals, sc);
        EXPECT_EQ(CountH264Pictures(s.data(), s.size()), 5) << sc;
        EXPECT_TRUE(H264HasBSlices(s.data(), s.size()));
        // The first cut goes before the P picture's first slice.
        const size_t first = size_t(sc) * 3 + 3 + 2 + nals[2].size();
        EXPECT_EQ(FindPictureBoundary(s.data(), s.size(), 0, FRAMETYPE_H264), first) << sc;
        const std::vector<uint8_t> noB = AnnexB({nals[0], nals[1], nals[2], nals[3]}, sc);
        EXPECT_FALSE(H264HasBSlices(noB.data(), noB.size()));
    }
}

TEST(BitstreamScanTest, SyncPoints) {
    // A non-IDR slice with nal_ref_idc 2 (0x41) counts as a sync point; a plain 0x21 does not.
    const std::vector<uint8_t> p41 = AnnexB({{0x41, 0x9A, 0, 0}}, 4), p21 = AnnexB({{0x21, 0x9A, 0, 0}}, 4);
    EXPECT_NE(FindH26xSyncPoint(p41.data(), p41.size(), FRAMETYPE_H264), kNoPosition);
    EXPECT_EQ(FindH26xSyncPoint(p21.data(), p21.size(), FRAMETYPE_H264), kNoPosition);
    // H.265 needs a VPS (type 32); an IDR alone never syncs.
    const std::vector<uint8_t> vps = AnnexB({{0x40, 0x01, 0x0C}}, 4),
                               idr = AnnexB({{0x26, 0x01, 0xAF, 0}}, 4);
    EXPECT_NE(FindH26xSyncPoint(vps.data(), vps.size(), FRAMETYPE_H265), kNoPosition);
    EXPECT_EQ(FindH26xSyncPoint(idr.data(), idr.size(), FRAMETYPE_H265), kNoPosition);
}

TEST(BitstreamScanTest, H265CountsEveryFirstSliceIncludingTrailN) {
    // TRAIL_N (0), TRAIL_R (1), IDR_W_RADL (19), CRA (21), a dependent slice (flag 0), a VPS.
    const std::vector<uint8_t> s = AnnexB({{0x00, 0x01, 0x80},
                                           {0x02, 0x01, 0x80},
                                           {0x26, 0x01, 0x80},
                                           {0x2A, 0x01, 0x80},
                                           {0x02, 0x01, 0x00},
                                           {0x40, 0x01, 0x0C}},
                                          3);
    EXPECT_EQ(CountH265Pictures(s.data(), s.size()), 4);
}

TEST(BitstreamScanTest, TrimmedTails) {
    std::vector<uint8_t> aud = {0, 0, 0, 1, 0x65, 0x88, 0x80, 0x10, 0, 0, 1, 0x09, 0x10};
    EXPECT_EQ(TrimmedPayloadLength(aud.data(), aud.size(), FRAMETYPE_H264), aud.size() - 5);
    // MPEG-4: one VOP starting the payload, followed by a repeated VOL header: cut at its 01.
    std::vector<uint8_t> vop = {0, 0, 1,    0xB6, 0x10, 0x20, 0x30, 0x40, 0,
                                0, 1, 0x20, 0,    0x84, 0x5D, 0x4C, 0x28};
    EXPECT_EQ(TrimmedPayloadLength(vop.data(), vop.size(), FRAMETYPE_MPEG4), 10u);
    EXPECT_EQ(TrimmedPayloadLength(vop.data(), vop.size(), FRAMETYPE_H264), vop.size());
    // The frame form keeps the display times and the read position.
    EncodedVideoFrame frame;
    decodetest::Load(&frame, aud, FRAMETYPE_H264, 3);
    frame.SetDisplayTimes(CTimestamp(900), CTimestamp(2100));
    frame.Consume(2);
    TrimPayloadTail(&frame);
    EXPECT_EQ(frame.GetLength(), aud.size() - 5);
    EXPECT_EQ(frame.GetReadOffset(), 2u);
    EXPECT_TRUE(frame.HasDisplayTimes());
    EXPECT_EQ(frame.GetDisplayEnd().GetMs(), 2100);
    EXPECT_EQ(frame.GetIndex(), 3);
}

// H.263 picture headers with PEI/PSUPP: exactly two field indications (upper nibble 1110)
// mean two stacked fields.
TEST(BitstreamScanTest, H263StackedFieldsFollowTheStandardHeader) {
    const std::string psc = "0000 0000 0000 0000 1000 00", tr = "0000 0001";
    // Baseline PTYPE, CIF (source format 011): 1 0 000 011 0 000 0, PQUANT, CPM 0.
    const std::string baseline = psc + tr + "10 000 011 0 000 0" + "00101" + "0";
    // PLUSPTYPE with UFEP 001: custom format (110), custom picture clock, UMV on; MPPTYPE P.
    const std::string opptype = "110 1 1 0 0 0 0 0 0 0 0 0 1000";
    const std::string plus = psc + tr + "10 000 111" + "001" + opptype + "001 0 0 0 001" + "0" +
                             "0010 000101011 1 000100100" + // CPFMT: PAR 2, 176/4-1, marker, 144/4
                             "00000001 00" +                // CPCFC, ETR
                             "1" +                          // UUI
                             "00101";                       // PQUANT
    struct Case {
        const char* name;
        std::string header;
        std::vector<int> psupp; // PSUPP bytes, each behind a PEI bit of 1
        bool stacked;
    } cases[] = {
        {"baseline two", baseline, {0xE0, 0xE1}, true},
        {"baseline one", baseline, {0xE0}, false},
        {"baseline three", baseline, {0xE0, 0xE1, 0xE2}, false},
        {"baseline other", baseline, {0x10, 0xE1}, false},
        {"plus two", plus, {0xE0, 0xE1}, true},
        {"plus none", plus, {}, false},
        {"plus one", plus, {0xE1}, false},
    };
    for (const auto& c : cases) {
        std::string bits = c.header;
        for (int b : c.psupp) {
            bits += "1";
            for (int i = 7; i >= 0; --i)
                bits += ((b >> i) & 1) ? "1" : "0";
        }
        bits += "0 0000 0000"; // last PEI, then some picture data
        const std::vector<uint8_t> bytes = Bits(bits);
        EXPECT_EQ(H263HasStackedFields(bytes.data(), bytes.size()), c.stacked) << c.name;
        // Cut anywhere inside the supplements: never stacked, never a read outside.
        for (size_t n = 0; n + 1 < bytes.size(); ++n) {
            std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
            std::copy(bytes.begin(), bytes.begin() + long(n), copy.get());
            if (c.stacked && n * 8 < bits.size() - 9) {
                EXPECT_FALSE(H263HasStackedFields(copy.get(), n)) << c.name << n;
            }
        }
    }
}

TEST(BitstreamScanTest, JpegPicturesAreFoundByTheirSegments) {
    // SOI, APP1 holding FF D8 FF D9, SOS with entropy data holding FF 00 and RST0, EOI.
    const std::vector<uint8_t> picture = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xD8,
                                          0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x03, 0x01, 0x12,
                                          0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9};
    std::vector<uint8_t> two = picture;
    two.insert(two.end(), picture.begin(), picture.end());
    size_t start = 0, end = 0;
    ASSERT_TRUE(FindJpegPicture(two.data(), two.size(), 0, &start, &end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, picture.size());
    EXPECT_EQ(CountJpegSoi(two.data(), two.size()), 2);
    // Truncated anywhere: the cut picture is not found (the first whole one still is).
    for (size_t n = 0; n < two.size(); ++n) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
        std::copy(two.begin(), two.begin() + long(n), copy.get());
        EXPECT_EQ(CountJpegSoi(copy.get(), n), n >= picture.size() ? 1 : 0) << n;
    }
}

// Offsets at which libavcodec's parser for `codecId` starts each packet of `data`.
std::vector<size_t> ParserCuts(int codecId, const std::vector<uint8_t>& data) {
    std::vector<size_t> cuts;
    AVCodecParserContext* parser = av_parser_init(codecId);
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    AVCodecContext* context = avcodec_alloc_context3(codec);
    size_t fed = 0, emitted = 0;
    std::vector<uint8_t> padded(data);
    padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int chunk = int(std::min<size_t>(4096, data.size() - fed));
        const int used =
            av_parser_parse2(parser, context, &out, &outSize, chunk ? padded.data() + fed : nullptr, chunk,
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        fed += size_t(used);
        if (outSize > 0) {
            cuts.push_back(emitted);
            emitted += size_t(outSize);
        }
        if (chunk == 0 && outSize == 0)
            break;
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return cuts;
}

std::vector<size_t> OurCuts(Codec codec, const std::vector<uint8_t>& s) {
    std::vector<size_t> cuts;
    size_t at = 0;
    while (at < s.size()) {
        cuts.push_back(at);
        size_t next = kNoPosition;
        switch (codec) {
        case Codec::H264:
            next = FindPictureBoundary(s.data(), s.size(), at, FRAMETYPE_H264);
            break;
        case Codec::H265:
            next = FindPictureBoundary(s.data(), s.size(), at, FRAMETYPE_H265);
            break;
        case Codec::H263:
            next = FindH263PictureStart(s.data(), s.size(), at + 2);
            break;
        case Codec::Mpeg4:
            next = FindMpeg4PacketEnd(s.data(), s.size(), at);
            break;
        default:
            break;
        }
        if (next == kNoPosition || next >= s.size())
            break;
        at = next;
    }
    return cuts;
}

struct CutRow {
    Codec codec;
    int codecId;
    int bFrames, startCodeBytes;
};

class PictureCutsTest : public testing::TestWithParam<CutRow> {};

TEST_P(PictureCutsTest, EqualLibavcodecParserAndCountsEqualTheManifest) {
    const CutRow& r = GetParam();
    testsupport::TempDir dir;
    const make_export::CameraOptions camera =
        decodetest::Camera(r.codec, r.codec == Codec::H263 ? 128 : 64, r.codec == Codec::H263 ? 96 : 48, 7, 3,
                           r.bFrames, r.startCodeBytes);
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    const std::vector<uint8_t> all = stream.Concat();
    std::vector<size_t> ours = OurCuts(r.codec, all);
    const std::vector<size_t> theirs = ParserCuts(r.codecId, all);
    // The H.265 parser leaves the leading zero of a 4-byte start code with the previous
    // packet; both cuts give the decoder the same picture.
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        if (theirs[i] == ours[i] + 1 && all[ours[i]] == 0)
            ours[i] = theirs[i];
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.size(), stream.frameNumbers.size());
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        EncodedVideoFrame frame;
        decodetest::Load(&frame, stream.payloads[i], int(r.codec), int(i));
        const int expected = int(stream.camera().entries[i].pictures.size());
        EXPECT_EQ(r.codec == Codec::Mpeg4 ? CountMarkers(&frame) : CountPictures(&frame), expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, PictureCutsTest,
    testing::Values(CutRow{Codec::H264, AV_CODEC_ID_H264, 0, 4}, CutRow{Codec::H264, AV_CODEC_ID_H264, 2, 3},
                    CutRow{Codec::H264, AV_CODEC_ID_H264, 2, 4}, CutRow{Codec::H265, AV_CODEC_ID_HEVC, 0, 4},
                    CutRow{Codec::H265, AV_CODEC_ID_HEVC, 2, 3}, CutRow{Codec::H263, AV_CODEC_ID_H263, 0, 4},
                    CutRow{Codec::Mpeg4, AV_CODEC_ID_MPEG4, 2, 4}));

// MPEG-4 Part 2 bytes: a start code with its type byte, then header fields given as bits.
std::vector<uint8_t> Mpeg4Unit(uint8_t type, const std::string& bits) {
    std::vector<uint8_t> unit = {0, 0, 1, type};
    const std::vector<uint8_t> fields = Bits(bits);
    unit.insert(unit.end(), fields.begin(), fields.end());
    return unit;
}

TEST(BitstreamScanTest, Mpeg4NotCodedVopsAreNoPictures) {
    // Video object layer headers up to vop_time_increment_resolution and its marker, and the
    // VOPs that follow them: a coded P-VOP and a "not coded" one (vop_coded 0), both with a time
    // increment as long as the resolution needs (the placeholder is the last bytes of the payload).
    struct Case {
        const char* label;
        std::string layer; // empty: the payload has no video object layer header (VOS only)
        int incrementBits;
        const char* moduloTimeBase;
        int pictures;
    } cases[] = {
        {"plain layer, 25 ticks a second", "0 00000001 0 0001 0 00 1 0000000000011001 1 0", 5, "0", 1},
        {"layer id, extended aspect ratio, control and VBV parameters, 30000 ticks",
         "0 00000001 1 0010 001 1111 00001010 00001011 1 01 0 1 " + std::string(79, '1') +
             " 00 1 0111010100110000 1 0",
         15, "110", 1},
        {"one tick a second: a one-bit increment", "0 00000001 0 0001 0 00 1 0000000000000001 1 0", 1, "0",
         1},
        {"65535 ticks: sixteen bits", "0 00000001 0 0001 0 00 1 1111111111111111 1 0", 16, "10", 1},
        {"no layer header to read the increment's length from", "", 5, "0", 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> payload = Mpeg4Unit(0xB0, "00000001");
        if (!c.layer.empty()) {
            const std::vector<uint8_t> layer = Mpeg4Unit(0x20, c.layer + " 0101010101 1");
            payload.insert(payload.end(), layer.begin(), layer.end());
        }
        const std::string increment(size_t(c.incrementBits), '0');
        for (const char* coded : {"1 0 10110 1101 0011 1010 0101 1100 0110", "0"}) {
            // vop_coding_type P, modulo_time_base, marker, vop_time_increment, marker, vop_coded
            const std::vector<uint8_t> vop =
                Mpeg4Unit(0xB6, std::string("01 ") + c.moduloTimeBase + " 1 " + increment + " 1 " + coded);
            payload.insert(payload.end(), vop.begin(), vop.end());
        }
        EXPECT_EQ(CountMpeg4Vops(payload.data(), payload.size()), c.pictures) << c.label;
        EXPECT_EQ(CountPictures(payload.data(), payload.size(), FRAMETYPE_MPEG4), c.pictures) << c.label;
    }
}

// libxvid with B-VOPs packs each P-VOP with the B-VOP after it and leaves a "not coded" VOP in the
// slot it moved (33 VOPs for 25 pictures a second): the pictures counted in each entry are those
// libavcodec's decoder gives for it, and all of them those the ffprobe command line finds in
// the stream.
TEST(BitstreamScanTest, PackedBVopPlaceholdersAreNotCountedAsPictures) {
    testsupport::TempDir dir;
    const std::string m4v = dir.file("xvid.m4v");
    std::string out;
    ASSERT_EQ(testsupport::Run(
                  "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=176x144:rate=25 -t 3 -c:v libxvid "
                  "-bf 2 -g 25 -f rawvideo -y " +
                      testsupport::ShellQuote(m4v) + " 2>&1",
                  &out),
              0)
        << out;
    ASSERT_EQ(
        testsupport::Run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                             testsupport::ShellQuote(m4v),
                         &out),
        0);
    const int ffprobeFrames = std::atoi(out.c_str());
    make_export::CameraOptions camera;
    camera.codec = Codec::Mpeg4;
    camera.fps = 25;
    camera.stream = m4v;
    const decodetest::Stream stream = decodetest::WriteStream(dir.file("db"), camera);
    ASSERT_EQ(stream.payloads.size(), 3u);
    int vops = 0, pictures = 0;
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        const std::vector<uint8_t>& payload = stream.payloads[i];
        for (size_t p = 0; p + 3 < payload.size(); ++p)
            vops += payload[p] == 0 && payload[p + 1] == 0 && payload[p + 2] == 1 && payload[p + 3] == 0xB6;
        EncodedVideoFrame frame;
        decodetest::Load(&frame, payload, FRAMETYPE_MPEG4, int(i));
        const int expected = int(stream.camera().entries[i].pictures.size());
        EXPECT_EQ(CountMarkers(&frame), expected) << i;
        EXPECT_EQ(CountPictures(&frame), expected) << i;
        pictures += expected;
    }
    EXPECT_EQ(pictures, ffprobeFrames);
    EXPECT_GT(vops, pictures + 16) << "the stream holds no placeholders: the test checks nothing";
}

TEST(BitstreamScanTest, SplitFirstPictureWalksThePictures) {
    testsupport::TempDir dir;
    const decodetest::Stream stream =
        decodetest::WriteStream(dir.path(), decodetest::Camera(Codec::H264, 64, 48, 5, 1, 2, 3));
    EncodedVideoFrame frame;
    decodetest::Load(&frame, stream.payloads[0], FRAMETYPE_H264, 0);
    std::vector<bool> keys;
    uint32_t total = 0, length = 0;
    bool key = false;
    while (const uint8_t* piece = SplitFirstPicture(&frame, FRAMETYPE_H264, &length, &key)) {
        EXPECT_EQ(piece, frame.GetPayload() + total);
        EXPECT_EQ(CountH264Pictures(piece, length), 1);
        total += length;
        keys.push_back(key);
    }
    EXPECT_EQ(total, stream.payloads[0].size());
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, false}));
}

TEST(BitstreamScanTest, MxpegPicturesCountedPerPayload) {
    testsupport::TempDir dir;
    const make_export::CameraOptions camera = decodetest::Camera(Codec::MxPeg, 64, 48, 10, 3);
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        EXPECT_EQ(CountJpegSoi(stream.payloads[i].data(), stream.payloads[i].size()),
                  int(stream.camera().entries[i].pictures.size()));
    }
}

} // namespace
