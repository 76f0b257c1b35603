// The RDT result page in its tab: what the page asks of the station is bound here, in
// one place, and so is the start of a read-RDT-result run that its buttons ask for.
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "app/power/StationPower.h"
#include "app/window/MainForm.h"
#include "config/FlashDatabase.h"
#include "device/tester/SwitchDriver.h"
#include "inspection/pages/RDTResultPage.h"
#include "platform/Paths.h"
#include "production/images/FirmwareImageSet.h"

namespace vorlane::app {

void TMainForm::BuildRdtPage(QWidget* page) {
  inspection::RDTPageStation station;
  station.runState = runState_.get();
  station.settings = &config::SystemIniRecord();
  station.portHasController = [this](int port) { return ports_->Entry(port).controller != nullptr; };
  station.portLocationId = [this](int port) { return ports_->Entry(port).locationId; };
  station.deviceLabel = [this](int port) {
    const QLabel* label = panels_.at(static_cast<std::size_t>(port)).LB_Device;
    return label != nullptr ? SystemText(label) : std::string();
  };
  station.slotCount = [] { return static_cast<int>(device::GetSwitchSlotCount(0)); };
  station.runGoing = [this] { return ports_->RunGoing(); };
  station.switchDriverReady = [] { return device::IsSwitchDriverReady(); };
  station.devicePanelEnabled = [this] { return PL_Device->isEnabled(); };
  // Powers the ports on again: the run control's normal stop, which the power sequences
  // own.
  station.normalStopButton = [this] { power_->NormalStopButton(); };
  station.lockMainPanel = [this] { LockMainPanel(); };
  station.unlockMainPanel = [this] { UnlockMainPanel(); };
  station.lookUpFlashPart = [this] {
    return config::CMB_FlashListChange(*parameterPage_, config::FlashParameterRecordInstance());
  };
  station.startReadRDTResultRun = [this] { StartReadRDTResultRun(); };
  station.processMessages = [] { QCoreApplication::processEvents(); };
  station.prepareDriveRead = [this](inspection::RDTDriveRead& read) {
    config::SystemIni& settings = config::SystemIniRecord();
    read.images = &production::FirmwareImageSetInstance();
    read.load = PageFirmwareLoadRequest();
    read.flash = &config::FlashParameterRecordInstance();
    read.configuration = &record_;
    read.settings = &settings;
    read.scan.UsbBridgeMode = ports_->UsbBridgeMode();
    read.scan.FailTimeOut = record_.FailTimeOut;
    read.allocate = runState_->Services.Allocate;
  };
  station.programFolder = platform::ProgramFolder();
  rdtPage_ = new inspection::TRDTResultPage(page, std::move(station));
  auto* fill = new QVBoxLayout(page);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(rdtPage_);
}

void TMainForm::StartReadRDTResultRun() {
  record_.ReadRDTResultRun = 1;
  ++readRDTResultRunsStarted_;
  BTN_MultiDeviceStartClick();
}

}  // namespace vorlane::app
