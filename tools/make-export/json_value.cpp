/*
 * Parses JSON text into a tree of JsonValue nodes, offers checked lookups on it and quotes text
 * for writing. Parse runs a recursive-descent parser whose helpers share one read position and
 * move it past what they consume. Value calls itself for nested objects and arrays, and Document
 * makes sure nothing follows the outermost value. The typed getters go through At and then check
 * the kind, so a missing member and a wrong type both end in std::runtime_error.
 */
#include "tools/make-export/json_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace make_export {

namespace {

class Parser {
public:
    explicit Parser(const std::string& t) : t_(t) {}

    JsonValue Document() {
        JsonValue v = Value(0);
        Space();
        // Value stops after one complete value, so without this test the text {} x would pass.
        if (i_ != t_.size())
            Fail("trailing text");
        return v;
    }

private:
    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error("manifest.json: " + std::string(what) + " at byte " + std::to_string(i_));
    }
    void Space() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t'))
            ++i_;
    }
    // Skips white space even when the character does not match, but consumes the character only on
    // a match, so callers can probe for optional tokens.
    bool Eat(char c) {
        Space();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Eat(c))
            Fail("unexpected character");
    }
    bool Word(const char* w) {
        const std::string s(w);
        // compare clamps the length at the end of the text, so a cut-off word simply does not
        // match. There is no check for a word boundary: in truex the x is left for the caller to
        // reject.
        if (t_.compare(i_, s.size(), s) == 0) {
            i_ += s.size();
            return true;
        }
        return false;
    }
    std::string StringBody() {
        Expect('"');
        std::string out;
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            // Bytes other than the backslash are copied unchanged, so UTF-8 text passes through as
            // it is.
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= t_.size())
                Fail("unterminated escape");
            c = t_[i_++];
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                if (i_ + 4 > t_.size())
                    Fail("short \\u escape");
                const unsigned long code = std::strtoul(t_.substr(i_, 4).c_str(), nullptr, 16);
                i_ += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            // Covers the quote, backslash and slash, which stand for themselves; any other letter
            // is also kept without its backslash.
            default:
                out += c;
            }
        }
        if (i_ >= t_.size())
            Fail("unterminated string");
        ++i_;
        return out;
    }
    JsonValue Value(int depth) {
        // Bounds the recursion so that deeply nested text cannot exhaust the stack. The outermost
        // value has depth 0, so a number inside 32 nested arrays still passes and one inside 33
        // does not.
        if (depth > 32)
            Fail("nesting too deep");
        Space();
        JsonValue v;
        if (i_ >= t_.size())
            Fail("unexpected end");
        const char c = t_[i_];
        if (c == '{') {
            ++i_;
            v.kind = JsonValue::Kind::Object;
            // The loop below demands at least one member, so the empty object has to be handled
            // first. A comma before the closing brace fails because StringBody then expects a
            // quote.
            if (Eat('}'))
                return v;
            do {
                Space();
                std::string key = StringBody();
                Expect(':');
                // A repeated key replaces the earlier value, and the map keeps members sorted by
                // key, not in text order.
                v.members[key] = Value(depth + 1);
            } while (Eat(','));
            Expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = JsonValue::Kind::Array;
            if (Eat(']'))
                return v;
            do
                v.items.push_back(Value(depth + 1));
            while (Eat(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = StringBody();
        } else if (Word("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
        } else if (Word("false")) {
            v.kind = JsonValue::Kind::Bool;
        } else if (Word("null")) {
            v.kind = JsonValue::Kind::Null;
        } else {
            // The terminating NUL of c_str() stops strtod at the end of the text.
            const char* start = t_.c_str() + i_;
            char* end = nullptr;
            v.number = std::strtod(start, &end);
            // Nothing consumed means the text here is neither a number nor one of the tokens tried
            // above.
            if (end == start)
                Fail("unexpected character");
            v.kind = JsonValue::Kind::Number;
            i_ += static_cast<size_t>(end - start);
        }
        return v;
    }

    // Only a reference, so the text must outlive the parser; Parse meets this by finishing within
    // one expression.
    const std::string& t_;
    size_t i_ = 0;
};

} // namespace

JsonValue JsonValue::Parse(const std::string& text) { return Parser(text).Document(); }

std::string JsonValue::Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Six characters and the NUL need seven bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const JsonValue& JsonValue::At(const std::string& key) const {
    const auto it = members.find(key);
    // A value that is not an object gives the same message as a missing key. The returned
    // reference is valid only while this value lives.
    if (kind != Kind::Object || it == members.end())
        throw std::runtime_error("manifest.json: missing \"" + key + "\"");
    return it->second;
}

int64_t JsonValue::Int(const std::string& key) const {
    const JsonValue& v = At(key);
    if (v.kind != Kind::Number)
        throw std::runtime_error("manifest.json: \"" + key + "\" is not a number");
    // Rounds to the nearest integer, halves away from zero: 2.5 gives 3. Numbers are held as
    // double, so integers are exact up to 2^53.
    return static_cast<int64_t>(std::llround(v.number));
}

bool JsonValue::Bool(const std::string& key) const {
    const JsonValue& v = At(key);
    // There is no conversion between kinds: 0 and 1 are rejected here.
    if (v.kind != Kind::Bool)
        throw std::runtime_error("manifest.json: \"" + key + "\" is not true or false");
    return v.boolean;
}

const std::string& JsonValue::String(const std::string& key) const {
    const JsonValue& v = At(key);
    if (v.kind != Kind::String)
        throw std::runtime_error("manifest.json: \"" + key + "\" is not a text");
    return v.text;
}

const std::vector<JsonValue>& JsonValue::Array(const std::string& key) const {
    const JsonValue& v = At(key);
    if (v.kind != Kind::Array)
        throw std::runtime_error("manifest.json: \"" + key + "\" is not a list");
    return v.items;
}

} // namespace make_export
