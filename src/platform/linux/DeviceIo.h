#pragma once

// The system calls that the Linux backend makes on device nodes, behind one small
// interface so that tests can script the answers of a device (and make sure that a
// refused request reaches no system call at all). Every call returns what the system
// call returns, or -errno when it fails; errno itself is not used.

#include <cstdint>
#include <filesystem>
#include <span>

#include <sys/stat.h>
#include <sys/types.h>

namespace vorlane::platform::linux_backend {

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  virtual int Open(const std::filesystem::path& path, int flags) = 0;
  virtual void Close(int fd) = 0;
  virtual int Fstat(int fd, struct stat& out) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual long Pread(int fd, std::span<std::uint8_t> buffer, off_t offset) = 0;
  virtual long Pwrite(int fd, std::span<const std::uint8_t> buffer, off_t offset) = 0;
  virtual int Fdatasync(int fd) = 0;
};

// The real system calls.
DeviceIo& SystemDeviceIo();

}  // namespace vorlane::platform::linux_backend
