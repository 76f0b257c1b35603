#pragma once

// Loading and binding of the two vendor libraries in the program folder: the pretest
// library "OmbrivaneDll/Ombriva.dll" and the pass-through library "VX5140QEDLL.dll".
// Both are loaded once, when the main window is created, bound entry by entry by their
// exported names into the one VendorDllTable of the station, and freed when the window
// closes; nothing is rebound in between. Everything here runs on the window thread.
//
// Station switches. The station settings record belongs to the configuration layer,
// which sits above this one, so the binder never reads it: the caller copies the few
// switches it needs into VendorDllSwitches (named by their System.ini keys) and passes
// the record's RomCodeTagBound field by reference for the binder to set. A plain value
// argument keeps the binder testable with any combination of switches and keeps the
// dependency pointing downwards.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/DynamicLibrary.h"
#include "protocol/VendorEntries.h"

namespace vorlane::device {

// The [OPTION] switches of the station settings that the binder and the window title
// read; the caller fills each from the field of the same name.
struct VendorDllSwitches {
  bool Tavisk = false;
  bool Marbel = false;
  bool EnCheckProgTime = false;
  bool ShowOnlyCheckB1xMix = false;
  bool CheckB1xMix = false;
  bool ENABLECLEARSMARTTOOL = false;
  bool FixedMPTitle = false;
};

// `VendorDllTable`: one function pointer per library entry, in table order (62 pretest
// entries, then the 5 pass-through entries); empty until bound. Each member is named
// "dll" followed by the exported name (dll_QrvPtestResetDrive for
// "_QrvPtestResetDrive"). A conditional entry that was not bound stays empty, and its
// callers test it before calling.
struct VendorDllTable {
#define VORLANE_VENDOR_DLL_MEMBER(name, type) vendor::type dll##name = nullptr;
  VORLANE_PRETEST_ENTRIES(VORLANE_VENDOR_DLL_MEMBER)
  VORLANE_PASS_THROUGH_ENTRIES(VORLANE_VENDOR_DLL_MEMBER)
#undef VORLANE_VENDOR_DLL_MEMBER
};

// The bound entries of the station (all empty before LoadVendorDlls and after
// FreeVendorDlls). Workers call through them during a run; nothing writes them then.
const VendorDllTable& VendorDlls();

// Which entries are bound only under a switch.
enum class EntryCondition {
  Always,
  CheckProgTime,     // [OPTION] EnCheckProgTime
  DistinguishGrade,  // [OPTION] ShowOnlyCheckB1xMix or CheckB1xMix
  RomCodeTag,        // Tavisk off and a library date of kRomCodeTagDate or later
};

// One row of the entry table: the exported name, the position in the binding order
// (1-67), and the code that binding returns when the entry is missing.
struct VendorEntryInfo {
  std::string_view name;
  int step;
  int code;
  EntryCondition condition;
};

inline constexpr int kVendorEntryCount = vendor::kPretestEntryCount + vendor::kPassThroughEntryCount;
// The 67 rows in table order: the pretest library's first, then the pass-through's.
std::span<const VendorEntryInfo, kVendorEntryCount> VendorEntryTable();

// The oldest library that has the ROM code tag entry.
inline constexpr std::uint32_t kRomCodeTagDate = 20180713;
// Size of the answer buffer of the version entry.
inline constexpr std::size_t kVersionAnswerSize = 512;

// The library date of a version answer: characters 0-3, 5-6 and 8-9 read as one decimal
// number ("2018.07.13 ..." gives 20180713); 0 when any of them is not a digit.
std::uint32_t LibraryDateFromVersion(std::span<const char> answer);

// Binds the pretest entries of the module into the table in binding order. Each missing
// entry writes "Null dll" and its name and a line feed to the debug output and ends the
// binding with its code. The date gate asks the version entry (when Tavisk is off) before
// the pretest-step group; when the ROM code tag entry is bound, romCodeTagBound is set to
// 1. 0 when every entry that had to be bound is.
int BindPretestDll(const platform::DynamicLibrary& module, const VendorDllSwitches& switches,
                   VendorDllTable& table, std::uint32_t& romCodeTagBound);
// The same for the pass-through entries; their debug lines carry the name in capitals.
int BindVendorDll(const platform::DynamicLibrary& module, VendorDllTable& table);

// Loads and binds both libraries and initialises the pretest library; 1 when all of it
// worked, else 0 after an "ERROR" box:
//   "Load DLL fail,Error Code=%d"           the pretest library does not load
//   "Load DLL API fail,Error Code=%d"       a pretest entry is missing (its code)
//   "Init Ombriva fail,Error Code=%d"       the init entry answered other than 1
//   "Load VX5140QE DLL fail,Error Code=%d"  the pass-through library does not load
//   "Load 5140QE DLL API fail,Error Code=%d" a pass-through entry is missing (its code)
// A library that does not load adds a second line to its box: the library's path and the
// loader's reason. What was loaded or bound before a failure stays. The load error code stands for the
// system's last error: 126 (module not found) when the file is missing, 193 (not a
// valid module) when it exists but cannot be loaded. The library files are found
// without regard to the letter case of their names.
// romCodeTagBound is the station settings' RomCodeTagBound field.
int LoadVendorDlls(const VendorDllSwitches& switches, std::uint32_t& romCodeTagBound);
// Unloads both libraries and empties the table.
void FreeVendorDlls();

// The load error codes.
inline constexpr int kErrorModuleNotFound = 126;
inline constexpr int kErrorBadModule = 193;

}  // namespace vorlane::device
