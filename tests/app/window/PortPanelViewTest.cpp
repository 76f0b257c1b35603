// The per-port view of the main window: a worker's run on a simulated port reaches that
// port's controls through the window thread, and only while the main page is shown.
#include "app/window/PortPanelView.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QToolButton>

#include "app/window/WindowStation.h"
#include "config/SystemIni.h"
#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllScan.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/results/TraceFiles.h"
#include "production/run/RunOptions.h"

namespace vorlane::app::test {
namespace {

using PortPanelViewTest = WindowStationTest;

// Follows a run's results to a port's controls. RunState holds a record and a view for each port;
// text, gauge and colour given to the view are read back from the labels and the progress bar.
// Most tests call the view directly, while the last one runs a real worker on a simulated drive
// and has to keep this thread's events moving until the worker is done. FontColour reads the
// colour from a property on the control, and HandleOf finds the library handle that the worker
// needs.
std::uint64_t FontColour(QWidget* w) { return w->property("runFontColour").toULongLong(); }

// The library's drive handle of the drive with this serial.
vendor::DriveHandle* HandleOf(const std::string& serial) {
  device::DriveHandleInfo& handles = device::LibraryDrives().driveHandleInfo;
  // The handle table belongs to the library and is shared, so the drives are scanned only when it
  // is still empty.
  if (handles.count == 0) device::ScanDevicesByDll({});
  std::vector<std::uint8_t> status(vendor::kStatusTableSize);
  for (std::size_t i = 0; i < handles.count; ++i) {
    std::array<std::uint8_t, 4096> identify{};
    // The result points into the library's table; the caller does not own it.
    vendor::DriveHandle* handle = &handles.handles[i];
    // Zero means that the call failed, and that drive is passed over.
    if (device::VendorDlls().dll_QrvNVMeIdentifyDevice(handle, identify.data(), 8, 0, 1, status.data()) == 0) continue;
    // Bytes 4 to 23 of the Identify data are the serial number, 20 characters padded at the end.
    // Trimming turns "SN-D0" and its 15 spaces into the plain text.
    std::string found(identify.begin() + 4, identify.begin() + 24);
    while (!found.empty() && (found.back() == ' ' || found.back() == '\0')) found.pop_back();
    if (found == serial) return handle;
  }
  return nullptr;
}

TEST_F(PortPanelViewTest, PortRecordsFollowThePortMapAfterTheFirstShow) {
  Build(kTwelveSlotStation);
  TMainForm& form = Open();
  production::RunState& state = form.RunState();
  for (int p = 0; p < 12; ++p) {
    const production::SlotRunRecord& record = state.Slot(p);
    EXPECT_EQ(record.PortIndex, static_cast<std::uint32_t>(p));
    // An ASSERT, since the next line follows this pointer.
    ASSERT_NE(record.SlotMap, nullptr);
    EXPECT_EQ(record.SlotMap->Controller, form.Ports().Map().entries[static_cast<std::size_t>(p)].controller) << p;
    EXPECT_NE(state.Views[static_cast<std::size_t>(p)], nullptr);
  }
  // Slot 0 has a drive and slot 1 has none, yet both have a record and a view.
  EXPECT_NE(state.Slot(0).SlotMap->Controller, nullptr);
  EXPECT_EQ(state.Slot(1).SlotMap->Controller, nullptr);
}

TEST_F(PortPanelViewTest, StatusReachesThePanelOnlyOnTheMainPage) {
  Build(kTwelveSlotStation);
  TMainForm& form = Open();
  production::PortView& view = *form.RunState().Views[0];
  // The arguments are the text, the gauge value and the font colour, checked in turn below.
  view.ShowStatus("Init Memory Fail", 5, production::kColourRed);
  EXPECT_EQ(SystemText(Control<QLabel>("LB_DeviceStatus1")), "Init Memory Fail");
  EXPECT_EQ(FontColour(Control<QLabel>("LB_DeviceStatus1")), production::kColourRed);
  EXPECT_EQ(Control<QProgressBar>("CG_Device1")->value(), 5);

  auto* tabs = Control<QTabWidget>("PC_Main");
  tabs->setCurrentWidget(Control<QWidget>("TS_IDTable"));
  // Text and gauge are noted after the page change, so anything the change itself does is not
  // taken for an effect of ShowStatus.
  const std::string before = SystemText(Control<QLabel>("LB_DeviceStatus1"));
  const int gauge = Control<QProgressBar>("CG_Device1")->value();
  view.ShowStatus("elsewhere", 50, production::kColourGreen);
  EXPECT_EQ(SystemText(Control<QLabel>("LB_DeviceStatus1")), before);
  EXPECT_EQ(Control<QProgressBar>("CG_Device1")->value(), gauge);
  // Identity, capacity and run mode are not page-bound.
  view.ShowRunMode("ISP", production::kColourBlack);
  EXPECT_EQ(SystemText(Control<QLabel>("LB_DeviceMode1")), "ISP");
  EXPECT_EQ(Control<QLabel>("LB_DeviceMode1")->alignment(), Qt::AlignCenter);
}

TEST_F(PortPanelViewTest, APanelShowsOneAmpersandWhereTheStatusDoublesIt) {
  Build(kTwelveSlotStation);
  TMainForm& form = Open();
  production::PortView& view = *form.RunState().Views[0];
  struct Case {
    const char* status;
    const char* shown;
  };
  // Two ampersands show as one and four as two. The last case has none and shows that the line
  // break loses its carriage return on the label.
  const Case cases[] = {
      {"Copy Compare Read && Compare (250/1000)", "Copy Compare Read & Compare (250/1000)"},
      {"Copy Compare Write &&&& Read", "Copy Compare Write && Read"},
      {"Pass! Firmware : ROM00001 \r\nPretest Total FBlock Bad:2, Spare FBlock:77",
       "Pass! Firmware : ROM00001 \nPretest Total FBlock Bad:2, Spare FBlock:77"},
  };
  for (const Case& c : cases) {
    view.ShowStatus(c.status, 99, production::kColourBlack);
    // SystemText gives the status as it was passed in, while the label's own text() gives what is
    // drawn.
    EXPECT_EQ(SystemText(Control<QLabel>("LB_DeviceStatus1")), c.status) << "the record keeps the system's text";
    EXPECT_EQ(Control<QLabel>("LB_DeviceStatus1")->text().toStdString(), c.shown);
  }
}

TEST_F(PortPanelViewTest, AWorkerWithNoStepsShowsTheDriveAndItsPassOnThePortsPanel) {
  Build(kTwelveSlotStation);
  TMainForm& form = Open();
  production::RunState& state = form.RunState();
  state.ResultFolder = production::CreateResultFolders(state.ProgramFolder);
  production::SlotRunRecord& record = state.Slot(0);
  // A default configuration record asks for no steps, so the worker goes straight from the drive's
  // identity to its pass.
  production::CopyRunOptionsToSlot(record, config::ConfigRecord{}, config::SystemIniRecord(), state, 12);
  record.SerialNumber = {'S', 'N', '-', 'D', '0'};
  production::StampSlotRunStart(record);
  record.DriveHandle = HandleOf("SN-D0");
  ASSERT_NE(record.DriveHandle, nullptr);

  auto worker = production::InitQrvDiskThread::Create(state, true);
  ASSERT_NE(worker, nullptr);
  production::SetThreadSlot(*worker, record);
  state.SlotThreads[0] = std::move(worker);
  // The bit is set before the worker is resumed. Otherwise the loop below could find the mask at 0
  // and leave at once, or the bit could be set after the worker had finished and never be cleared.
  state.SetRunningMask(1);
  production::ResumeRunWorkers(state);
  // The worker's updates are carried out on this thread, so it must process events here; simply
  // waiting would hold them back.
  while (state.RunningMask() != 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The mask can drop before the thread has ended, so the thread is waited for before its result
  // is read.
  state.SlotThreads[0]->WaitFor();

  EXPECT_EQ(state.SlotThreads[0]->Passed, 1);
  const std::string identity = SystemText(Control<QLabel>("LB_Device1"));
  EXPECT_EQ(identity.substr(0, 14), "[Port1]FW Rev:") << identity;
  EXPECT_NE(identity.find("SN:SN-D0"), std::string::npos) << identity;
  EXPECT_NE(SystemText(Control<QToolButton>("SBT_Device1")).find("Disk1:"), std::string::npos);
  EXPECT_EQ(FontColour(Control<QLabel>("LB_DeviceStatus1")), production::kColourGreen);
  EXPECT_EQ(SystemText(Control<QLabel>("LB_DeviceStatus2")), "") << "another port's panel stays as it was";
}

}  // namespace
}  // namespace vorlane::app::test
