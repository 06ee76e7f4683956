/*
 * Answers narrow and wide lookups with the key itself, consulting no table, so there is no such
 * thing as a missing translation.
 */
#include "engine/util/dummy_translator.h"

namespace utils::localization {

std::string DummyTranslator::GetLanguageA() const { return {}; }
std::wstring DummyTranslator::GetLanguageW() const { return {}; }
std::wstring DummyTranslator::Translate(const std::wstring& key) const { return key; }
std::string DummyTranslator::Translate(const std::string& key) const { return key; }
std::wstring DummyTranslator::GetFontName() const { return L"Tahoma"; }

} // namespace utils::localization
