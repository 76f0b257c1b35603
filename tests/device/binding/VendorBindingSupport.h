#pragma once

// A station folder holding vendor libraries under the names the station loads them by.
// It frees the libraries and forgets the library drive tables when it goes, so every
// test starts from an unloaded station.

#include <filesystem>
#include <string_view>

#include "platform/DynamicLibrary.h"
#include "support/TempFolder.h"
#include "device/binding/fakelib/FakeVendorControl.h"

namespace vorlane::test {

class VendorLibraryFolder {
 public:
  // Links the libraries into the program folder as "OmbrivaneDll/Ombriva.dll" and
  // "VX5140QEDLL.dll" (other spellings when given).
  VendorLibraryFolder(const std::filesystem::path& pretest, const std::filesystem::path& passThrough,
                      std::string_view pretestName = "OmbrivaneDll/Ombriva.dll",
                      std::string_view passThroughName = "VX5140QEDLL.dll");
  ~VendorLibraryFolder();
  VendorLibraryFolder(const VendorLibraryFolder&) = delete;
  VendorLibraryFolder& operator=(const VendorLibraryFolder&) = delete;

  // The version text our pretest library answers from now on (its "Ombriva.ver").
  void SetLibraryVersion(std::string_view text);
  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  TempProgramFolder folder_;
  std::filesystem::path pretestLink_;
};

// The stand-in under both library names: both load the one module, whose control
// record the test steers (reset to its defaults here).
class FakeVendorLibraries : public VendorLibraryFolder {
 public:
  explicit FakeVendorLibraries(const std::filesystem::path& library);
  FakeVendorControl& Control() { return *control_; }

 private:
  platform::DynamicLibrary module_;
  FakeVendorControl* control_ = nullptr;
};

}  // namespace vorlane::test
