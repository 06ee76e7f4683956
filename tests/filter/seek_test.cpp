// Seeks, discontinuities and damage in the middle of a stream, as a host drives them: decoding goes
// on at the next key picture, byte-exact with the command line's decode of the same bytes, and
// every picture keeps its own time.
#include "tests/filter/filter_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace filtertest {
namespace {

constexpr int kW = 176, kH = 144;
constexpr size_t kYuvBytes = kW * kH * 3 / 2;
constexpr REFERENCE_TIME kStep = 400000; // 40 ms

// Packets `first` to `last` of a stream, pushed after a discontinuity or after a host's seek.
struct Resume {
    size_t first, last;
    bool seek; // else the first packet is marked discontinuous
};

struct ResumeCase {
    const char* what;
    std::vector<Resume> steps;
};

// Pushes the steps; the time of each picture expected, by packet: its place in the stream, or
// after a seek its place in the new segment.
std::vector<std::pair<size_t, REFERENCE_TIME>> PushSteps(Chain& chain, const Stream& stream,
                                                         const std::vector<Resume>& steps) {
    std::vector<std::pair<size_t, REFERENCE_TIME>> pushed;
    for (size_t k = 0; k < steps.size(); ++k) {
        const Resume& step = steps[k];
        if (step.seek) {
            EXPECT_EQ(S_OK, chain.Seek(0));
        }
        for (size_t i = step.first; i <= step.last; ++i) {
            const REFERENCE_TIME start = REFERENCE_TIME(step.seek ? i - step.first : i) * kStep;
            EXPECT_EQ(S_OK, chain.Push(stream.packets[i], start, stream.Key(i), i == step.first));
            pushed.emplace_back(i, start);
        }
    }
    return pushed;
}

void ExpectPictures(Chain& chain, const std::vector<std::vector<uint8_t>>& expected,
                    const std::vector<std::pair<size_t, REFERENCE_TIME>>& pushed) {
    ASSERT_EQ(pushed.size(), chain.pictures().size());
    for (size_t n = 0; n < pushed.size(); ++n) {
        const auto& [index, start] = pushed[n];
        const auto got = SwapChroma(chain.pictures()[n].bytes, kW, kH);
        EXPECT_EQ(-1, FirstDifference(got, expected[index]))
            << "picture " << index << " " << DescribeDifference(got, expected[index]);
        EXPECT_EQ(start, chain.pictures()[n].start) << "picture " << index;
    }
}

// Sources that send the parameter sets once, ahead of the first key picture: after a
// discontinuity or a seek (flush, new segment) the decoder resumes at a later key picture, which
// needs what the stream sent at its start.
TEST(DecodeResume, ParameterSetsSentOnlyAtTheStartServeEveryLaterKeyPicture) {
    const ResumeCase cases[] = {
        {"discontinuity after two groups", {{0, 7, false}, {8, 11, false}}},
        {"seek after one group", {{0, 3, false}, {8, 11, true}}},
        {"seek back after the end", {{0, 11, false}, {4, 7, true}}},
        {"seek, then a discontinuity", {{0, 3, false}, {8, 11, true}, {4, 7, false}}},
    };
    for (const Codec codec : {Codec::H264, Codec::Hevc}) {
        SCOPED_TRACE(filterhost::CodecName(codec));
        const Stream stream = filterhost::ParameterSetsOnlyAtStart(GetStream(codec, kW, kH, 12, 4));
        ASSERT_EQ(12u, stream.packets.size());
        const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
        ASSERT_EQ(stream.packets.size(), expected.size());
        for (const ResumeCase& c : cases) {
            SCOPED_TRACE(c.what);
            Chain chain(Lib());
            ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(filterhost::CodecSubtype(codec), kW, kH),
                                          PartialType(MEDIASUBTYPE_YV12)));
            ASSERT_EQ(S_OK, chain.Run());
            const auto pushed = PushSteps(chain, stream, c.steps);
            ExpectPictures(chain, expected, pushed);
        }
    }
}

