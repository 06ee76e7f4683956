#pragma once

#include "engine/util/logger.h"

namespace Logger {

// The logger the application installs at start-up: it discards everything.
class DummyLogger : public Logger {
public:
    void Log(uint32_t level, const std::wstring& text) override;
    void Log(uint32_t level, const std::string& text) override;
};

} // namespace Logger
