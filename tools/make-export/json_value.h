#pragma once
// A small JSON document model for manifest.json: parse, look up, and write back.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace make_export {

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // Throws std::runtime_error with the byte position on malformed text.
    static JsonValue Parse(const std::string& text);
    static std::string Quote(const std::string& text);

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Member lookups that throw when the member is missing or of another kind.
    const JsonValue& At(const std::string& key) const;
    int64_t Int(const std::string& key) const;
    bool Bool(const std::string& key) const;
    const std::string& String(const std::string& key) const;
    const std::vector<JsonValue>& Array(const std::string& key) const;
};

} // namespace make_export
