/*
 * Owns one dlopen handle: Load fills it, Entry looks names up in it, and Unload, which Load, move
 * assignment and the destructor also run, closes it. Addresses taken from Entry must not be used
 * after that.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace vorlane::platform {

DynamicLibrary::~DynamicLibrary() { Unload(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), lastError_(std::move(other.lastError_)) {
  // Otherwise both destructors would close the same handle.
  other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = other.handle_;
    lastError_ = std::move(other.lastError_);
    other.handle_ = nullptr;
  }
  return *this;
}

bool DynamicLibrary::Load(const std::filesystem::path& path) {
  // The old library goes first, so a failed load leaves none loaded.
  Unload();
  // An absolute path keeps dlopen from searching; a relative one is taken from the
  // program's own folder by the caller, never from the library path.
  std::filesystem::path absolute = std::filesystem::absolute(path);
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  handle_ = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* err = ::dlerror();
    lastError_ = err != nullptr ? err : "cannot load " + absolute.string();
    return false;
  }
  lastError_.clear();
  return true;
}

void DynamicLibrary::Unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::Entry(std::string_view name) const {
  // With nothing loaded, lastError_ keeps its earlier text, such as the reason Load failed.
  if (handle_ == nullptr) return nullptr;
  std::string n(name);
  ::dlerror();
  void* p = ::dlsym(handle_, n.c_str());
  if (p == nullptr) {
    const char* err = ::dlerror();
    lastError_ = err != nullptr ? err : "missing entry " + n;
  }
  return p;
}

}  // namespace vorlane::platform
