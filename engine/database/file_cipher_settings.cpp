/*
 * Keeps one process-wide set of cipher settings behind a mutex; Get hands out a copy, so a later
 * Set or Reset does not alter settings already taken.
 */
#include "engine/database/file_cipher_settings.h"

#include <mutex>

namespace {

std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

FileCipherSettings& Current() {
    static FileCipherSettings settings;
    return settings;
}

} // namespace

FileCipherSettings FileCipherSettings::Get() {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    return Current();
}

bool FileCipherSettings::Set(const FileCipherSettings& settings) {
    // Refused settings leave the current ones in force.
    if (settings.iv.size() != 16)
        return false;
    std::lock_guard<std::mutex> lock(SettingsMutex());
    Current() = settings;
    return true;
}

void FileCipherSettings::Reset() {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    Current() = FileCipherSettings();
}
