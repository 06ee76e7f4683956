/*
 * Drops each message, narrow or wide, without looking at it.
 */
#include "engine/util/dummy_logger.h"

namespace Logger {

void DummyLogger::Log(uint32_t, const std::wstring&) {}
void DummyLogger::Log(uint32_t, const std::string&) {}

} // namespace Logger
