/*
 * Serves a recorded .wav file as 100 ms chunks stamped with their times, either to the player or
 * into a new file. SetURL only stores the path and start time, OpenSource then reads the header
 * and fixes the chunk size, and StartSource turns a time into a chunk index and launches the
 * reader thread. ReaderLoop fills one chunk per round through FillChunk and hands it to the packet
 * ring or to writer_. StopSource and RunReader agree through readerBusy_ and callbackPending_,
 * under readerLock_, on when the reader has let go of the provider.
 */
#include "engine/audio/wave_file_audio_provider.h"

#include <boost/regex.hpp>
#include <chrono>
#include <cstring>
#include <cwctype>

#include "engine/util/logger.h"
#include "engine/util/text_utils.h"
#include "platform/sync/thread_priority.h"

namespace {

// The whole address: scheme, user, start time, file (or host:port/path).
const boost::wregex& AddressPattern() {
    // The user part ends at the first "@" after the scheme and the start time at the first comma
    // after that, so later commas stay in the path.
    static const boost::wregex pattern(L"(VsNetworkWave|wave)://([^@]*)@([^,]*),(.*)");
    return pattern;
}

// "host:port/path" with a decimal port of 1 to 5 digits up to 65535.
bool SplitNetworkTarget(const std::wstring& target, std::wstring* host, int32_t* port, std::wstring* path) {
    // "cam:8080/rec/a.wav" gives host "cam", port 8080 and path "rec/a.wav". The slash after the
    // port is dropped, so an absolute path needs a second one. The outputs are written only after
    // every check has passed.
    const size_t colon = target.find(L':');
    if (colon == std::wstring::npos)
        return false;
    const size_t slash = target.find(L'/', colon + 1);
    if (slash == std::wstring::npos)
        return false;
    const std::wstring digits = target.substr(colon + 1, slash - colon - 1);
    // Five digits keep the value at 99999 or less, so the sum below cannot overflow before the
    // range check.
    if (digits.empty() || digits.size() > 5)
        return false;
    int32_t value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + (c - L'0');
    }
    if (value > 65535)
        return false;
    *host = target.substr(0, colon);
    *port = value;
    *path = target.substr(slash + 1);
    return true;
}

std::wstring ErrorText(const char* what, int error) {
    return WideFromUtf8(std::string(what) + ": " + std::strerror(error));
}

} // namespace

CWaveFileAudioProvider::CWaveFileAudioProvider() : CWaveFileAudioProvider(0) {}

CWaveFileAudioProvider::CWaveFileAudioProvider(int32_t silent)
    : fileStart_(CTimestamp::Now()), silent_(silent) {}

CWaveFileAudioProvider::~CWaveFileAudioProvider() {
    // The reader must end before the file closes, because FillChunk reads from it. Destroying a
    // std::thread that is still joinable would also terminate the process.
    StopSource();
    CloseFile();
}

bool CWaveFileAudioProvider::SetURL(const std::wstring& address) {
    boost::wsmatch match;
    if (!boost::regex_match(address, match, AddressPattern()))
        return false;
    const std::wstring scheme = match[1].str();
    std::wstring host, path;
    int32_t port = 0;
    if (scheme == L"VsNetworkWave") {
        // Members are assigned only after the whole address has been taken apart, so a refused
        // address leaves the former one in place.
        if (!SplitNetworkTarget(match[4].str(), &host, &port, &path))
            return false;
    } else {
        path = match[4].str();
    }
    CTimestamp start = fileStart_;
    start.FromIsoString(match[3].str()); // unchanged when it does not parse
    fileStart_ = start;
    Logger::Log(1, fileStart_.ToLocalString());
    if (scheme == L"wave")
        user_ = match[2].str();
    host_ = host;
    port_ = port;
    filePath_ = path;
    return true;
}

