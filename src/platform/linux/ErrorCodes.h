#pragma once

// Where a Linux error number becomes the station's system error code. Every failure of a
// system call on a device passes through here, so the device layer sees one numbering
// whatever the backend.

#include <cstdint>

namespace vorlane::platform::linux_backend {

// errno to the system error code:
//   EINVAL, EFAULT, EOVERFLOW     -> kErrorInvalidParameter (87)
//   ENODEV, ENXIO                 -> kErrorDeviceNotConnected (1167)
//   EACCES, EPERM                 -> kErrorAccessDenied (5)
//   ETIMEDOUT                     -> kErrorSemTimeout (121)
//   ENOENT                        -> kErrorFileNotFound (2)
//   EROFS                         -> kErrorWriteProtect (19)
//   EBUSY                         -> kErrorSharingViolation (32)
//   ENOTTY, EOPNOTSUPP, ENOSYS    -> kErrorInvalidFunction (1): the node does not take
//                                    the request (SG_IO on a disk without SCSI, ...)
//   EIO, EREMOTEIO                -> kErrorIoDevice (1117)
//   anything else (ENOMEM, EINTR) -> kErrorGenFailure (31)
std::uint32_t ErrorFromErrno(int error);

// The longest time-out handed to the kernel. The station's default per-device time-out
// is 65536 s (about 18 hours); a drive that hangs must not hold its port's worker that
// long, and no command the station sends (format and sanitize included) needs more than
// an hour.
inline constexpr std::uint32_t kMaxCommandTimeoutSeconds = 3600;

// A request's time-out in seconds as the kernel's milliseconds: 0 keeps the kernel's
// default, anything above kMaxCommandTimeoutSeconds is cut to it.
std::uint32_t TimeoutMs(std::uint32_t seconds);

}  // namespace vorlane::platform::linux_backend
