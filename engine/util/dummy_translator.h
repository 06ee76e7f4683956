#pragma once

#include "engine/util/translator.h"

namespace utils::localization {

// Pass-through translator: empty language names, every key returned unchanged, font "Tahoma".
class DummyTranslator : public Translator {
public:
    std::string GetLanguageA() const override;
    std::wstring GetLanguageW() const override;
    std::wstring Translate(const std::wstring& key) const override;
    std::string Translate(const std::string& key) const override;
    std::wstring GetFontName() const override;
};

} // namespace utils::localization