bool CWaveFileAudioProvider::OpenSource() {
    // A running reader uses both file_ and chunkBytes_, so it is stopped before either changes.
    StopSource();
    CloseFile();
    openError_.clear();
    if (!file_.OpenRead(Utf8FromWide(filePath_), &openError_))
        return false;
    // Dividing the rate first keeps the chunk at whole frames: 16-bit stereo at 44100 Hz gives 4 x
    // 4410 = 17640 bytes.
    chunkBytes_ = Header().FrameBytes() * (Header().samplesPerSecond / 10);
    return true;
}

uint32_t CWaveFileAudioProvider::GetChunkCount() const {
    // Counts full chunks only. A shorter tail is not counted, although FillChunk still delivers
    // it.
    return chunkBytes_ ? static_cast<uint32_t>(Header().dataBytes / chunkBytes_) : 0;
}

double CWaveFileAudioProvider::GetDuration() const {
    const WaveHeader& h = Header();
    // Without an opened header both values are 0, which would make the divisions below invalid.
    if (!h.FrameBytes() || !h.samplesPerSecond)
        return 0.0;
    return static_cast<double>(h.dataBytes / h.FrameBytes()) / h.samplesPerSecond;
}

bool CWaveFileAudioProvider::StartSource(CTimestamp from) {
    StopSource();
    // A chunk size of 0 would make FillChunk divide by zero.
    if (!IsOpen() || chunkBytes_ == 0)
        return false;
    stop_ = false;
    // A start 250 ms into the recording gives index 2, and the chunk is stamped 200 ms after the
    // file start. A start 250 ms before it gives index -2, which FillChunk answers with silence.
    chunkIndex_ = (from - fileStart_) / kChunkMs; // truncated toward zero
    chunkTime_ = fileStart_ + chunkIndex_ * kChunkMs;
    {
        std::lock_guard lock(readerLock_);
        // Set before the thread exists. Otherwise a StopSource that follows at once could pass its
        // wait early, miss the coming callback and join a reader that is about to enter it.
        readerBusy_ = true;
        callbackPending_ = false;
    }
    reader_ = std::thread([this] { RunReader(); });
    return true;
}

void CWaveFileAudioProvider::StopSource() {
    if (!reader_.joinable())
        return;
    // ReaderLoop looks at this flag once per chunk and every 10 ms while the player's queue is
    // full, so the wait below ends soon after the current chunk.
    stop_ = true;
    bool inCallback;
    {
        std::unique_lock lock(readerLock_);
        readerDone_.wait(lock, [this] { return !readerBusy_; });
        // When the callback itself calls StopSource, this is true as well, so the reader is
        // detached and does not try to join itself.
        inCallback = callbackPending_;
        callbackPending_ = false;
    }
    // A reader in the status callback no longer touches the provider; it is let go rather than
    // waited for, so that a callback blocked on this thread cannot deadlock with it.
    if (inCallback)
        reader_.detach();
    else
        reader_.join();
}

bool CWaveFileAudioProvider::GetExportSucceeded() {
    std::lock_guard lock(readerLock_);
    return exportOk_;
}

std::wstring CWaveFileAudioProvider::GetExportError() {
    std::lock_guard lock(readerLock_);
    return exportError_;
}

void CWaveFileAudioProvider::RunReader() {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
    const bool finished = ReaderLoop();
    // Copied while readerBusy_ is still true and the provider therefore still exists. A run that
    // was stopped gets a null callback, which makes StopSource join it.
    const ExportStatusCallback callback = finished ? statusCallback_ : nullptr;
    void* const userData = userData_;
    {
        std::lock_guard lock(readerLock_);
        readerBusy_ = false;
        callbackPending_ = callback != nullptr;
        // Notified with the lock held, so the waiting StopSource cannot return and let readerDone_
        // be destroyed during the call.
        readerDone_.notify_all();
    }
    // From here on the provider may be gone: only the copies above are used.
    if (callback)
        callback(userData);
}

