// The priority a provider's navigation thread decodes at.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "platform/sync/thread_priority.h"
#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;

// Records the nice value of the thread that carries out its commands.
class PriorityProbe : public CVistranaVideoDBProvider {
public:
    ~PriorityProbe() override { StopBrowse(); }
    std::atomic<int> commandNice{INT32_MIN};

protected:
    void OnCommand(NavigationCommand) override {
        commandNice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    }
};

int NavigationNice(bool decodeOnRead) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.folder = dir.path();
    options.cameras.push_back(Camera(Codec::H264, 25, 2));
    const make_export::Manifest manifest = make_export::WriteExport(options);
    PriorityProbe provider;
    provider.SetDecodeOnRead(decodeOnRead);
    EXPECT_TRUE(provider.SetURL(MakeDatabaseAddress(L"", 64, Wide(manifest.cameras[0].basePath.string()))));
    EXPECT_TRUE(provider.Login());
    EXPECT_TRUE(provider.StartBrowse(CTimestamp(manifest.cameras[0].entries[0].startMs)));
    EXPECT_TRUE(provider.WaitForIdle(30000));
    return provider.commandNice.load();
}

// A tile's decode keeps time with its play clock: work at normal priority beside it (a build, a
// second player) must share the cores with it, not leave it a tenth of one, so its thread keeps
// the priority of the thread that started it. An export reads at the lowest priority.
TEST(NavigationThreadPriority, ATilesThreadKeepsItsStartersPriorityAnExportsTakesTheLowest) {
    const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    EXPECT_EQ(NavigationNice(true), mine);
    const int lowest = platform::NiceValueOf(platform::ThreadPriority::Lowest);
    if (mine >= lowest)
        GTEST_SKIP() << "this process already runs at nice " << mine
                     << ": no lower priority to give a thread";
    EXPECT_EQ(NavigationNice(false), lowest);
}

} // namespace
