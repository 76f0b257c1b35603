/*
 * Puts a simulated station, its firmware and its configuration in place, then drives the main
 * window through a run from the test's own thread. A test prepares the station first, then opens
 * the window and selects ports, starts the run itself and calls the wait, which serves Qt events
 * until the run is over. The drive serials come from one function, so a test can name a single
 * drive of the station it built. Tear-down uses the same wait before the window goes.
 */
#include "app/window/RunWindow.h"

#include <QApplication>
#include <QLabel>

#include <chrono>
#include <thread>

#include "config/SystemIni.h"
#include "device/binding/VendorDllScan.h"
#include "platform/Text.h"
#include "production/images/DemoFirmware.h"

namespace vorlane::app::test {

// The port is padded to two digits: port 1 gives "SN-RUN-01". Tests that aim a fault at one drive
// build its serial here.
std::string RunDriveSerial(int port) { return platform::Format("SN-RUN-%02d", port); }

std::string TwelveDriveStation(int count, const std::vector<std::string>& capacities) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    const std::string capacity = at < capacities.size() ? capacities[at] : "256GB";
    // Three numberings run side by side: section 0 becomes [Drive0] with Drive=1 and
    // PciLocation=3:0.0, section 11 becomes [Drive11] with Drive=12 and 14:0.0.
    text += platform::Format(
        "[Drive%d]\nType=Nvme\nRoute=Miniport\nDrive=%d\nSerial=%s\nCapacity=%s\nPciLocation=%d:0.0\nRunMode=MPISP\n\n",
        i, i + 1, RunDriveSerial(i).c_str(), capacity.c_str(), i + 3);
  }
  return text;
}

void RunWindowTest::TearDown() {
  if (form_) {
    // Workers still running (a test that failed half-way) end before the window goes.
    WaitForRunEnd(30);
    form_->RunState().WaitForAbandonedWorkers(30000);
  }
  WindowStationTest::TearDown();
  // The drive tables are reached through a global accessor and outlive the fixture, so they are
  // emptied to keep one test's drives out of the next.
  device::LibraryDrives() = device::LibraryDriveTables{};
}

void RunWindowTest::Prepare(int drives, const std::string& testProcedure, const std::string& systemIni) {
  PrepareStation(TwelveDriveStation(drives), testProcedure, systemIni);
}

void RunWindowTest::PrepareStation(const std::string& station, const std::string& testProcedure,
                                   const std::string& systemIni) {
  Build(station);
  ASSERT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
  // The extra text follows the [INITIAL] keys directly, so it needs its own section header unless
  // its keys belong to [INITIAL].
  WriteSystemIni("[INITIAL]\r\nIniName=Line.ini\r\n" + systemIni);
  WriteConfig("Line", "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\nDoPretest=1\r\nProgramISP=1\r\n"
                      "SERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##########\r\n" +
                          testProcedure);
}

TMainForm& RunWindowTest::OpenAndSelect(std::uint32_t mask, const CommandLine& commandLine) {
  TMainForm& form = Open(commandLine);
  SlotMap& map = form.Ports().Map();
  // Bits of absent ports drop out: with four drives present (0xF), 0x5 selects ports 0 and 2,
  // while 0x30 selects nothing.
  map.SelectedSlotMask = mask == 0 ? map.PresentSlotMask : (mask & map.PresentSlotMask);
  return form;
}

bool RunWindowTest::WaitForRunEnd(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // An idle run is not enough: a port's worker may still be held in its slot, so the wait ends
    // only when every slot is null as well.
    if (form_ && form_->RunIdle()) {
      bool workers = false;
      for (const auto& w : form_->RunState().SlotThreads) workers = workers || w != nullptr;
      if (!workers) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::string RunWindowTest::StatusText(int port) { return SystemText(form_->PortPanel(port).LB_DeviceStatus); }

std::string RunWindowTest::Caption(const char* name) {
  auto* w = Control<QWidget>(name);
  return w == nullptr ? std::string() : SystemText(w);
}

}  // namespace vorlane::app::test
