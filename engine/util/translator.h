#pragma once

#include <string>

// The process-wide, replaceable translator of user-visible texts.
//
// Keys are the built-in English texts (and a few bracketed keys such as "[dateformat]"); a
// translator returns the text to show. The application installs a pass-through
// utils::localization::DummyTranslator at start-up, before any other thread exists; later callers
// call Translate on GetTranslator() without a lock, relying on that single installation.
namespace utils::localization {

class Translator {
public:
    virtual ~Translator() = default;
    virtual std::string GetLanguageA() const = 0;
    virtual std::wstring GetLanguageW() const = 0;
    virtual std::wstring Translate(const std::wstring& key) const = 0;
    virtual std::string Translate(const std::string& key) const = 0;
    virtual std::wstring GetFontName() const = 0;
};

// Takes ownership of `translator` (may be null) and deletes the previous one, under the
// translator mutex.
void SetTranslator(Translator* translator);
// The installed translator, or null when none has been installed.
Translator* GetTranslator();

// Translate through the installed translator; the key unchanged when none is installed.
std::wstring Translate(const std::wstring& key);
std::string Translate(const std::string& key);

} // namespace utils::localization
