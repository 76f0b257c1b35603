#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlane::platform {

// A shared object loaded by path and bound entry by entry, as the vendor libraries are.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at that path (never searched for along a library path). False
  // with LastError() set when it cannot be loaded.
  bool Load(const std::filesystem::path& path);
  void Unload();
  bool IsLoaded() const { return handle_ != nullptr; }

  // The address of an exported entry, nullptr when the library lacks it.
  void* Entry(std::string_view name) const;
  template <typename Fn>
  Fn Bind(std::string_view name) const {
    return reinterpret_cast<Fn>(Entry(name));
  }

  const std::string& LastError() const { return lastError_; }

 private:
  void* handle_ = nullptr;
  mutable std::string lastError_;
};

}  // namespace vorlane::platform
