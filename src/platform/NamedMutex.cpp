/*
 * Keeps one process-wide table of mutexes by name, so that callers using the same name share one
 * lock; entries are never removed, so a mutex outlives its last user.
 */
#include "platform/NamedMutex.h"

#include <chrono>
#include <map>

namespace vorlane::platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<NamedMutex>, std::less<>> byName;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<NamedMutex> NamedMutex::Create(std::string_view name) {
  Registry& r = TheRegistry();
  // Held across both lookup and insertion, so two threads creating one name at once get the same
  // mutex.
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  if (it != r.byName.end()) return it->second;
  auto m = std::make_shared<NamedMutex>(std::string(name));
  r.byName.emplace(std::string(name), m);
  return m;
}

std::shared_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

bool NamedMutex::TryLockFor(std::uint32_t timeoutMs) {
  return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

}  // namespace vorlane::platform
