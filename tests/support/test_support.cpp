/*
 * Gives the test programs scratch folders, shell commands and whole-file reads and writes. Run
 * hands its text to a shell, so paths and other values go through ShellQuote first. Only a scratch
 * folder that cannot be made is thrown as an error; Run and WriteFile report failure in their
 * result.
 */
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vistrana-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int Run(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[65536];
    size_t n;
    // Reads to the end even without `out`, so the command cannot stall on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        if (out)
            out->append(buf, n);
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and reopens them: a'b becomes 'a'\''b'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A file that cannot be opened reads as empty, like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    return WriteFile(path, data.data(), data.size());
}

std::string MakeExportTool() {
    if (const char* env = std::getenv("MAKE_EXPORT"))
        return env;
    return MAKE_EXPORT_PATH;
}

} // namespace testsupport
