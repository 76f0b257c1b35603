#pragma once

// Where a device hangs on the USB tree. The enumeration fills it from the disk's parent
// USB device and the USB port table; the controller classes build a tunnel device's
// location id from it. All fields are zero (texts empty) when the disk has no USB parent.

#include <cstdint>
#include <string>

namespace vorlane::device {

struct DeviceLocation {
  std::string serial;                // up to 29 characters: mass-storage serial or bridge identity text
  std::string vid;                   // four hex digits of the parent's vendor id
  std::string pid;                   // four hex digits of the parent's product id
  std::uint32_t port = 0;            // port number on the hub
  std::uint32_t hubPortCount = 0;    // ports of that hub
  std::uint32_t testerHubIndex = 0;  // number of the tester hub in the order met, from 1
  std::uint32_t hubNumber = 0;       // hub number of the parent's location text
  std::uint8_t testerHubFlag = 0;    // 1 when the hub is one of the tester's hubs

  bool operator==(const DeviceLocation&) const = default;
};

}  // namespace vorlane::device
