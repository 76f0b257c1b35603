// The device-install program. The station writes it into its program folder, starts it
// hidden with one command word and deletes it again (device/SwitchDriver.h):
//
//   DrvInstall restart                 the disk devices are to be restarted. The Linux
//                                      kernel keeps its disks attached across the station's
//                                      writes, so there is nothing to restart: the program
//                                      says so in the log and succeeds.
//   DrvInstall rescan                  the system is to look for changed hardware: writes
//                                      1 to /sys/bus/pci/rescan (needs the right to write
//                                      there; fails otherwise).
//   DrvInstall chgproperty VVVVDDDD    a property of the PCI devices with vendor id VVVV and
//                                      device id DDDD (hexadecimal) is to change. Linux has
//                                      no such property: the program lists the devices it
//                                      would touch in the log and succeeds.
//
// What it does goes to the system log (and to its standard error, which the station
// discards). Exit codes: 0 done, 1 the system refused, 2 no known command word.

#include <dirent.h>
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The simulated station recognises this program by this text.
constexpr char kIdentity[] = "VORLANE-DRVINSTALL 1";
constexpr char kPciRescan[] = "/sys/bus/pci/rescan";
constexpr char kPciDevices[] = "/sys/bus/pci/devices";

void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  vsyslog(priority, format, args);
  std::vfprintf(stderr, format, copy);
  std::fputc('\n', stderr);
  va_end(copy);
  va_end(args);
}

int Restart() {
  Log(LOG_INFO, "restart: the kernel keeps its disk devices attached; nothing to restart");
  return 0;
}

int Rescan() {
  std::FILE* f = std::fopen(kPciRescan, "w");
  if (f == nullptr) {
    Log(LOG_WARNING, "rescan: cannot open %s: %s", kPciRescan, std::strerror(errno));
    return 1;
  }
  const bool written = std::fputs("1", f) >= 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    Log(LOG_WARNING, "rescan: writing %s failed: %s", kPciRescan, std::strerror(errno));
    return 1;
  }
  Log(LOG_INFO, "rescan: the PCI bus was asked to look for changed devices");
  return 0;
}

// A sysfs attribute such as "0x10b5\n" as a number; -1 when it cannot be read.
long ReadHexAttribute(const char* device, const char* attribute) {
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s/%s", kPciDevices, device, attribute);
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  unsigned value = 0;
  const bool read = std::fscanf(f, "%x", &value) == 1;
  std::fclose(f);
  return read ? static_cast<long>(value) : -1;
}

bool ParseHexDigits(const char* text, unsigned& value) {
  if (std::strlen(text) != 8) return false;
  value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    int digit = -1;
    if (*c >= '0' && *c <= '9') digit = *c - '0';
    if (*c >= 'a' && *c <= 'f') digit = *c - 'a' + 10;
    if (*c >= 'A' && *c <= 'F') digit = *c - 'A' + 10;
    if (digit < 0) return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return true;
}

int ChangeProperty(const char* id) {
  unsigned value = 0;
  if (id == nullptr || !ParseHexDigits(id, value)) {
    Log(LOG_WARNING, "chgproperty: expected eight hexadecimal digits, vendor id then device id");
    return 2;
  }
  const long vendor = static_cast<long>(value >> 16), device = static_cast<long>(value & 0xFFFF);
  int matched = 0;
  if (DIR* dir = opendir(kPciDevices)) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (ReadHexAttribute(entry->d_name, "vendor") == vendor && ReadHexAttribute(entry->d_name, "device") == device) {
        Log(LOG_INFO, "chgproperty: would change a property of PCI device %s", entry->d_name);
        ++matched;
      }
    }
    closedir(dir);
  }
  Log(LOG_INFO, "chgproperty %04lX:%04lX: %d device(s); Linux keeps no such property, nothing changed", vendor,
      device, matched);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  openlog("DrvInstall", LOG_PID, LOG_USER);
  int result = 2;
  const char* word = argc > 1 ? argv[1] : "";
  if (std::strcmp(word, "restart") == 0) {
    result = Restart();
  } else if (std::strcmp(word, "rescan") == 0) {
    result = Rescan();
  } else if (std::strcmp(word, "chgproperty") == 0) {
    result = ChangeProperty(argc > 2 ? argv[2] : nullptr);
  } else {
    Log(LOG_WARNING, "%s: usage: DrvInstall restart | rescan | chgproperty VVVVDDDD", kIdentity);
  }
  closelog();
  return result;
}
