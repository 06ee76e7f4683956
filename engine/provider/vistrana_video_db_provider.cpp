#include "engine/provider/vistrana_video_db_provider.h"

#include <boost/regex.hpp>
#include <algorithm>
#include <cwctype>

#include "engine/database/encrypted_file_reader.h"
#include "engine/database/plain_file_reader.h"
#include "engine/database/vistrana_timeline_db.h"
#include "engine/provider/database_address.h"
#include "engine/util/logger.h"
#include "engine/util/text_utils.h"

namespace {

// The key-length setting tried when the address's one does not open the index.
constexpr int kSecondKeyLength = 64;

std::unique_ptr<RandomAccessFile> OpenFile(const std::wstring& path, const std::wstring& password,
                                           int keyLength, bool encrypted) {
    const std::string utf8 = Utf8FromWide(path);
    if (encrypted) {
        auto reader = std::make_unique<EncryptedFileReader>();
        if (!reader->Open(utf8, keyLength, password))
            return nullptr;
        return reader;
    }
    auto reader = std::make_unique<PlainFileReader>();
    if (!reader->Open(utf8))
        return nullptr;
    return reader;
}

} // namespace

CVistranaVideoDBProvider::CVistranaVideoDBProvider() = default;

CVistranaVideoDBProvider::~CVistranaVideoDBProvider() {
    StopBrowse();
    DetachPrivacyMasks();
    CloseFiles();
}

bool CVistranaVideoDBProvider::SetURL(const std::wstring& address) {
    sourceAddress_ = address;
    static const boost::wregex pattern(L"(VsDBFile|VsDBNetwork|vsdbfile|vsdbnetwork)://([^@]*)@(.*)");
    boost::wsmatch match;
    if (!boost::regex_match(address, match, pattern))
        return false;
    const std::wstring credentials = match[2].str();
    const size_t colon = credentials.find(L':');
    if (colon == std::wstring::npos) {
        password_ = DecodeAddressPassword(credentials);
    } else {
        password_ = DecodeAddressPassword(credentials.substr(0, colon));
        int value = 0;
        bool any = false;
        for (size_t i = colon + 1; i < credentials.size() && std::iswdigit(credentials[i]) && value < 100000;
             ++i) {
            value = value * 10 + (credentials[i] - L'0');
            any = true;
        }
        keyLength_ = any ? value : 0;
    }
    basePath_ = match[3].str();
    return true;
}

bool CVistranaVideoDBProvider::OpenIndexFile(int keyLength) {
    databaseName_ = host_;
    const bool encrypted = !password_.empty();
    std::unique_ptr<RandomAccessFile> file = OpenFile(basePath_ + L".idx", password_, keyLength, encrypted);
    if (!file)
        return false;
    if (index_.Load(*file) != CameraIndex::LoadResult::Ok)
        return false;
    if (index_.GetVersion() == 3)
        databaseName_ = index_.GetDatabaseName();
    return true;
}

bool CVistranaVideoDBProvider::Login() {
    if (thread_.joinable())
        return false; // the files are in use by the navigation thread
    CloseFiles();
    int n = keyLength_;
    for (;;) {
        if (OpenIndexFile(n))
            break;
        // Not an index under this key (wrong password, other key length, or a
        // damaged file): one retry with the second key-length setting when
        // protected, as a database may have been written with it.
        CloseFiles();
        if (password_.empty() || n == kSecondKeyLength)
            return false;
        n = kSecondKeyLength;
    }
    if (index_.IsPayloadEncrypted()) {
        payload_ = OpenFile(basePath_ + L".bin", password_, n, true);
        if (!payload_) {
            CloseFiles();
            return false;
        }
    } else {
        payload_ = OpenFile(basePath_ + L".bin", L"", 0, false); // may be missing: empty payloads
    }
    cursor_.Attach(&index_, payload_.get());
    endTime_.store(index_.GetEnd(index_.GetLastEntry()));
    cameraName_ = index_.GetCameraName();
    lastPayloadEntry_ = static_cast<uint32_t>(index_.GetLastEntry());
    while (lastPayloadEntry_ > 0 && index_.GetEntry(lastPayloadEntry_).payloadSize == 0)
        --lastPayloadEntry_;
    firstShowableEntry_.store(0);
    lastShowableEntry_.store(lastPayloadEntry_);
    readEntry_.store(-1);
    LoadPrivacyMasks();
    UpdateRotation();
    NotifyOpened();
    return true;
}

