#pragma once
// What every fuzz target shares: the libFuzzer entry point it defines, and a private folder for
// the files it writes (made once per process, removed at exit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A fresh folder under TMPDIR (or /tmp) for this process, ending in "/".
inline const std::string& WorkFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vistrana-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        static struct Remover {
            std::string path;
            ~Remover() {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        } remover{pattern};
        return pattern + "/";
    }();
    return folder;
}

// Writes bytes to path (replacing it); aborts when the file cannot be written, which is the
// machine's fault and not the input's.
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);

} // namespace fuzz
