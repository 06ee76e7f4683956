#pragma once
// Small helpers shared by the test programs: scratch folders and running the
// independent command-line tools (ffmpeg, ffprobe, openssl, date) that the
// tests compare against.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs `command` through /bin/sh; returns its exit status (or -1), stdout in *out.
int Run(const std::string& command, std::string* out = nullptr);

// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const void* data, size_t size);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);

// Absolute path of the make-export tool of this build.
std::string MakeExportTool();

} // namespace testsupport
