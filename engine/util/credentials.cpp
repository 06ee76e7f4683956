/*
 * Keeps named text and named integers in two separate ordered maps. Lookups search without
 * inserting, so a failed read leaves the maps as they were, and copying or clearing treats both
 * maps together.
 */
#include "engine/util/credentials.h"

Credentials::~Credentials() = default;

void Credentials::SetString(const std::wstring& key, const std::wstring& value) { strings_[key] = value; }

void Credentials::SetInt(const std::wstring& key, int value) { ints_[key] = value; }

bool Credentials::GetString(const std::wstring& key, std::wstring* out) const {
    auto it = strings_.find(key);
    if (it == strings_.end())
        return false;
    // A null out is allowed: the call then only reports whether the key exists.
    if (out)
        *out = it->second;
    return true;
}

bool Credentials::GetInt(const std::wstring& key, int* out) const {
    auto it = ints_.find(key);
    if (it == ints_.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

void Credentials::CopyFrom(const Credentials& other) {
    if (&other == this)
        return;
    strings_ = other.strings_;
    ints_ = other.ints_;
}

void Credentials::Clear() {
    strings_.clear();
    ints_.clear();
}
