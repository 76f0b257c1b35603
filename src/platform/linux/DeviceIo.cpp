/*
 * Forwards device calls to the system and folds errno into their results, so callers test one
 * number.
 */
#include "platform/linux/DeviceIo.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vorlane::platform::linux_backend {
namespace {

// Must wrap the call directly, before anything else can overwrite errno: an open failing with
// ENOENT (2) comes back as -2.
template <typename T>
T Checked(T result) {
  return result < 0 ? static_cast<T>(-errno) : result;
}

class SystemIo final : public DeviceIo {
 public:
  int Open(const std::filesystem::path& path, int flags) override {
    // Added whatever flags the caller passes, so that programs started by this process do not
    // inherit the descriptor.
    return Checked(::open(path.c_str(), flags | O_CLOEXEC));
  }
  void Close(int fd) override { ::close(fd); }
  int Fstat(int fd, struct stat& out) override { return Checked(::fstat(fd, &out)); }
  // Not repeated on EINTR: a device command is never sent twice behind the caller's back.
  int Ioctl(int fd, unsigned long request, void* argument) override { return Checked(::ioctl(fd, request, argument)); }
  // A short count is returned as it is, without a retry; the caller must compare it with the
  // buffer's size.
  long Pread(int fd, std::span<std::uint8_t> buffer, off_t offset) override {
    return Checked(static_cast<long>(::pread(fd, buffer.data(), buffer.size(), offset)));
  }
  long Pwrite(int fd, std::span<const std::uint8_t> buffer, off_t offset) override {
    return Checked(static_cast<long>(::pwrite(fd, buffer.data(), buffer.size(), offset)));
  }
  int Fdatasync(int fd) override { return Checked(::fdatasync(fd)); }
};

}  // namespace

DeviceIo& SystemDeviceIo() {
  static SystemIo io;
  return io;
}

}  // namespace vorlane::platform::linux_backend