uint32_t CWaveFileAudioProvider::FillChunk(int64_t index, uint8_t* dst) const {
    const WaveHeader& h = Header();
    // 8-bit PCM is unsigned with its midpoint at 0x80, while wider samples are signed and rest at
    // 0.
    const uint8_t silence = h.bitsPerSample == 8 ? 0x80 : 0x00;
    std::memset(dst, silence, chunkBytes_);
    // Chunks before and after the recording are silence (the division keeps huge indexes safe).
    if (silent_ || index < 0 ||
        static_cast<uint64_t>(index) >= (h.dataBytes + chunkBytes_ - 1) / chunkBytes_) {
        return chunkBytes_;
    }
    // With 40000 data bytes and chunks of 17640, the rounded-up count above is 3. Chunk 2 starts
    // at 35280 and gets 4720 bytes, the rest stays silence, and 4720 is returned so that an export
    // does not write the padding.
    const uint64_t offset = static_cast<uint64_t>(index) * chunkBytes_;
    size_t got = ReadData(offset, dst, chunkBytes_);
    // A file that shrank can end inside a frame. The partial frame is cut off, and the memsets
    // below overwrite its bytes.
    got -= got % h.FrameBytes();
    if (got == 0) {
        std::memset(dst, silence, chunkBytes_);
        return chunkBytes_;
    }
    if (got < chunkBytes_)
        std::memset(dst + got, silence, chunkBytes_ - got);
    return static_cast<uint32_t>(got);
}

void CWaveFileAudioProvider::FinishExport(bool ok, const std::wstring& error) {
    {
        // The result is stored before exportFinished_ is set, so code that waits for that flag
        // finds the outcome already in place.
        std::lock_guard lock(readerLock_);
        exportOk_ = ok;
        exportError_ = error;
    }
    if (!ok)
        Logger::Log(3, L"Audio export failed: " + error);
    exportMode_ = false;
    exportFinished_ = true;
}

bool CWaveFileAudioProvider::ReaderLoop() {
    int queuedChunks = 0;
    bool feedStarted = false;
    AudioPacket exportPacket; // export mode writes to the file, not through the ring
    while (!stop_) {
        // Read once per round, so that the packet chosen here and the branch taken below agree
        // even if the mode changes meanwhile.
        const bool exporting = exportMode_;
        AudioPacket& packet = exporting ? exportPacket : NextWritePacket();
        packet.Resize(chunkBytes_);
        packet.start = chunkTime_;
        packet.end = chunkTime_ + kChunkMs;
        const uint32_t bytes = FillChunk(chunkIndex_, packet.Pcm());
        if (exporting) {
            // The target is created with the first chunk, so a file that cannot be created is
            // reported through the status callback and not by StartSource.
            if (!writer_.IsOpen()) {
                writer_.SetFormat(1, static_cast<int>(Header().samplesPerSecond), Header().bitsPerSample,
                                  Header().channels);
                if (const int error = writer_.Open(Utf8FromWide(audioFilePath_)); error != 0) {
                    FinishExport(false, ErrorText("The audio file cannot be created", error));
                    return true;
                }
            }
            if (!writer_.Write(packet.Pcm(), bytes)) {
                const int error = writer_.Error();
                writer_.Abandon();
                FinishExport(false, ErrorText("The audio file cannot be written", error));
                return true;
            }
            // Tested after the write, so the chunk that passes the end is still included: for an
            // end at 1000 ms the chunk stamped 1000 does not stop the loop, and the one stamped
            // 1100 is the last.
            if (chunkTime_ > exportEnd_) {
                const bool ok = writer_.Close();
                FinishExport(ok, ok ? std::wstring()
                                    : ErrorText("The audio file cannot be completed", writer_.Error()));
                return true;
            }
        } else {
            PublishWritePacket();
            if (!feedStarted && ++queuedChunks == kStartAtChunk) {
                StartFeed(); // without a device the reader goes on until stopped
                feedStarted = true;
            }
            // Holds the reader back while more than 30 chunks are queued. Without this it would
            // run through the file at disk speed.
            while (player_.GetQueuedCount() > kMaxQueuedChunks) {
                if (stop_)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Index and time advance together, which keeps chunkTime_ equal to fileStart_ +
        // chunkIndex_ x 100 ms.
        ++chunkIndex_;
        chunkTime_ += kChunkMs;
    }
    writer_.Abandon(); // stopped inside an export range: no partial file is left
    return false;
}
