// Sets (or unsets) an environment variable for the life of the object and restores
// the previous value afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tesstest {

inline void setEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  ::_putenv_s(name, value ? value->c_str() : "");  // "" removes the variable
#else
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
#endif
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setEnv(name, value);
  }
  ~ScopedEnv() { setEnv(name_.c_str(), old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tesstest
