#include "platform/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::platform {
namespace {

// Serial time-outs are the line's own real time: a tty cannot run on virtual time.
std::chrono::steady_clock::time_point Deadline(std::uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A pseudo-terminal (the link of a host simulator) has no parity: the kernel drops
// PARENB, and a request that then changes nothing else is reported as invalid. The line
// is usable when everything else reads back as asked.
bool AppliedExceptParity(int fd, const termios& wanted) {
  termios now{};
  if (errno != EINVAL || ::tcgetattr(fd, &now) != 0) return false;
  const auto withoutParity = [](tcflag_t cflag) { return cflag & ~static_cast<tcflag_t>(PARENB); };
  return withoutParity(now.c_cflag) == withoutParity(wanted.c_cflag) && now.c_iflag == wanted.c_iflag &&
         now.c_oflag == wanted.c_oflag && now.c_lflag == wanted.c_lflag && now.c_cc[VMIN] == wanted.c_cc[VMIN] &&
         now.c_cc[VTIME] == wanted.c_cc[VTIME];
}

bool Configure(int fd, int parity, std::string& error) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = std::string("not a serial device: ") + std::strerror(errno);
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL);
#ifdef CMSPAR
  tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  switch (parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
#ifdef CMSPAR
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
#endif
    default:
      error = Format("unsupported parity %d", parity);
      return false;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
      (::tcsetattr(fd, TCSANOW, &tio) != 0 && !AppliedExceptParity(fd, tio))) {
    error = std::string("cannot set the line: ") + std::strerror(errno);
    return false;
  }
  // DTR and RTS off. A pseudo-terminal has no modem lines; that is not a failure.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &lines);
  ::tcflush(fd, TCIOFLUSH);
  return true;
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::filesystem::path& device, int parity, std::string* error) {
  std::string why;
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EBUSY) {
    // Another holder's exclusive mode refuses the open itself for an unprivileged user.
    why = device.string() + " is in use";
  } else if (fd < 0) {
    why = std::string("cannot open ") + device.string() + ": " + std::strerror(errno);
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Without sharing: a second user of the line is refused.
    why = device.string() + " is in use";
  } else if (Configure(fd, parity, why)) {
    (void)::ioctl(fd, TIOCEXCL);
    return std::unique_ptr<SerialPort>(new SerialPort(fd, device));
  }
  if (fd >= 0) ::close(fd);
  if (error != nullptr) *error = why;
  return nullptr;
}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::IsOpen() const {
  std::shared_lock lock(closeMutex_);
  return fd_ >= 0;
}

void SerialPort::Close() {
  std::unique_lock lock(closeMutex_);
  if (fd_ >= 0) {
    // Exclusive mode belongs to the line, not to this descriptor: it outlives the close
    // while anything else holds the line open and would refuse the next open.
    (void)::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  fd_ = -1;
}

bool SerialPort::Write(std::string_view bytes, std::uint32_t timeoutMs) {
  std::shared_lock lock(closeMutex_);
  if (fd_ < 0) return false;
  auto deadline = Deadline(timeoutMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd_, POLLOUT, 0};
    int left = RemainingMs(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
  }
  return true;
}

int SerialPort::Read(char* buffer, std::size_t max, std::uint32_t timeoutMs) {
  std::shared_lock lock(closeMutex_);
  if (fd_ < 0) return -1;
  auto deadline = Deadline(timeoutMs);
  std::size_t got = 0;
  while (got < max) {
    ssize_t n = ::read(fd_, buffer + got, max - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return got > 0 ? static_cast<int>(got) : -1;
    int left = RemainingMs(deadline);
    if (left == 0) break;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, left);
    if (rc < 0 && errno != EINTR) return -1;
    // POLLHUP without data (the other end went away): wait out the time as a silent
    // line would, instead of spinning.
    if (rc > 0 && (p.revents & POLLIN) == 0) {
      struct timespec ts{0, 10 * 1000 * 1000};
      ::nanosleep(&ts, nullptr);
    }
  }
  return static_cast<int>(got);
}

std::filesystem::path ComPortDevicePath(int comIndex) {
  IniFile settings(JoinPath(ProgramFolder(), "Platform.ini"));
  std::string mapped;
  try {
    mapped = settings.ReadString("SERIAL", Format("COM%d", comIndex), "");
  } catch (const IniFileError& e) {
    // The mapping that may be in the file is unknown: guessing /dev/ttyS(n-1) could
    // talk to another device, so no device is named.
    DebugOutput(e.what());
    return {};
  }
  if (!mapped.empty()) return mapped;
  return Format("/dev/ttyS%d", comIndex > 0 ? comIndex - 1 : 0);
}

ComHandle OpenComPort(std::string_view deviceName, int parity) {
  std::filesystem::path device;
  std::string_view name = deviceName;
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  std::int32_t index = 0;
  if (name.size() > 3 && EqualsIgnoreCase(name.substr(0, 3), "COM") &&
      IniFile::ParseIntegerValue(name.substr(3), index) && index > 0) {
    device = ComPortDevicePath(index);
  } else {
    device = std::filesystem::path(std::string(deviceName));
  }
  std::string error;
  auto port = SerialPort::Open(device, parity, &error);
  if (!port) {
    DebugPrintf("[RS232]OpenComPort(%s) fail: %s\n", device.c_str(), error.c_str());
    return nullptr;
  }
  return ComHandle(std::move(port));
}

bool UARTSendCommand(const ComHandle& handle, std::string_view text) {
  if (!handle || !handle->IsOpen()) return false;
  if (!handle->Write(text)) {
    DebugOutput("[RS232]UARTSendCommand() fail\n");
    return false;
  }
  if (text.size() <= 512) {
    DebugOutput("[RS232]Send:" + PrintableBytes(text) + Format(", Size:%d\n", static_cast<int>(text.size())));
  } else {
    DebugPrintf("[RS232]UARTSendCommand buffer is not enought, %d > %d\n", static_cast<int>(text.size()), 512);
  }
  return true;
}

}  // namespace vorlane::platform
