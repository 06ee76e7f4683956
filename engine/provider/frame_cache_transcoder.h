#pragma once
class DecodedVideoFrame;

// Re-encodes a picture in place as it enters the frame cache (after the privacy
// masks have painted it). The provider implements it for JPEG output.
class CFrameCacheTranscoder {
public:
    virtual ~CFrameCacheTranscoder() = default;
    virtual bool Transcode(DecodedVideoFrame* picture) = 0;
};