// A source that sends the parameter sets only in its format block, behind the video header: they
// serve the first key picture and every one after a discontinuity or a seek.
TEST(DecodeResume, ParameterSetsOfTheFormatBlock) {
    for (const Codec codec : {Codec::H264, Codec::Hevc}) {
        for (const bool videoInfo2 : {false, true}) {
            SCOPED_TRACE(std::string(filterhost::CodecName(codec)) +
                         (videoInfo2 ? " VideoInfo2" : " VideoInfo"));
            const Stream& original = GetStream(codec, kW, kH, 12, 4);
            std::vector<uint8_t> sets;
            const Stream stream = filterhost::ParameterSetsOnlyAtStart(original, true, &sets);
            ASSERT_FALSE(sets.empty());
            const auto expected = filterhost::DecodeWithFfmpeg(filterhost::ParameterSetsOnlyAtStart(original),
                                                               "yuv420p", kYuvBytes);
            ASSERT_EQ(stream.packets.size(), expected.size());
            CMediaType input =
                filterhost::VideoType(filterhost::CodecSubtype(codec), kW, kH, 0, 0, videoInfo2);
            std::vector<uint8_t> block(input.pbFormat, input.pbFormat + input.cbFormat);
            block.insert(block.end(), sets.begin(), sets.end());
            input.SetFormat(block.data(), ULONG(block.size()));
            Chain chain(Lib());
            ASSERT_EQ(S_OK, chain.Connect(input, PartialType(MEDIASUBTYPE_YV12)));
            ASSERT_EQ(S_OK, chain.Run());
            const auto pushed = PushSteps(chain, stream, {{0, 7, false}, {4, 7, true}, {8, 11, false}});
            ExpectPictures(chain, expected, pushed);
        }
    }
}

// A host's seek in a stream with B-pictures, resumed at a key picture not marked discontinuous:
// nothing the decoder held from before the seek comes out after it, and the pictures after it keep
// the new segment's times.
TEST(DecodeResume, NothingOfBeforeASeekComesOutAfterIt) {
    const Stream& stream = GetStream(Codec::H264, kW, kH, 36, 12, 2);
    ASSERT_EQ(36u, stream.packets.size());
    ASSERT_TRUE(stream.Key(24));
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
    ASSERT_EQ(stream.packets.size(), expected.size());
    Chain chain(Lib());
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_H264, kW, kH),
                                  PartialType(MEDIASUBTYPE_YV12)));
    ASSERT_EQ(S_OK, chain.Run());
    for (size_t i = 0; i < 6; ++i)
        ASSERT_EQ(S_OK, chain.Push(stream.packets[i], REFERENCE_TIME(i) * kStep, stream.Key(i), i == 0));
    const size_t before = chain.pictures().size();
    ASSERT_LT(before, 6u); // the decoder holds some
    ASSERT_EQ(S_OK, chain.Seek(0));
    for (size_t i = 24; i < 36; ++i)
        ASSERT_EQ(S_OK, chain.Push(stream.packets[i], REFERENCE_TIME(i - 24) * kStep, stream.Key(i)));
    EXPECT_EQ(S_OK, chain.EndOfStream());
    const auto& pictures = chain.pictures();
    ASSERT_EQ(before + 12, pictures.size());
    for (size_t j = 0; j < 12; ++j) {
        const auto got = SwapChroma(pictures[before + j].bytes, kW, kH);
        EXPECT_EQ(-1, FirstDifference(got, expected[24 + j])) << "picture " << 24 + j;
        EXPECT_EQ(REFERENCE_TIME(j) * kStep, pictures[before + j].start) << "picture " << 24 + j;
    }
}

enum class Damage { Flipped, Headers, Noise, OtherCodec };

const char* DamageName(Damage d) {
    switch (d) {
    case Damage::Flipped:
        return "bytes of the picture data flipped";
    case Damage::Headers:
        return "bytes flipped, the headers too";
    case Damage::Noise:
        return "random bytes";
    case Damage::OtherCodec:
        return "another codec's data";
    }
    return "";
}

