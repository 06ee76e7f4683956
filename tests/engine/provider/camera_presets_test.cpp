// Camera preset mappings read from the machine's presets file: the first camera of exactly the
// given name, its children's texts mapped to their element names; a damaged or hostile file is
// logged and yields no mapping, and never takes the program down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/provider/camera_presets.h"
#include "engine/provider/video_provider_factory.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "engine/util/logger.h"
#include "tests/support/test_support.h"

namespace {

class RecordingLogger : public Logger::Logger {
public:
    explicit RecordingLogger(std::wstring* sink) : sink_(sink) {}
    void Log(uint32_t, const std::wstring& text) override { sink_->append(text); }
    void Log(uint32_t, const std::string& text) override { sink_->append(text.begin(), text.end()); }

private:
    std::wstring* sink_;
};

// A machine-wide configuration folder of the test's own, holding the presets file.
class PresetsFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_DIRS"))
            saved_ = old;
        // A relative entry is no configuration folder; the first absolute one is.
        setenv("XDG_CONFIG_DIRS", ("relative/dir:" + dir_.path() + ":/etc/xdg").c_str(), 1);
        std::filesystem::create_directories(dir_.path() + "/Tavix/VistranaClient");
        Logger::SetLogger(new RecordingLogger(&log_));
    }
    void TearDown() override {
        Logger::SetLogger(nullptr);
        if (saved_)
            setenv("XDG_CONFIG_DIRS", saved_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_DIRS");
    }
    std::string Path() const { return dir_.path() + "/Tavix/VistranaClient/presets.xml"; }
    void Write(const std::string& text) const {
        ASSERT_TRUE(testsupport::WriteFile(Path(), text.data(), text.size()));
    }

    testsupport::TempDir dir_;
    std::optional<std::string> saved_;
    std::wstring log_;
};

TEST_F(PresetsFile, TheFirstCameraOfExactlyTheNameMapsItsChildrensTexts) {
    EXPECT_EQ(CameraPresetsFilePath(), Path());
    std::unique_ptr<CVistranaVideoDBProvider> provider(CreateDBProvider(L""));
    EXPECT_FALSE(provider->InitDynamicMapping(L"Lobby")); // no file yet
    EXPECT_EQ(log_.find(L"CoInit"), std::wstring::npos);

    Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<mappedpresets>\n"
          "  <camera name=\"lobby\"><Wrong>1</Wrong></camera>\n"
          "  <camera name=\"Lobby\">\n"
          "    <Entrance>1</Entrance>\n"
          "    <Empty></Empty>\n"
          "    <Desk>Desk view</Desk>\n"
          "    <Caf\xC3\xA9>2</Caf\xC3\xA9>\n"
          "    <Again>1</Again>\n"
          "  </camera>\n"
          "  <camera name=\"Lobby\"><Later>3</Later></camera>\n"
          "  <camera><Nameless>4</Nameless></camera>\n"
          "</mappedpresets>\n");
    EXPECT_FALSE(provider->InitDynamicMapping(L""));
    ASSERT_TRUE(provider->InitDynamicMapping(L"Lobby"));
    EXPECT_NE(log_.find(L"Calling CoInit for no apparent reason\n"), std::wstring::npos);
    EXPECT_EQ(log_.find(L"refused"), std::wstring::npos);
    EXPECT_EQ(provider->GetMappedPreset(L"1"), L"Again"); // an equal key is overwritten
    EXPECT_EQ(provider->GetMappedPreset(L"Desk view"), L"Desk");
    EXPECT_EQ(provider->GetMappedPreset(L"2"), L"Caf\u00e9");
    EXPECT_EQ(provider->GetMappedPreset(L"3"), L""); // the first matching camera only
    EXPECT_EQ(provider->GetMappedPreset(L"4"), L"");
    EXPECT_EQ(provider->GetMappedPreset(L""), L""); // the empty child is skipped

    // A camera the file does not know: true, and the earlier entries stay.
    EXPECT_TRUE(provider->InitDynamicMapping(L"Car park"));
    EXPECT_EQ(provider->GetMappedPreset(L"Desk view"), L"Desk");
}

TEST_F(PresetsFile, DamagedOrHostileFilesAreLoggedAndMapNothing) {
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                               "<mappedpresets><camera name=\"Lobby\"><P>&d;</P></camera></mappedpresets>";
    const std::string good =
        "<mappedpresets><camera name=\"Lobby\"><Entrance>1</Entrance></camera></mappedpresets>";
    const std::string inputs[] = {
        "<?xml version=\"1.#\"?><e/>", // the library throws from its declaration check
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><mappedpresets/>",
        laughs,
        "<!DOCTYPE m SYSTEM \"file:///etc/passwd\"><mappedpresets/>",
        "<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
        "<mappedpresets><camera name=\"Lobby\"><P>&x;</P></camera></mappedpresets>",
        "<!DOCTYPE mappedpresets><mappedpresets><camera name=\"Lobby\"><P>1</P></camera></mappedpresets>",
        good.substr(0, good.size() / 2), // cut short
        good + "<second/>",
        std::string("\xFF\xFE<\0m\0", 6),
        std::string(2000, '\0'),
        "",
        good + std::string(kMaxPresetsFileSize, ' '), // larger than a presets file may be
    };
    const std::string path = Path();
    const std::wstring widePath(path.begin(), path.end());
    int row = 0;
    for (const std::string& input : inputs) {
        std::unique_ptr<CVistranaVideoDBProvider> provider(CreateDBProvider(L""));
        Write(good);
        ASSERT_TRUE(provider->InitDynamicMapping(L"Lobby"));
        ASSERT_EQ(provider->GetMappedPreset(L"1"), L"Entrance");
        log_.clear();
        Write(input);
        EXPECT_TRUE(provider->InitDynamicMapping(L"Lobby")) << row;
        EXPECT_NE(log_.find(L"Camera presets file refused"), std::wstring::npos) << row;
        EXPECT_NE(log_.find(widePath), std::wstring::npos) << row;
        EXPECT_EQ(provider->GetMappedPreset(L"1"), L"") << row; // nothing of the file is trusted
        EXPECT_EQ(provider->GetMappedPreset(L"aaaaaaaaaa"), L"") << row;
        ++row;
    }
}

TEST(PresetsFilePath, DefaultsToTheSystemConfigurationFolder) {
    const char* old = std::getenv("XDG_CONFIG_DIRS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(CameraPresetsFilePath(), "/etc/xdg/Tavix/VistranaClient/presets.xml");
    setenv("XDG_CONFIG_DIRS", ("/" + std::string(250, 'x')).c_str(), 1);
    EXPECT_EQ(CameraPresetsFilePath(), ""); // beyond 260 characters
    if (saved)
        setenv("XDG_CONFIG_DIRS", saved->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_DIRS");
}

} // namespace
