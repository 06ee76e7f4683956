/*
 * Checks how database addresses are built, split and accepted, and what a video source does when
 * it adds nothing of its own. A password is encoded into an address, which the provider splits
 * again into base path and key length; the factory decides from the address whether a provider is
 * made at all. The remaining tests use a minimal source to pin down the base class's defaults and
 * its frame queue. That queue needs a semaphore before it takes frames, and each successful wait
 * is followed by one pop.
 */
#include <gtest/gtest.h>

#include "engine/provider/database_address.h"
#include "engine/provider/video_provider_factory.h"
#include "engine/provider/vistrana_video_db_provider.h"

namespace {

TEST(DatabaseAddress, EveryPasswordRoundTripsThroughAnAddress) {
    // The passwords contain the address's own separators and the escape sign. "%3A" must come back
    // as those three characters, not as a colon.
    for (const std::wstring password : {L"", L"plain", L"a:b", L"a@b", L"100%", L"%3A", L":@%:@%", L"ünï"}) {
        CVistranaVideoDBProvider provider;
        const std::wstring address = MakeDatabaseAddress(password, 56, L"/data/export/cam@1");
        ASSERT_TRUE(provider.SetURL(address));
        // The provider keeps the password to itself; the base path is everything after the first "@".
        EXPECT_EQ(provider.GetBasePath(), L"/data/export/cam@1");
        EXPECT_EQ(provider.GetKeyLength(), 56);
        EXPECT_EQ(DecodeAddressPassword(EncodeAddressPassword(password)), password);
        // Splitting relies on ":" and "@", so neither may survive in the encoded password.
        EXPECT_EQ(EncodeAddressPassword(password).find_first_of(L":@"), std::wstring::npos);
    }
}

TEST(DatabaseAddress, SetUrlSplitsPasswordAndParameter) {
    struct Row {
        std::wstring address;
        bool accepted;
        std::wstring base;
        int keyLength;
    };
    // The scheme is matched regardless of case. A parameter that is not a number gives key length
    // 0, while a missing one leaves 56. Base and key length of the refused rows are fillers and
    // are not compared.
    const Row rows[] = {
        {L"VsDBFile://pw:56@/x/cam", true, L"/x/cam", 56},
        {L"vsdbfile://:192@/x/cam", true, L"/x/cam", 192},
        {L"VsDBNetwork://pw:abc@/x/cam", true, L"/x/cam", 0},
        {L"VsDBFile://pw@/x/cam", true, L"/x/cam", 56}, // no parameter: unchanged
        {L"VsDBFile:/pw:56@/x/cam", false, L"", 0},
        {L"rtsp://host/stream", false, L"", 0},
    };
    for (const Row& row : rows) {
        CVistranaVideoDBProvider provider;
        EXPECT_EQ(provider.SetURL(row.address), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(provider.GetBasePath(), row.base);
            EXPECT_EQ(provider.GetKeyLength(), row.keyLength);
        }
        // The address is kept as given even when SetURL refuses it.
        EXPECT_EQ(provider.GetSourceAddress(), row.address);
    }
}

TEST(ProviderFactory, AcceptsTheDatabaseSchemesOnly) {
    struct Row {
        std::wstring address;
        bool made;
    };
    // The prefix takes 15 characters, so the path gets 1009 and the whole address is exactly 1024
    // long, the greatest length accepted.
    const std::wstring longPath(1024 - std::wstring(L"VsDBFile://:56@").size(), L'p');
    const Row rows[] = {
        {L"VsDBFile://secret:56@/x/cam", true},
        {L"vsdbfile://secret:56@/x/cam", true},
        {L"http://host/video", false},
        {L"rtsp://host/video", false},
        {L"ftp://host/video", false},
        {L"VsDBFile://:56@" + longPath, true},         // 1024 characters
        {L"VsDBFile://:56@" + longPath + L"p", false}, // 1025
    };
    for (const Row& row : rows) {
        std::unique_ptr<VideoProvider> provider(CreateVideoProvider(row.address));
        EXPECT_EQ(provider != nullptr, row.made) << row.address.size();
        if (provider) {
            EXPECT_EQ(provider->GetURL(), row.address);
            // The database name derived from the address never holds the password.
            auto* db = static_cast<CVistranaVideoDBProvider*>(provider.get());
            EXPECT_FALSE(db->Login()); // no such files
            EXPECT_EQ(db->GetDatabaseName().find(L"secret"), std::wstring::npos);
        }
    }
}

TEST(ProviderFactory, StreamIdLists) {
    // Lines containing "vssguid:" are kept whole, wherever in the line it stands. The plain number
    // goes to its own field, and neither the blank line nor the last one changes the result.
    const StreamIdList list = ParseStreamIdList(L"vssguid:{1234}\n7\n\nx vssguid:abc\nnot a number\n");
    EXPECT_EQ(list.ids, (std::vector<std::wstring>{L"vssguid:{1234}", L"x vssguid:abc"}));
    EXPECT_EQ(list.number, 7);
}

// A source that implements only its address and timeline answers the fixed defaults.
class MinimalSource : public VideoProvider {
public:
    // Apart from this and SetURL, whatever the tests call on this class is the behaviour of
    // VideoProvider itself.
    CTimelineProvider* CreateTimelineProvider() override { return nullptr; }
    bool SetURL(const std::wstring&) override { return true; }
};

TEST(VideoProviderBase, AnswersFixedDefaults) {
    MinimalSource source;
    EXPECT_FALSE(source.Login());
    EXPECT_FALSE(source.StartBrowse(CTimestamp(0)));
    EXPECT_FALSE(source.GotoEnd());
    EXPECT_FALSE(source.GotoBegin());
    EXPECT_FALSE(source.NextSequence());
    EXPECT_FALSE(source.HasTimeline());
    EXPECT_TRUE(source.CanPlay());
    EXPECT_EQ(source.GetTransport(), L"TCP");
    const VideoStreamInfo info = source.GetStreamInfo(CTimestamp(0), CTimestamp(1));
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_GT(source.GetEndTime().GetMs(), 1600000000000);

    source.SetDecodeSize(640, 480);
    // The negative width must be ignored, leaving 640 in place.
    source.SetDecodeSize(-1, 480);
    int w = 0, h = 0;
    source.GetDecodeSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    source.SetPlayMode(2);
    EXPECT_EQ(source.GetFrameCache().GetPrefetchDirection(), 2);
    // Mode 2 carries over as the prefetch direction, whereas mode 3 resets it to 0.
    source.SetPlayMode(3);
    EXPECT_EQ(source.GetFrameCache().GetPrefetchDirection(), 0);
}

TEST(VideoProviderBase, QueuedFramesComeOutInTheOrderQueued) {
    MinimalSource source;
    EncodedVideoFrame frame;
    ASSERT_TRUE(frame.Reserve(16));
    source.QueueEncodedFrame(&frame); // no semaphore: dropped
    EXPECT_EQ(source.GetQueueLength(), 0);
    auto semaphore = SharedHandle::HandleWrapper::MakeSemaphore(0, 1000);
    source.SetFrameSemaphore(semaphore);
    // One frame object is refilled for all three entries, with starts at 100, 200 and 300. The
    // queue must therefore hold its own copy of the times, or each pop would report 300.
    for (int i = 1; i <= 3; ++i) {
        frame.SetExternal(frame.GetBuffer(), 16, FRAMETYPE_JPEG, CTimestamp(i * 100),
                          CTimestamp(i * 100 + 40));
        source.QueueEncodedFrame(&frame);
    }
    for (int i = 1; i <= 3; ++i) {
        // A timeout of 0 does not block, so this succeeds only if queueing has already raised the
        // semaphore once per frame.
        EXPECT_TRUE(semaphore->Wait(0));
        EncodedVideoFrame out;
        source.PopEncodedFrame(out);
        EXPECT_EQ(out.GetStart().GetMs(), i * 100);
    }
    EXPECT_EQ(source.GetLastPoppedTime().GetMs(), 300);
    EncodedVideoFrame untouched;
    // Popping from the drained queue must return without waiting and leave the frame empty.
    source.PopEncodedFrame(untouched);
    EXPECT_EQ(untouched.GetLength(), 0u);
}

} // namespace
