// The make-export program: ad-hoc exports from flags, --describe, --help and refusals.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/make_export.h"

#include <gtest/gtest.h>

using namespace make_export;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

std::string Tool() { return ShellQuote(testsupport::MakeExportTool()); }

TEST(CommandLine, WritesAndDescribesAnExport) {
    TempDir dir;
    const std::string out = dir.path() + "/x";
    std::string log;
    // The first camera asks for four entries with one gap and a final empty entry; the second is
    // damaged so that its entry 1 points past the payload. 2>&1 puts the tool's messages into the
    // log, which is printed if the run fails.
    ASSERT_EQ(testsupport::Run(
                  Tool() + " --out " + ShellQuote(out) +
                      " --name case --password 'p:w@d' --key-length 56"
                      " --camera "
                      "codec=h264,size=64x48,gop=4,entries=4,gaps=1500,sound=8000:1:16,name=Gate,file=gate,"
                      "start=1552899907000,final-empty,version=3"
                      " --camera codec=jpeg,size=64x48,entries=3,first-frame=500"
                      " --damage camera=1,past-payload=1 2>&1",
                  &log),
              0)
        << log;
    const Manifest m = ReadManifest(out + "/manifest.json");
    ASSERT_EQ(m.cameras.size(), 2u);
    EXPECT_EQ(m.vqx, out + "/case.vqx");
    EXPECT_TRUE(m.isProtected);
    EXPECT_TRUE(m.password.empty()); // the password does not lie beside the export
    // Searches the raw bytes, so the password would be found under any key, not only the one
    // ReadManifest parses.
    const auto json = testsupport::ReadFile(out + "/manifest.json");
    EXPECT_EQ(std::string(json.begin(), json.end()).find("p:w@d"), std::string::npos);
    EXPECT_EQ(m.keyLength, 56);
    EXPECT_EQ(m.cameras[0].name, "Gate");
    EXPECT_EQ(m.cameras[0].indexVersion, 3);
    // Four entries asked for plus the empty one that final-empty adds.
    EXPECT_EQ(m.cameras[0].entries.size(), 5u);
    // One gap of 1500 ms splits the recording into two sequences.
    EXPECT_EQ(m.cameras[0].sequences.size(), 2u);
    EXPECT_TRUE(m.cameras[0].sound.present);
    EXPECT_EQ(m.cameras[1].entries[0].pictures[0].frameNumber, 500);

    std::string text;
    // Describing must succeed although camera 1 has an entry that points past its payload.
    ASSERT_EQ(testsupport::Run(Tool() + " --describe " + ShellQuote(out), &text), 0);
    EXPECT_NE(text.find("2 camera(s), protected (index and payload)"), std::string::npos) << text;
    EXPECT_NE(text.find("Gate"), std::string::npos);
    EXPECT_NE(text.find("h264"), std::string::npos);
    // The start given above, 1552899907000 ms since 1970, written out as UTC.
    EXPECT_NE(text.find("2019-03-18 09:05:07.000 UTC"), std::string::npos) << text;
}

TEST(CommandLine, HelpAndRefusals) {
    std::string text;
    EXPECT_EQ(testsupport::Run(Tool() + " --help", &text), 0);
    EXPECT_NE(text.find("--sample DIR"), std::string::npos);
    TempDir dir;
    // Unknown options, options without their value, an unknown codec, a size without a height, a
    // rate that is no number and an unknown damage key.
    const char* bad[] = {"--bogus",          "--out",      "--camera codec=vp9", "--camera size=12",
                         "--camera fps=abc", "--describe", "--damage what=1"};
    for (const char* args : bad) {
        std::string log;
        // `args` stays unquoted so that the shell splits it into option and value. The valid --out
        // before it leaves the bad argument as the reason for the refusal.
        EXPECT_NE(
            testsupport::Run(Tool() + " --out " + ShellQuote(dir.path() + "/y") + " " + args + " 2>&1", &log),
            0)
            << args;
    }
    EXPECT_NE(testsupport::Run(Tool() + " --describe " + ShellQuote(dir.path() + "/none") + " 2>/dev/null"),
              0);
    // No arguments at all is an error too, unlike --help.
    EXPECT_NE(testsupport::Run(Tool() + " 2>/dev/null"), 0);
}

} // namespace

namespace {

TEST(SampleExport, FourCamerasAsRunShowsThem) {
    // Only the options are checked; nothing is written, so the folder need not exist.
    const ExportOptions sample = make_export::SampleExport("/nowhere");
    ASSERT_EQ(sample.cameras.size(), 4u);
    EXPECT_EQ(sample.baseName, "sample");
    EXPECT_TRUE(sample.password.empty());
    const Codec codecs[] = {Codec::H264, Codec::H265, Codec::Jpeg, Codec::Mpeg4};
    int masked = 0;
    for (size_t i = 0; i < 4; ++i) {
        const CameraOptions& c = sample.cameras[i];
        EXPECT_EQ(c.codec, codecs[i]);
        EXPECT_EQ(c.sound.enabled, i == 0);
        EXPECT_GE(c.gapsMs.size(), 1u);
        // Adds at most one per camera, even if it has both kinds of mask.
        masked += !c.polygonMask.empty() || !c.gridMask.empty();
        // A JPEG entry holds one picture, an entry of the other codecs a whole group of `gop`
        // pictures. Divided by the frame rate this gives seconds: 3000 pictures at 25 a second
        // would just reach 120.
        const int pictures = c.entries * (c.codec == Codec::Jpeg ? 1 : c.gop);
        EXPECT_GE(pictures / c.fps, 120) << c.name << ": a few minutes";
    }
    EXPECT_EQ(masked, 1);
}

} // namespace
