/*
 * Turns Linux errno values into the station's system error codes and time-outs in seconds into
 * capped milliseconds, and keeps no state.
 */
#include "platform/linux/ErrorCodes.h"

#include <algorithm>
#include <cerrno>

#include "platform/device/DeviceBackend.h"

namespace vorlane::platform::linux_backend {

std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case EINVAL:
    case EFAULT:
    case EOVERFLOW: return kErrorInvalidParameter;
    case ENODEV:
    case ENXIO: return kErrorDeviceNotConnected;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ETIMEDOUT: return kErrorSemTimeout;
    case ENOENT: return kErrorFileNotFound;
    case EROFS: return kErrorWriteProtect;
    case EBUSY: return kErrorSharingViolation;
    case ENOTTY:
    case EOPNOTSUPP:
    case ENOSYS: return kErrorInvalidFunction;
    case EIO:
    case EREMOTEIO: return kErrorIoDevice;
    default: return kErrorGenFailure;
  }
}

// The cut comes before the multiplication, so the product stays within 3,600,000 and cannot wrap:
// 65536 s becomes 3600 s, then 3,600,000 ms.
std::uint32_t TimeoutMs(std::uint32_t seconds) { return std::min(seconds, kMaxCommandTimeoutSeconds) * 1000; }

}  // namespace vorlane::platform::linux_backend
