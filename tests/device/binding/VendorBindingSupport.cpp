/*
 * Builds a temporary program folder of symlinks to vendor libraries and, on destruction, frees the
 * loaded libraries and resets the drive tables. The derived class links one library under both
 * names and also loads it itself, to reach the control record inside it.
 */
#include "device/binding/VendorBindingSupport.h"

#include <stdexcept>
#include <string>

#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllScan.h"

namespace vorlane::test {
namespace {

std::filesystem::path Link(const TempFolder& folder, std::string_view name, const std::filesystem::path& target) {
  const std::filesystem::path link = folder / name;
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(target, link);
  return link;
}

}  // namespace

VendorLibraryFolder::VendorLibraryFolder(const std::filesystem::path& pretest,
                                         const std::filesystem::path& passThrough, std::string_view pretestName,
                                         std::string_view passThroughName)
    : pretestLink_(Link(folder_, pretestName, pretest)) {
  Link(folder_, passThroughName, passThrough);
}

VendorLibraryFolder::~VendorLibraryFolder() {
  device::FreeVendorDlls();
  device::LibraryDrives() = device::LibraryDriveTables{};
}

void VendorLibraryFolder::SetLibraryVersion(std::string_view text) {
  // The file goes beside the link, in the program folder, not beside the library the link points
  // to.
  WriteFileBytes(pretestLink_.parent_path() / "Ombriva.ver", std::string(text) + "\r\n");
}

FakeVendorLibraries::FakeVendorLibraries(const std::filesystem::path& library)
    : VendorLibraryFolder(library, library) {
  // A throw here still runs the base destructor, because the base part is already complete.
  if (!module_.Load(library)) throw std::runtime_error(module_.LastError());
  auto control = module_.Bind<FakeVendorControlFn>("FakeVendorLibraryControl");
  if (control == nullptr) throw std::runtime_error("no control entry in " + library.string());
  control_ = control();
  ResetFakeVendorControl(*control_);
}

}  // namespace vorlane::test
