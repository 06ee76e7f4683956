// One camera database as a tile opens and walks it: the input split into the camera's .idx, .bin
// and .str (plain, or protected by the fuzz password), the password checked as the viewer checks
// it, the provider made from the camera's address and logged in, its timeline's recorded
// sequences read, the first picture shown, then a short walk: steps forward and back, the end, the
// beginning, a time in the middle, the next and previous sequence.
#include <memory>
#include <string>
#include <vector>

#include "engine/database/timeline_provider.h"
#include "engine/provider/database_address.h"
#include "engine/provider/video_provider_factory.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tests/fuzz/fuzz_target.h"
#include "tools/make-export/fuzz_inputs.h"

namespace {

// Long enough for any real step; a walk that takes longer is a hang for libFuzzer to report.
constexpr int64_t kStepWaitMs = 60000;

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!bytes.empty())
        fuzz::WriteBytes(path, bytes.data(), bytes.size());
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const make_export::CameraFiles files = make_export::UnpackCamera(data, size);
    const std::string base = fuzz::WorkFolder() + "camera1";
    Put(base + ".idx", files.idx);
    Put(base + ".bin", files.bin);
    Put(base + ".str", files.str);

    const std::wstring password = files.isProtected ? Wide(make_export::kFuzzPassword) : L"";
    if (files.isProtected &&
        !CVistranaVideoDBProvider::CheckPassword(password, make_export::kFuzzKeyLength, Wide(base + ".idx")))
        return 0;
    std::unique_ptr<VideoProvider> provider(
        CreateVideoProvider(MakeDatabaseAddress(password, make_export::kFuzzKeyLength, Wide(base))));
    if (!provider)
        return 0;
    provider->SetOutputFormat(FRAME_FORMAT_BGR32);
    if (!provider->Login())
        return 0;
    auto* db = dynamic_cast<CVistranaVideoDBProvider*>(provider.get());
    if (db == nullptr)
        return 0;
    const CTimestamp first = db->GetFirstTime();
    const CTimestamp last = db->GetLastTime();
    (void)db->GetCameraName();
    if (db->HasTimeline()) {
        std::unique_ptr<CTimelineProvider> timeline(db->CreateTimelineProvider());
        std::vector<CTimeSegment*> segments;
        if (timeline)
            timeline->GetSegments(first, last, &segments);
    }
    auto show = [&] {
        db->WaitForIdle(kStepWaitMs);
        DecodedFrameRef picture = provider->GetCurrentFrame();
        (void)picture;
    };
    if (!db->StartBrowse(first))
        return 0;
    show();
    db->Next();
    show();
    db->Next();
    show();
    db->Prev();
    show();
    db->GotoEnd();
    show();
    db->GotoBegin();
    show();
    db->ShowTime(CTimestamp(first.GetMs() / 2 + last.GetMs() / 2));
    show();
    db->PrevSequence();
    show();
    db->NextSequence();
    show();
    db->StopBrowse();
    return 0;
}
