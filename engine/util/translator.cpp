/*
 * Holds the single installed translator in a function-local static, created on first use.
 * Replacement takes the mutex; lookups read the pointer without it.
 */
#include "engine/util/translator.h"

#include <memory>
#include <mutex>

namespace utils::localization {
namespace {

struct TranslatorSlot {
    std::recursive_mutex mutex;
    std::unique_ptr<Translator> translator;
};

TranslatorSlot& Slot() {
    static TranslatorSlot slot;
    return slot;
}

} // namespace

void SetTranslator(Translator* translator) {
    // Declared before the lock, so it is destroyed after the unlock: the previous translator's
    // destructor runs without the mutex held.
    std::unique_ptr<Translator> old;
    std::lock_guard<std::recursive_mutex> lock(Slot().mutex);
    old.reset(Slot().translator.release());
    Slot().translator.reset(translator);
}

Translator* GetTranslator() { return Slot().translator.get(); }

std::wstring Translate(const std::wstring& key) {
    Translator* t = GetTranslator();
    return t ? t->Translate(key) : key;
}

std::string Translate(const std::string& key) {
    Translator* t = GetTranslator();
    return t ? t->Translate(key) : key;
}

} // namespace utils::localization
