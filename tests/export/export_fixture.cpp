/*
 * Lists a folder's entry names, sorted because directory order is unspecified.
 */
#include "tests/export/export_fixture.h"

#include <algorithm>
#include <filesystem>

namespace exporttest {

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    // With ec, a folder that fails to open gives an empty list, not an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace exporttest
