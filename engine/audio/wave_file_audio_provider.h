#pragma once
// The audio provider of a camera's recorded .wav file.
//
// Address: "wave://" user "@" start time "," file path, or "VsNetworkWave://" user "@" start
// time "," host ":" port "/" path (the path is opened as a local file). The start time is the
// UTC time of the file's first sample in a form CTimestamp::FromIsoString accepts; when it does
// not parse, the construction time stays the file start.
//
// The reader thread cuts the samples into chunks of 100 ms (chunk k covers the data from
// data start + k x chunk bytes, up to the data's end; chunks before and after the recording are
// silence) stamped with their times, and either
// - play mode: queues them for the player, starts the player at the third chunk and keeps about
//   30 chunks (3 s) queued, producing silence past the end until stopped; or
// - export mode (after InitExport): appends them to a new .wav file (WavFile2: never replacing an
//   existing file) from the chunk that holds the export start up to and including the first chunk
//   that starts after the export end, then switches export mode off, sets export finished and
//   calls the status callback. GetExportSucceeded() tells whether the file was written whole;
//   when it was not, no file is left and GetExportError() says why.
//
// The status callback runs on the reader thread after the reader has finished its work: StopSource
// and the destructor never wait for a callback, so a callback that blocks on the thread that stops
// or deletes the provider cannot deadlock with it. The callback must not use the provider after
// that thread deleted it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/audio/audio_provider.h"
#include "engine/audio/wav_file2.h"
#include "engine/audio/wave_header.h"

// A function of one untyped pointer that every export part calls once with its job when it ends.
using ExportStatusCallback = void (*)(void*);

class CWaveFileAudioProvider : public CAudioProvider {
public:
    static constexpr int kChunkMs = 100;
    static constexpr int kMaxQueuedChunks = 30;
    static constexpr int kStartAtChunk = 3;

    CWaveFileAudioProvider();
    // With `silent` non-zero the reader copies no samples: every chunk is silence.
    explicit CWaveFileAudioProvider(int32_t silent);
    ~CWaveFileAudioProvider() override; // stops the reader, closes the file

    bool SetURL(const std::wstring& address) override;
    int32_t GetBitsPerSample() override { return Header().bitsPerSample; }
    int32_t GetSampleRate() override { return static_cast<int32_t>(Header().samplesPerSecond); }
    int32_t GetChunkBytes() override { return static_cast<int32_t>(chunkBytes_); }
    int32_t GetChannels() override { return Header().channels; }
    void StopSource() override;
    bool StartSource(CTimestamp from) override;
    bool StartLiveSource() override { return false; }
    bool StartBrowseSource() override { return true; }
    void SetCredentials(Credentials) override {}
    bool OpenSource() override;
    void CloseSource() override {}
    void _Pause() override { StopSource(); }
    void _MuteFeed() override {}

    void SetStatusCallback(ExportStatusCallback callback, void* userData) {
        statusCallback_ = callback;
        userData_ = userData;
    }
    bool GetExportSucceeded();
    std::wstring GetExportError();

    // The opened file: its header, the 100 ms chunk size, the chunk count and the duration.
    bool IsOpen() const { return file_.IsReading(); }
    const WaveHeader& Header() const { return file_.Header(); }
    uint32_t GetChunkCount() const;
    double GetDuration() const;
    // Reads up to n sample bytes from `offset` within the data; returns the count.
    size_t ReadData(uint64_t offset, void* dst, size_t n) const { return file_.ReadData(offset, dst, n); }

    std::wstring GetFilePath() const { return filePath_; }
    std::wstring GetUser() const { return user_; }
    std::wstring GetHost() const { return host_; }
    int32_t GetPort() const { return port_; }
    CTimestamp GetFileStart() const { return fileStart_; }
    // Why OpenSource last failed, empty when it did not.
    std::string GetOpenError() const { return openError_; }

private:
    void CloseFile() { file_.CloseRead(); }
    void RunReader();
    // Returns true when an export range was finished (the status callback is then due).
    bool ReaderLoop();
    // Fills `dst` (chunk bytes) with chunk `index`; returns the bytes that belong to the chunk
    // (those copied from the recording, or the whole chunk when it is silence).
    uint32_t FillChunk(int64_t index, uint8_t* dst) const;
    void FinishExport(bool ok, const std::wstring& error);

    std::wstring filePath_;
    std::wstring user_;
    std::wstring host_;
    int32_t port_ = 0;
    CTimestamp fileStart_;
    WavFile2 file_; // the recording, open for reading
    uint32_t chunkBytes_ = 0;
    std::string openError_;
    const int32_t silent_;

    int64_t chunkIndex_ = 0;
    CTimestamp chunkTime_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex readerLock_; // guards the two flags below and the export result
    std::condition_variable readerDone_;
    bool readerBusy_ = false;      // the reader still uses the provider
    bool callbackPending_ = false; // the reader is (about to be) in the status callback
    bool exportOk_ = false;
    std::wstring exportError_;

    WavFile2 writer_;
    ExportStatusCallback statusCallback_ = nullptr;
    void* userData_ = nullptr;
};