void CVistranaVideoDBProvider::LoadPrivacyMasks() {
    DetachPrivacyMasks();
    polygonMask_ = std::make_unique<CVSPrivacyMask>();
    gridMask_ = std::make_unique<CGridPrivacyMask>();
    if (index_.GetVersion() < 2)
        return;
    switch (index_.GetMaskKind()) {
    case 1:
        polygonMask_->SetMask(index_.GetFirstMaskText());
        AddPrivacyMask(polygonMask_.get());
        if (index_.GetSecondMaskFlag() == 2) {
            gridMask_->SetMask(index_.GetSecondMaskText());
            AddPrivacyMask(gridMask_.get());
        }
        break;
    case 2:
        gridMask_->SetMask(index_.GetFirstMaskText());
        AddPrivacyMask(gridMask_.get());
        break;
    default:
        break;
    }
}

void CVistranaVideoDBProvider::CloseFiles() {
    cursor_.Detach();
    payload_.reset();
    index_ = CameraIndex();
    cache_.Reset();
}

bool CVistranaVideoDBProvider::CheckPassword(const std::wstring& password, int keyLength,
                                             const std::wstring& indexPath) {
    EncryptedFileReader reader;
    if (!reader.Open(Utf8FromWide(indexPath), keyLength, password))
        return false;
    uint8_t magic[CameraIndex::kMagicSize + 1] = {};
    if (reader.ReadAt(0, magic, sizeof magic) != sizeof magic)
        return false;
    return CameraIndex::VersionOfMagic(magic, sizeof magic) != 0;
}

bool CVistranaVideoDBProvider::CheckPassword(const std::wstring& password, const std::wstring& indexPath) {
    return CheckPassword(password, 56, indexPath);
}

CTimelineProvider* CVistranaVideoDBProvider::CreateTimelineProvider() {
    auto* timeline = new CVistranaTimelineDB;
    timeline->Open(basePath_);
    // The sequence searches ask for the segments up to the last record start.
    lastSegmentStart_.store(timeline->lastRecordStart.GetMs());
    return timeline;
}

std::wstring CVistranaVideoDBProvider::GetCameraName() {
    return index_.IsLoaded() ? index_.GetCameraName() : std::wstring();
}

std::wstring CVistranaVideoDBProvider::GetDatabaseName() { return databaseName_; }

CTimestamp CVistranaVideoDBProvider::EntryStart(uint32_t k) const { return CTimestamp(index_.GetStart(k)); }

CTimestamp CVistranaVideoDBProvider::GetFirstTime() {
    return index_.IsLoaded() ? EntryStart(0) : CTimestamp();
}

CTimestamp CVistranaVideoDBProvider::GetLastTime() {
    return index_.IsLoaded() ? EntryStart(static_cast<uint32_t>(index_.GetLastEntry()) - 1) : CTimestamp();
}

bool CVistranaVideoDBProvider::IsAtEnd() {
    // An export's reader moves the cursor onto the last entry before it reads and queues that
    // entry's frame: a worker whose wait for the frame ran out meanwhile (a reader slowed by a
    // loaded machine) would end the export without it. Its end is the last entry's frame taken.
    if (!GetDecodeOnRead() && index_.IsLoaded())
        return QueueTakenThrough(index_.GetLastEntry());
    return cursor_.AtEnd() && cache_.CountAfterCursor() == 0;
}

bool CVistranaVideoDBProvider::HasTimeline() { return true; }

bool CVistranaVideoDBProvider::PlayReadLags(uint32_t k) {
    const int mode = GetPlayMode();
    const int command = lastCommand_.load();
    if ((mode != PLAYMODE_FORWARD && mode != PLAYMODE_REVERSE) ||
        (command != NAV_NEXT && command != NAV_PREV))
        return false;
    // The time the clock asked for last, against when entry k's pictures are due: forward its
    // first picture at the entry's start, the rest one by one after it; reverse its newest at
    // the entry's end, once the whole group is decoded. Forward lags with less than half a
    // group's time to its first picture, reverse with less than one and a half groups' time
    // to its newest (on time it reads two groups ahead).
    const int64_t clock = cache_.GetLastRequestedTime().GetMs();
    const int64_t start = index_.GetStart(k), end = std::max(index_.GetEnd(k), start + 1);
    const int64_t group = end - start;
    if (mode == PLAYMODE_FORWARD)
        return start - clock < group / 2;
    return clock - end < group + group / 2;
}

bool CVistranaVideoDBProvider::ReadEntryPayload(int32_t index, std::vector<uint8_t>* out) {
    return index >= 0 && index_.IsLoaded() && cursor_.CopyPayload(static_cast<uint32_t>(index), out);
}

