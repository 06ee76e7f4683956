// The provider's two read buffers: a reader alternates between them, and may trade the one it
// read into before for a frame of its own.
#include <gtest/gtest.h>

#include <memory>

#include "engine/provider/video_provider.h"

namespace {

class ReaderSource : public VideoProvider {
public:
    CTimelineProvider* CreateTimelineProvider() override { return nullptr; }
    bool SetURL(const std::wstring&) override { return true; }
};

TEST(ReadBuffers, AlternateAndTradeTheBufferReadBefore) {
    ReaderSource source;
    EncodedVideoFrame* first = source.AcquireReadBuffer();
    EncodedVideoFrame* second = source.AcquireReadBuffer();
    ASSERT_NE(first, second);
    EXPECT_EQ(source.AcquireReadBuffer(), first);
    EXPECT_TRUE(first->IsReusable());
    EXPECT_EQ(source.AcquireReadBuffer(), second); // `first` is now the one read before

    // The reader keeps `first` (the frame it read before) and gives a frame of its own instead.
    EncodedVideoFrame* mine = new EncodedVideoFrame();
    EncodedVideoFrame* traded = mine;
    ASSERT_TRUE(source.SwapReadBuffer(&traded));
    std::unique_ptr<EncodedVideoFrame> kept(traded);
    EXPECT_EQ(traded, first);
    EXPECT_FALSE(kept->IsReusable());
    // The next read goes into the reader's frame, marked reusable.
    EXPECT_EQ(source.AcquireReadBuffer(), mine);
    EXPECT_TRUE(mine->IsReusable());

    // The buffer read before is now `second`; a frame not marked reusable in its place refuses
    // the next trade and leaves the argument as it was.
    EncodedVideoFrame* other = new EncodedVideoFrame();
    other->SetReusable(false);
    EncodedVideoFrame* argument = other;
    ASSERT_TRUE(source.SwapReadBuffer(&argument));
    std::unique_ptr<EncodedVideoFrame> keptSecond(argument);
    EXPECT_EQ(argument, second);
    std::unique_ptr<EncodedVideoFrame> spare(new EncodedVideoFrame());
    EncodedVideoFrame* refused = spare.get();
    EXPECT_FALSE(source.SwapReadBuffer(&refused)); // `other` sits there, not reusable
    EXPECT_EQ(refused, spare.get());

    // Buffers the provider holds are never taken as the caller's, nor is a null frame.
    EncodedVideoFrame* current = source.AcquireReadBuffer(); // `other`, reusable again
    EXPECT_EQ(current, other);
    EncodedVideoFrame* held = mine; // now the buffer read before, reusable
    EXPECT_FALSE(source.SwapReadBuffer(&held));
    held = current;
    EXPECT_FALSE(source.SwapReadBuffer(&held));
    EncodedVideoFrame* none = nullptr;
    EXPECT_FALSE(source.SwapReadBuffer(&none));
    EXPECT_FALSE(source.SwapReadBuffer(nullptr));
}

} // namespace
