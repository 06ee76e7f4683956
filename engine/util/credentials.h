#pragma once

#include <map>
#include <string>

// A small dictionary of named text values and named integer values, copied by value freely.
//
// The two maps are independent: the same key may hold a text and an integer. Keys are compared
// exactly (ordinal, no case folding: "motionlevel" and "MotionLevel" are different keys). No
// locking: a dictionary is used by one thread at a time.
class Credentials {
public:
    Credentials() = default;
    Credentials(const Credentials&) = default;
    Credentials& operator=(const Credentials&) = default;
    virtual ~Credentials();

    // Insert the key or replace its value.
    void SetString(const std::wstring& key, const std::wstring& value);
    void SetInt(const std::wstring& key, int value);
    // Copy the value into *out and return true; false (out untouched) when the key is absent.
    bool GetString(const std::wstring& key, std::wstring* out) const;
    bool GetInt(const std::wstring& key, int* out) const;
    // Replace both maps with copies of the other's; copying from itself changes nothing.
    void CopyFrom(const Credentials& other);
    void Clear();

private:
    std::map<std::wstring, std::wstring> strings_;
    std::map<std::wstring, int> ints_;
};
