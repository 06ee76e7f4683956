#pragma once
// Sets an environment variable for the lifetime of the object and restores it afterwards
// (SDL reads SDL_AUDIODRIVER and its driver options when an output opens).
#include <cstdlib>
#include <string>

namespace testsupport {

class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~EnvOverride() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

} // namespace testsupport