// A stream with B-pictures, samples 40 ms apart in decode order as a container without reordering
// times them: a clean group, a damaged one, a clean one, the end of the stream. Every picture of
// the first group comes out byte-exact with its own time, also those the decoder still held when
// the damage began (unless the damage made the decoder itself drop them), and so does every
// picture of the last group.
TEST(DecodeDamage, PicturesAroundADamagedGroupKeepTheirTimes) {
    struct Pair {
        Codec codec, other;
    } pairs[] = {{Codec::H264, Codec::Dx50}, {Codec::Dx50, Codec::H264}};
    for (const Pair& pair : pairs) {
        const Stream& stream = GetStream(pair.codec, kW, kH, 36, 12, 2);
        const Stream& other = GetStream(pair.other, kW, kH, 24, 12, 2);
        ASSERT_EQ(36u, stream.packets.size());
        const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
        ASSERT_EQ(stream.packets.size(), expected.size());
        // The second and third key pictures in decode order: the packets before the second are the
        // first group's pictures, the first `damaged` in display order. From the third on the
        // pictures are exact again, but for the B-pictures of an open group shown before it.
        std::vector<size_t> keys;
        for (size_t i = 0; i < stream.packets.size(); ++i)
            if (stream.Key(i))
                keys.push_back(i);
        ASSERT_LE(3u, keys.size());
        const size_t damaged = keys[1], resumed = keys[2];
        std::vector<size_t> checked;
        for (size_t j = 0; j < stream.packets.size(); ++j)
            if (j < damaged || j >= resumed + size_t(stream.bframes))
                checked.push_back(j);
        for (const Damage damage : {Damage::Flipped, Damage::Headers, Damage::Noise, Damage::OtherCodec}) {
            SCOPED_TRACE(std::string(filterhost::CodecName(pair.codec)) + ", " + DamageName(damage));
            Chain chain(Lib());
            ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(filterhost::CodecSubtype(pair.codec), kW, kH),
                                          PartialType(MEDIASUBTYPE_YV12)));
            ASSERT_EQ(S_OK, chain.Run());
            std::mt19937 random(77);
            for (size_t i = 0; i < stream.packets.size(); ++i) {
                std::vector<uint8_t> bytes = stream.packets[i];
                if (i >= damaged && i < resumed) {
                    switch (damage) {
                    case Damage::Flipped:
                    case Damage::Headers:
                        for (size_t k = damage == Damage::Headers ? 4 : bytes.size() / 2; k < bytes.size();
                             k += 5)
                            bytes[k] ^= 0xFF;
                        break;
                    case Damage::Noise:
                        for (uint8_t& b : bytes)
                            b = uint8_t(random());
                        break;
                    case Damage::OtherCodec:
                        bytes = other.packets[i % other.packets.size()];
                        break;
                    }
                }
                ASSERT_TRUE(SUCCEEDED(chain.Push(bytes, REFERENCE_TIME(i) * kStep, stream.Key(i), i == 0)));
            }
            EXPECT_EQ(S_OK, chain.EndOfStream());
            chain.Stop();
            const auto& pictures = chain.pictures();
            for (const size_t j : checked) {
                const auto found =
                    std::find_if(pictures.begin(), pictures.end(), [&](const filterhost::Picture& p) {
                        return FirstDifference(SwapChroma(p.bytes, kW, kH), expected[j]) == -1;
                    });
                if (found == pictures.end()) {
                    // Damage in the headers may make the decoder drop what it held.
                    EXPECT_TRUE(damage == Damage::Headers && j < damaged) << "picture " << j << " missing";
                    continue;
                }
                EXPECT_TRUE(found->timed) << "picture " << j;
                EXPECT_EQ(REFERENCE_TIME(j) * kStep, found->start) << "picture " << j;
            }
        }
    }
}

} // namespace
} // namespace filtertest
