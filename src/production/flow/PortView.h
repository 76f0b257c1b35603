#pragma once

// What a worker shows on its port's panel. The main window implements it over the
// port's controls (CG_Device<n>, LB_DeviceStatus<n>, LB_Device<n>, SBT_Device<n>,
// LB_DeviceMode<n>, and on the station page Label_PanelDeviceStatus<p> and Panel_Port<p>);
// tests use RecordingPortView.
//
// Every call runs on the window thread: the worker hands it over through
// RunOnWindowThread and waits for it. A view therefore never locks against the worker,
// and the worker never holds a run mutex while it waits (WindowCall.h).
//
// Colours are the station's 0x00BBGGRR values: 0x8000 green, 0xFF red, 0xFF0000 blue,
// 0x808080 grey, 0 black, 0x8000000F the button face of the system palette.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane::production {

// The panel's debug line when more than one kind of a port's files was lost.
inline constexpr std::string_view kFilesNotWrittenText = "Files not written";

inline constexpr std::uint32_t kColourGreen = 0x8000;
inline constexpr std::uint32_t kColourRed = 0xFF;
inline constexpr std::uint32_t kColourBlue = 0xFF0000;
inline constexpr std::uint32_t kColourGrey = 0x808080;
inline constexpr std::uint32_t kColourBlack = 0;
inline constexpr std::uint32_t kColourWhite = 0xFFFFFF;
inline constexpr std::uint32_t kColourLime = 0xFF00;
inline constexpr std::uint32_t kColourButtonFace = 0x8000000F;

class PortView {
 public:
  virtual ~PortView() = default;

  // UpdateStatusPanel: when the main page (TS_MultiDevice) is the one shown, the gauge's
  // fore colour := black and its position := percent; the status label's font colour :=
  // colour and its caption := text. On any other page nothing changes.
  virtual void ShowStatus(const std::string& text, std::int32_t percent, std::uint32_t colour) = 0;
  // LB_Device<n>'s caption: the drive's identity ("[Port%d]FW Rev:...").
  virtual void ShowIdentity(const std::string& caption) = 0;
  // SBT_Device<n>'s caption: model and capacity.
  virtual void ShowModelCapacity(const std::string& caption) = 0;
  // LB_DeviceMode<n>: centred; the caption emptied first, then this caption and colour.
  virtual void ShowRunMode(const std::string& caption, std::uint32_t colour) = 0;
  // The station page's short result: Label_PanelDeviceStatus<p>'s caption and font
  // colour, and Panel_Port<p>'s colour.
  virtual void ShowStationResult(const std::string& caption, std::uint32_t labelColour,
                                 std::uint32_t panelColour) = 0;
  // The panel's debug line LB_DeviceDebug<n>: what the worker could not write of its
  // trace log and dumps ("Trace not written", "Dumps not written", "Files not written"
  // for both; the debug log names the files); empty clears it. The run's finish adds a
  // marker file it could not write to the same line.
  virtual void ShowWriteProblem(const std::string& text) = 0;
};

}  // namespace vorlane::production
