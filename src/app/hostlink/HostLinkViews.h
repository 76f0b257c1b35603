#pragma once

// What the host links need of the main window. TMainForm implements these; the tests
// implement them with recorders. Every call comes on the window thread.

#include <cstdint>
#include <string_view>

namespace vorlane::app {

// The colour of a link's status label.
enum class LinkColour { Black, Green, Red };

// The serial link's controls: the group "RS232 Option" and the station page.
class SerialLinkView {
 public:
  virtual ~SerialLinkView() = default;
  // Label_RS232CurrentStatus: "Standby", "Connected", "Connect Fail".
  virtual void SetSerialStatus(std::string_view text, LinkColour colour) = 0;
  // Edit_RS232RcvString: the last received text.
  virtual void SetSerialReceivedText(std::string_view text) = 0;
  // Station-page controls by objectName (Button_ZEPStart, GroupBox_ZEPTesterPower, ...).
  virtual void SetControlVisible(std::string_view name, bool visible) = 0;
  virtual void SetControlEnabled(std::string_view name, bool enabled) = 0;
  // Serves pending window events once.
  virtual void ProcessMessages() = 0;
};

// Why the last start left no run going.
enum class StartRefusal {
  None,           // a run is going, or the start had no port to take
  NotStarted,     // a check of the run start refused it (its reason shown and logged)
  SerialNotSaved  // the advanced begin serial could not be saved in the configuration
};

// What the host's serial commands and the station page's buttons do to the station.
class StationCommandHandler {
 public:
  virtual ~StationCommandHandler() = default;
  // A production run is under way (workers started and not yet finished).
  virtual bool RunGoing() const = 0;
  // Empty when the station is idle and ready for a "SCAN" or "START_TEST"; else the word
  // that names what it is doing (RUN_IN_PROGRESS, AWAITING_RESTART, ...), which the
  // host's refusal carries.
  virtual std::string_view NotReadyWord() const = 0;
  // The start-up has scanned and mapped the ports: a command can be taken.
  virtual bool StartUpDone() const = 0;
  // SBT_ScanDevice: clear the panels, scan and map, refresh, clear the port results.
  virtual void ScanDevicesClick() = 0;
  // The ports chosen for the next run (SelectedSlotMask).
  virtual std::uint32_t SelectedSlotMask() const = 0;
  virtual void SetSelectedSlotMask(std::uint32_t mask) = 0;
  // BTN_MultiDeviceStart, BTN_RestartClick, BTN_StopClick.
  virtual void StartClick() = 0;
  // After a StartClick that left no run going: why.
  virtual StartRefusal LastStartRefusal() const = 0;
  virtual void RestartClick() = 0;
  virtual void StopClick() = 0;
  // BTN_PowerOnClick and BTN_PowerOffClick (StationPower's).
  virtual void PowerOnClick() = 0;
  virtual void PowerOffClick() = 0;
  // Stops the run before the program ends: every worker asked to stop and waited for
  // within the fail time-out, the reports and the configuration saved, the libraries
  // freed. Returns when that is done.
  virtual void StopRunForClose() = 0;
  // Ends the program at once (the message loop ends).
  virtual void CloseApplication() = 0;
};

// The TCP link's controls: the group "TCP/IP".
class TcpLinkView {
 public:
  virtual ~TcpLinkView() = default;
  // Label_CurrentTCPIPStatus: "Standby", "Connectting", "Connected", "Disconnect", "Error".
  virtual void SetTcpStatus(std::string_view text, LinkColour colour) = 0;
  // Edit_TCPRcvString: the last received text, or "Over Buffer".
  virtual void SetTcpReceivedText(std::string_view text) = 0;
  // Edit_IP1..Edit_IP4 and Edit_TCPIPPort by objectName.
  virtual void SetEditText(std::string_view name, std::string_view text) = 0;
};

}  // namespace vorlane::app