bool CVistranaVideoDBProvider::ReadEntryFrame(int32_t index, EncodedVideoFrame* out) {
    if (index < 0 || out == nullptr || !index_.IsLoaded())
        return false;
    const uint32_t k = static_cast<uint32_t>(index);
    const uint32_t length = cursor_.ReadPayloadOf(k, out, GetStreamedPayloadAbove(), &streamedBefore_);
    if (length == 0)
        return false;
    SetReadPayload(out, length, &streamedBefore_, static_cast<int>(index_.GetEntry(k).frameType),
                   CTimestamp(index_.GetStart(k)), CTimestamp(index_.GetEnd(k)));
    out->SetIndex(index);
    return true;
}

void CVistranaVideoDBProvider::SetReadPayload(EncodedVideoFrame* frame, uint32_t length, PayloadSource* rest,
                                              int type, CTimestamp start, CTimestamp end) {
    const uint32_t held = std::min(length, frame->GetUsedSize());
    frame->SetExternal(frame->GetBuffer(), static_cast<int>(held), type, start, end);
    if (held < length)
        frame->StreamFrom(rest, length);
}

bool CVistranaVideoDBProvider::ReadCurrentEntry() {
    if (!index_.IsLoaded())
        return false;
    EncodedVideoFrame* frame = AcquireReadBuffer();
    const uint32_t k = cursor_.GetIndex();
    const uint32_t n = static_cast<uint32_t>(index_.GetLastEntry());
    OnReadEntry(k);
    AbandonFrame(-1); // a stop asked for an earlier read does not reach this one
    abandonedEntry_.store(-1);
    readEntry_.store(k);
    frame->SetIndex(static_cast<int32_t>(k));
    CTimestamp start, end;
    int motion = 0, prebuffer = 0, type = 0;
    // A long H.264 or H.265 group is read in part and on as it is decoded, here or by the export
    // it is queued for (the queued frame reads on from a source of its own), so that it is not
    // held whole.
    const int entryType = cursor_.GetEntry().frameType;
    const bool decodeOnRead = GetDecodeOnRead();
    const bool streamable = entryType == FRAMETYPE_H264 || entryType == FRAMETYPE_H265;
    const uint32_t length = cursor_.ReadEntry(frame, &start, &end, &motion, &prebuffer, &type,
                                              streamable ? GetStreamedPayloadAbove() : 0, &streamedPayload_);

    CTimestamp displayStart = start;
    CTimestamp displayEnd;
    CTimestamp nextStart;
    if (k >= n) {
        // The last entry shows until the open end, or just past its own start
        // for a recording made after the open end.
        displayEnd = std::max(CTimestamp::OpenEnd(), start + 1);
    } else {
        displayEnd = EntryStart(k + 1);
        nextStart = displayEnd;
    }
    if (lastCommand_.load() == NAV_GOTO && k == 0 && start > CTimestamp(gotoTarget_.load()))
        displayStart = CTimestamp(); // a seek before the first recording shows the first picture
    if (displayEnd.AbsDiff(end) < 100 && nextStart != CTimestamp()) {
        if (displayEnd != end)
            Logger::Log(1, std::string("DB timestamp bug detected\n"));
        end = displayEnd;
    }
    SetReadPayload(frame, length, &streamedPayload_, type, start, end);
    frame->SetMetadataInt(L"MotionLevel", motion);
    frame->SetMetadataInt(L"IsPrebuffer", prebuffer);
    frame->SetDisplayTimes(displayStart, displayEnd);

    if (!decodeOnRead) {
        QueueEncodedFrame(frame);
        return false;
    }
    if (length == 0)
        return false;
    const bool lagging = PlayReadLags(k);
    // Play's own read of the next group in its direction, not a go to or a step.
    const int mode = GetPlayMode();
    const int command = lastCommand_.load();
    const bool playRead = (mode == PLAYMODE_FORWARD && command == NAV_NEXT) ||
                          (mode == PLAYMODE_REVERSE && command == NAV_PREV);
    SetDecodeLagging(lagging, !playRead || (mode == PLAYMODE_FORWARD && lagging));
    const bool stored =
        ProcessEncodedFrame(frame, true, readAsSource_ >= 0 ? readAsSource_ : frameCounter_.load(), true);
    ReleaseLargeReadBuffer(frame);
    if (!stored)
        return false;
    frameCounter_.fetch_add(1);
    return true;
}
