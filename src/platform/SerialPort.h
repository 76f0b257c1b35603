#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace vorlane::platform {

// A serial line set up as the station's host link wants it: 9600 baud, 8 data bits,
// one stop bit, no flow control, DTR and RTS off, raw bytes. Reads follow the host protocol's
// time-out rule: a read returns when its buffer is full or its time has passed since it
// began, whichever comes first, never as soon as the first byte is there.
//
// Built on termios rather than QSerialPort because one handle is used by two threads at
// once: the receiver thread reads while the window thread writes.
class SerialPort {
 public:
  // Parity codes of the settings: 0 none, 1 odd, 2 even, 3 mark, 4 space.
  static std::unique_ptr<SerialPort> Open(const std::filesystem::path& device, int parity, std::string* error = nullptr);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Writes all bytes within timeoutMs; false when the line did not take them all.
  bool Write(std::string_view bytes, std::uint32_t timeoutMs = 500);
  // Reads up to max bytes; returns the count read (0 when nothing came in time), -1 when
  // the port failed or was closed.
  int Read(char* buffer, std::size_t max, std::uint32_t timeoutMs = 500);
  // Closes the port; waits for a read or write in progress on another thread to end.
  void Close();
  bool IsOpen() const;
  const std::filesystem::path& Device() const { return device_; }

 private:
  SerialPort(int fd, std::filesystem::path device) : fd_(fd), device_(std::move(device)) {}
  mutable std::shared_mutex closeMutex_;
  int fd_;
  std::filesystem::path device_;
};

// The serial device behind the settings' COM number (COM1 = index 1). The program
// folder's "Platform.ini" maps them in its [SERIAL] section ("COM1=/dev/ttyUSB0");
// without an entry COMn is /dev/ttyS(n-1). Empty when "Platform.ini" cannot be read (the
// reason goes to the debug output).
std::filesystem::path ComPortDevicePath(int comIndex);

// Serial host link. The handle is shared: the receiver thread reads while the window
// thread writes. A null handle is no link.
using ComHandle = std::shared_ptr<SerialPort>;
// deviceName is "\\.\COM<n>" (or "COM<n>"), mapped to a serial device by
// ComPortDevicePath, or a device path.
ComHandle OpenComPort(std::string_view deviceName, int parity);
// Writes the text's bytes; true when written. Logs "[RS232]Send:..." to the debug output.
bool UARTSendCommand(const ComHandle& handle, std::string_view text);

}  // namespace vorlane::platform
