// What opening a drive and one Identify with a held handle cost in the Linux backend,
// next to the same Identify by the kernel's ioctl on the controller node, as ratios.
//
//   vorlane_bench_linux_backend [drive number] [rounds]
//
// The drive is a PhysicalDrive number (the first NVMe drive when none is given); it must
// be an NVMe namespace whose controller node can be opened. Reads only: Identify and
// opening, nothing that changes a drive. Each figure is a median (of single commands, of
// batches of opens), so that a busy moment (a timer tick, another program) does not decide
// it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/ChangeSignals.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/SysfsTopology.h"

namespace {

using namespace vorlane::platform;
using Clock = std::chrono::steady_clock;

template <typename F>
double MedianMicros(int batches, int perBatch, F&& run) {
  std::vector<double> each;
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < perBatch; ++i) run();
    each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perBatch);
  }
  std::sort(each.begin(), each.end());
  return each[each.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const linux_backend::SysfsTopology sysfs("/sys");
  const auto disks = sysfs.DiskNames();
  std::optional<std::uint32_t> drive;
  if (argc > 1) drive = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  for (std::uint32_t i = 0; !drive && i < disks.size(); ++i)
    if (const auto d = sysfs.ReadDisk(disks[i]); d && !d->nvmeController.empty()) drive = i;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  if (!drive || *drive >= disks.size()) {
    std::fprintf(stderr, "bench: no NVMe drive to measure\n");
    return 2;
  }
  const auto disk = sysfs.ReadDisk(disks[*drive]);
  if (!disk || disk->nvmeController.empty()) {
    std::fprintf(stderr, "bench: PhysicalDrive %u (%s) is no NVMe namespace\n", *drive, disks[*drive].c_str());
    return 2;
  }

  // The raw ioctl: Identify Controller on the controller node, as the kernel takes it.
  const std::string node = "/dev/" + disk->nvmeController;
  const int fd = ::open(node.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(node.c_str());
    return 2;
  }
  std::vector<std::uint8_t> raw(4096);
  bool rawOk = true;
  const auto rawIdentify = [&] {
    nvme_admin_cmd c{};
    c.opcode = 0x06;
    c.cdw10 = 1;
    c.addr = reinterpret_cast<std::uintptr_t>(raw.data());
    c.data_len = 4096;
    rawOk = rawOk && ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &c) == 0;
  };

  LinuxDeviceBackend backend;
  const DevicePath path = DevicePath::PhysicalDrive(*drive);
  const auto firstStart = Clock::now();
  const DeviceHandle first = backend.Open(path);
  const double firstOpen = std::chrono::duration<double, std::micro>(Clock::now() - firstStart).count();
  if (first == kInvalidDeviceHandle) {
    std::fprintf(stderr, "bench: PhysicalDrive %u cannot be opened\n", *drive);
    return 2;
  }
  bool openOk = true;
  const double open = MedianMicros(9, rounds / 4 + 1, [&] {
    const DeviceHandle h = backend.Open(path);
    openOk = openOk && h != kInvalidDeviceHandle;
    backend.Close(h);
  });

  std::vector<std::uint8_t> data(4096);
  StorageProtocolQuery q;
  q.dataType = kProtocolDataIdentify;
  q.requestValue = 1;
  q.dataLength = 4096;
  bool heldOk = true;
  const auto heldIdentify = [&] { heldOk = heldOk && backend.ProtocolQuery(first, q, data).ok; };
  // One of each in turn, each timed on its own: both see the same machine at the same
  // moment, and the medians pass over the commands a busy moment slowed down.
  std::vector<double> rawEach, heldEach;
  for (int i = 0; i < rounds * 9; ++i) {
    const auto t0 = Clock::now();
    rawIdentify();
    const auto t1 = Clock::now();
    heldIdentify();
    const auto t2 = Clock::now();
    rawEach.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    heldEach.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::sort(rawEach.begin(), rawEach.end());
  std::sort(heldEach.begin(), heldEach.end());
  const double rawUs = rawEach[rawEach.size() / 2], heldUs = heldEach[heldEach.size() / 2];
  backend.Close(first);
  ::close(fd);

  std::printf("bench: %s (PhysicalDrive %u) through %s, medians of %d commands each\n", disks[*drive].c_str(),
              *drive, node.c_str(), rounds * 9);
  std::printf("bench: raw ioctl Identify          %9.1f us\n", rawUs);
  std::printf("bench: held handle Identify        %9.1f us   ratio to raw %.2f\n", heldUs, heldUs / rawUs);
  std::printf("bench: open and close a drive      %9.1f us   ratio to raw %.2f\n", open, open / rawUs);
  std::printf("bench: first open (facts read)     %9.1f us   ratio to raw %.2f\n", firstOpen, firstOpen / rawUs);
  if (!rawOk || !heldOk || !openOk) {
    std::printf("bench: a command failed (raw %d, held %d, open %d)\n", rawOk, heldOk, openOk);
    return 1;
  }
  std::printf("bench: identical answers: %s\n", raw == data ? "yes" : "no");
  const linux_backend::KernelChangeSignals signals("/proc", "/sys");
  std::printf("bench: change signals here: mount and swap tables %s, devices %s\n",
              signals.WatchesTables() ? "yes" : "no (read at every open)",
              signals.WatchesDevices() ? "yes" : "no (read at every open)");
  return 0;
}
