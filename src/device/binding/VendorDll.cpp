/*
 * Resolves the exported functions of two vendor libraries by name and keeps their addresses in one
 * static table that the rest of the program calls through. A constant list gives each entry its
 * binding step, failure code and condition, and compile-time checks hold that list in line with
 * the setters that fill the table. LoadVendorDlls drives the sequence: load the pretest library,
 * bind it, call its init entry, then load and bind the pass-through library, stopping at the first
 * failure. Binding goes by step and not by row, so the lowest step that fails decides the code
 * shown. FreeVendorDlls undoes it all.
 */
#include "device/binding/VendorDll.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <type_traits>

#include "platform/Messages.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::device {
namespace {

using Condition = EntryCondition;

// Table order, with the binding step and the load-failure code of each entry.
constexpr std::array<VendorEntryInfo, kVendorEntryCount> kEntries = {{
    {"_QRVGetOmbrivaDllVersion", 2, 2, Condition::Always},
    {"_QRVInitOmbrivaDll", 1, 1, Condition::Always},
    {"_QrvPtestScanEraseBadBlock", 17, 18, Condition::Always},
    {"_QrvPtestSetSystemBlockAndBoundaryBlock", 21, 22, Condition::Always},
    {"_QrvPtestCalculateInfoBlockBufSize", 24, 25, Condition::Always},
    {"_QrvPtestGenInfoBlockBuf", 25, 26, Condition::Always},
    {"_QrvPtestWriteMpInfo", 29, 30, Condition::Always},
    {"_QrvPtestSaveInfoBlock", 26, 27, Condition::Always},
    {"_QrvPtestScanOrgBadBlock", 16, 17, Condition::Always},
    {"_QrvPtestGetFlashId", 3, 3, Condition::Always},
    {"_QrvPtestDownloadMpisp", 7, 7, Condition::Always},
    {"_QrvPtestResetDrive", 4, 4, Condition::Always},
    {"_QrvPtestReadDriveInfo", 5, 5, Condition::Always},
    {"_QrvPtestCheckRunMode", 6, 6, Condition::Always},
    {"_QrvPtestFlashConnectivityTest", 10, 10, Condition::Always},
    {"_QrvPtestSetChCeMap", 11, 11, Condition::Always},
    {"_QrvPtestTranDriveSettingTableToParamTable", 12, 12, Condition::Always},
    {"_QrvPtestSetCardMode", 13, 13, Condition::Always},
    {"_QrvPtestGenBadBlockBitMap", 18, 19, Condition::Always},
    {"_QrvPtestCalBadBlockCnt", 19, 20, Condition::Always},
    {"_QrvPtestSetDiskCapacity", 23, 24, Condition::Always},
    {"_QrvPtestDownloadIsp", 27, 28, Condition::Always},
    {"_QrvPtestSramTest", 9, 9, Condition::Always},
    {"_QrvPtestTranAdj", 14, 15, Condition::Always},
    {"_QrvPtestChkGPIOSetting", 30, 31, Condition::Always},
    {"_QrvPtestDumpSysBlock", 8, 8, Condition::Always},
    {"_QrvPtestRefRTLastBad", 35, 61, Condition::Always},
    {"_QrvPtestTranRTC", 31, 14, Condition::Always},
    {"_QrvPtestSetPMIC", 32, 59, Condition::Always},
    {"_QrvPtestReadRomVersion", 33, 60, Condition::Always},
    {"_QRVPtestProgramDummyAll", 15, 16, Condition::Always},
    {"_QrvPtestCheckRDTReport", 20, 21, Condition::Always},
    {"_QrvPtestGenDiffAddrTable", 22, 23, Condition::Always},
    {"_QRVPtestShallowEraseFix", 36, 70, Condition::Always},
    {"_QrvPtestChkProgTime", 37, 71, Condition::CheckProgTime},
    {"_QrvPtestDistinguishGrade", 38, 76, Condition::DistinguishGrade},
    {"_QrvPtestRomCodeTag", 39, 78, Condition::RomCodeTag},
    {"_QrvPtestCompareInfoCheckSum", 28, 29, Condition::Always},
    {"_QrvNVMeOpenPCIeDrive", 40, 36, Condition::Always},
    {"_QrvNVMeClosePCIeDrive", 41, 37, Condition::Always},
    {"_QrvNVMePassThrough", 42, 38, Condition::Always},
    {"_QrvNVMeReadSector", 43, 39, Condition::Always},
    {"_QrvNVMeWriteSector", 44, 40, Condition::Always},
    {"_QrvNVMeIdentifyDevice", 45, 41, Condition::Always},
    {"_QrvNVMeStopDevDriver", 46, 42, Condition::Always},
    {"_QrvNVMeRecoveryDevDriver", 47, 43, Condition::Always},
    {"_QrvNVMeFormat", 48, 72, Condition::Always},
    {"_QrvNVMeWriteLba", 49, 73, Condition::Always},
    {"_QrvNVMeReadLba", 50, 74, Condition::Always},
    {"_QrvDataInVendorCmdReadFlashId", 51, 44, Condition::Always},
    {"_QrvDataInVendorCmdReadRam", 52, 45, Condition::Always},
    {"_QrvDataInVendorCmdFlashConnectivityTest", 53, 46, Condition::Always},
    {"_QrvDataInVendorCmdReadPhysicalPage", 54, 47, Condition::Always},
    {"_QrvDataInVendorCmdReadDriveInfo", 55, 48, Condition::Always},
    {"_QrvDataInVendorCmdReadGlobEraseCnt", 56, 54, Condition::Always},
    {"_QrvDataInVendorCmdReadPhysicalPageForRDT", 34, 57, Condition::Always},
    {"_QrvDataOutVendorCmdDownloadFirmware", 57, 49, Condition::Always},
    {"_QrvDataOutVendorCmdWriteRam", 58, 50, Condition::Always},
    {"_QrvDataOutVendorCmdWritePhysicalPage", 59, 51, Condition::Always},
    {"_QrvDataOutVendorCmdProgSpiRom", 60, 58, Condition::Always},
    {"_QrvNonDataVendorCmdErasePhysicalBlock", 61, 52, Condition::Always},
    {"_QrvNonDataVendorCmdResetCpu", 62, 53, Condition::Always},
    // The pass-through library.
    {"_NVMePassThruVendor", 63, 55, Condition::Always},
    {"_NVMePassThruVendorIOCTL", 64, 56, Condition::Always},
    {"_SetDeviceTimeOutNVMe", 65, 62, Condition::Always},
    {"_SCSICDBPassThru", 66, 77, Condition::Always},
    // The physical id is never used; its code is one no other entry has.
    {"_GetPhysicalId", 67, 75, Condition::Always},
}};

// Where each row's address goes in the table, generated from the entry list itself so
// that names, types and members cannot drift apart.
template <auto Member>
void StoreEntry(VendorDllTable& table, void* address) {
  using Pointer = std::remove_reference_t<decltype(table.*Member)>;
  // The cast takes its type from the member, so the signature used in later calls is whatever the
  // entry list declares for that name. The compiler cannot compare it with the real export, so a
  // wrong type in the list builds without complaint.
  table.*Member = reinterpret_cast<Pointer>(address);
}

// Pairs an exported name with the setter of its table member. The members have different function
// pointer types, so one loop can fill them only through setters that share a signature.
struct EntrySlot {
  std::string_view name;
  void (*store)(VendorDllTable&, void*);
};

// One list entry supplies both halves of a slot: _QrvPtestResetDrive becomes the text
// "_QrvPtestResetDrive" and the member dll_QrvPtestResetDrive.
#define VORLANE_VENDOR_DLL_SLOT(name, type) EntrySlot{#name, &StoreEntry<&VendorDllTable::dll##name>},
constexpr std::array<EntrySlot, kVendorEntryCount> kSlots = {
    VORLANE_PRETEST_ENTRIES(VORLANE_VENDOR_DLL_SLOT) VORLANE_PASS_THROUGH_ENTRIES(VORLANE_VENDOR_DLL_SLOT)};
#undef VORLANE_VENDOR_DLL_SLOT

// BindRow uses one row number for two arrays: it looks up the name from kEntries and stores
// through kSlots. If two rows were swapped in only one of them, a function's address would land in
// another function's pointer, so the names are compared row by row while compiling.
constexpr bool RowsFollowTheEntryList() {
  for (int i = 0; i < kVendorEntryCount; ++i)
    if (kEntries[i].name != kSlots[i].name) return false;
  return true;
}
static_assert(RowsFollowTheEntryList(), "the entry table must list the library entries in table order");

// The binding order: rows sorted by step; the steps are 1 to 67, each once, the
// pretest library's before the pass-through library's.
constexpr std::array<int, kVendorEntryCount> BindingOrder() {
  std::array<int, kVendorEntryCount> order{};
  for (int i = 0; i < kVendorEntryCount; ++i) order[i] = i;
  // Sorts row numbers and leaves the rows in place. The order begins 1, 0, 9: the init entry (step
  // 1), the version entry (step 2), then _QrvPtestGetFlashId (step 3).
  std::sort(order.begin(), order.end(), [](int a, int b) { return kEntries[a].step < kEntries[b].step; });
  return order;
}
constexpr std::array<int, kVendorEntryCount> kBindingOrder = BindingOrder();

// After sorting, position i must hold step i + 1, so a repeated or skipped step stops the build.
constexpr bool StepsAreOneToSixtySeven() {
  for (int i = 0; i < kVendorEntryCount; ++i)
    if (kEntries[kBindingOrder[i]].step != i + 1) return false;
  // The two bind functions split the order at kPretestEntryCount. A pass-through row before that
  // point would be looked up in the pretest module.
  for (int i = 0; i < vendor::kPretestEntryCount; ++i)
    if (kBindingOrder[i] >= vendor::kPretestEntryCount) return false;
  return true;
}
static_assert(StepsAreOneToSixtySeven(), "every entry has its own step, pretest entries first");

// The pretest-step group begins with this step; the library date is worked out first.
constexpr int kFirstPtestStep = 3;

// Holds the modules together with the table because the table's addresses point into them and mean
// something only while both stay loaded.
struct VendorDllState {
  platform::DynamicLibrary pretest;
  platform::DynamicLibrary passThrough;
  VendorDllTable table;
};

// Built on first use and kept until the program ends, so references to the table stay valid across
// loading and freeing.
VendorDllState& State() {
  static VendorDllState state;
  return state;
}

// Works only once the version entry is bound. An empty pointer or an answer other than 1 gives
// date 0, which lies below kRomCodeTagDate and so keeps the ROM code tag entry unbound.
std::uint32_t AskLibraryDate(const VendorDllTable& table) {
  if (table.dll_QRVGetOmbrivaDllVersion == nullptr) return 0;
  // One byte more than the library may write, so the text always ends.
  std::array<char, kVersionAnswerSize + 1> answer{};
  if (table.dll_QRVGetOmbrivaDllVersion(answer.data(), 1) != 1) return 0;
  return LibraryDateFromVersion(std::span<const char>(answer.data(), kVersionAnswerSize));
}

// A false result means the entry is skipped, which is no failure. The date limit is inclusive:
// with Tavisk off, 20180712 is refused and 20180713 accepted.
bool ShouldBind(EntryCondition condition, const VendorDllSwitches& switches, std::uint32_t libraryDate) {
  switch (condition) {
    case EntryCondition::Always:
      return true;
    case EntryCondition::CheckProgTime:
      return switches.EnCheckProgTime;
    case EntryCondition::DistinguishGrade:
      return switches.ShowOnlyCheckB1xMix || switches.CheckB1xMix;
    case EntryCondition::RomCodeTag:
      return !switches.Tavisk && libraryDate >= kRomCodeTagDate;
  }
  return false;
}

// Binds one row; on a missing entry writes its debug line and gives its code.
int BindRow(const platform::DynamicLibrary& module, int row, VendorDllTable& table, bool capitalName) {
  const VendorEntryInfo& entry = kEntries[row];
  void* address = module.Entry(entry.name);
  // The member keeps its earlier value when the name is not found. The codes in the table are all
  // nonzero, so 0 is free to mean success, and they need not equal the step: _QrvPtestTranRTC is
  // step 31 but reports 14.
  if (address == nullptr) {
    std::string name = capitalName ? platform::ToUpper(entry.name) : std::string(entry.name);
    platform::DebugOutput("Null dll" + name + "\n");
    return entry.code;
  }
  kSlots[row].store(table, address);
  return 0;
}

// Works the code out from the disk after the load has failed. A file that is present but lacks a
// dependency gives 193; a folder of that name, or an error while looking, gives 126, since the
// error_code overload returns false instead of throwing.
int LoadErrorCode(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? kErrorBadModule : kErrorModuleNotFound;
}

// The box of a library that does not load: its code on the first line, as the line's
// people know it; on the second the library's path and the loader's own words (a missing
// file, a missing dependency, a file that is no library), which the code alone does not
// tell an operator at a desktop.
void ShowLoadFailure(const char* what, const std::filesystem::path& path, const platform::DynamicLibrary& library) {
  platform::DebugPrintf("[Vorlane]%s: %s\n", what, library.LastError().c_str());
  const std::string absolute = std::filesystem::absolute(path).string();
  std::string reason = library.LastError();
  // The loader's text may already open with the path; it is put in front only when it does not, so
  // the box shows it once.
  if (!reason.starts_with(absolute)) reason = absolute + ": " + reason;
  // The reason goes in as an argument, not as part of the format, so a percent sign in a path is
  // printed as it is.
  platform::ShowError(platform::Format("%s,Error Code=%d\r\n%s", what, LoadErrorCode(path), reason.c_str()));
}

}  // namespace

// Hands out the live table, not a copy: a caller that keeps the reference sees the pointers turn
// empty after FreeVendorDlls, while one that copied a pointer out does not.
const VendorDllTable& VendorDlls() { return State().table; }

std::span<const VendorEntryInfo, kVendorEntryCount> VendorEntryTable() { return kEntries; }

std::uint32_t LibraryDateFromVersion(std::span<const char> answer) {
  // Positions 4 and 7 hold the separators and are not checked, so "2018/07/13" reads the same as
  // "2018.07.13".
  static constexpr std::size_t kDatePositions[] = {0, 1, 2, 3, 5, 6, 8, 9};
  std::uint32_t date = 0;
  for (std::size_t position : kDatePositions) {
    if (position >= answer.size()) return 0;
    char c = answer[position];
    if (c < '0' || c > '9') return 0;
    // For "2018.07.13" the value grows to 2018, then 201807, then 20180713. Eight digits reach
    // 99999999 at most, which fits in 32 bits.
    date = date * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return date;
}

// Stops at the first entry that cannot be found and leaves those already bound in the table.
int BindPretestDll(const platform::DynamicLibrary& module, const VendorDllSwitches& switches,
                   VendorDllTable& table, std::uint32_t& romCodeTagBound) {
  std::uint32_t libraryDate = 0;
  for (int i = 0; i < vendor::kPretestEntryCount; ++i) {
    const int row = kBindingOrder[i];
    const VendorEntryInfo& entry = kEntries[row];
    // Steps 1 and 2 are bound by now, so the version pointer is filled; asking any earlier would
    // give 0. The version entry is thus called before LoadVendorDlls calls the init entry. With
    // Tavisk on it is not asked, and the date stays 0.
    if (entry.step == kFirstPtestStep && !switches.Tavisk) libraryDate = AskLibraryDate(table);
    if (!ShouldBind(entry.condition, switches, libraryDate)) continue;
    if (int code = BindRow(module, row, table, false); code != 0) return code;
    // The flag is only ever raised here. When the entry is skipped or binding ends before it, the
    // caller's value stays as it was.
    if (entry.condition == EntryCondition::RomCodeTag) romCodeTagBound = 1;
  }
  return 0;
}

// Carries on in the binding order where BindPretestDll ends. Conditions are not looked at, because
// the pass-through rows are all marked Always; a conditional row added there would be bound
// regardless.
int BindVendorDll(const platform::DynamicLibrary& module, VendorDllTable& table) {
  for (int i = vendor::kPretestEntryCount; i < kVendorEntryCount; ++i)
    if (int code = BindRow(module, kBindingOrder[i], table, true); code != 0) return code;
  return 0;
}

// Each failure returns at once, so the pass-through library is not touched until the pretest
// library is bound and initialised.
int LoadVendorDlls(const VendorDllSwitches& switches, std::uint32_t& romCodeTagBound) {
  VendorDllState& state = State();
  const std::filesystem::path folder = platform::ProgramFolder();

  const std::filesystem::path pretestPath = platform::ResolvePathIgnoreCase(folder, "OmbrivaneDll\\Ombriva.dll");
  if (!state.pretest.Load(pretestPath)) {
    ShowLoadFailure("Load DLL fail", pretestPath, state.pretest);
    return 0;
  }
  if (int code = BindPretestDll(state.pretest, switches, state.table, romCodeTagBound); code != 0) {
    platform::ShowError(platform::Format("Load DLL API fail,Error Code=%d", code));
    return 0;
  }
  // Called without a null test: the init entry is unconditional, so a code of 0 from
  // BindPretestDll means its pointer is filled.
  const std::uint8_t answer = state.table.dll_QRVInitOmbrivaDll();
  if (answer != 1) {
    platform::ShowError(platform::Format("Init Ombriva fail,Error Code=%d", answer));
    return 0;
  }

  const std::filesystem::path passPath = platform::ResolvePathIgnoreCase(folder, "VX5140QEDLL.dll");
  if (!state.passThrough.Load(passPath)) {
    ShowLoadFailure("Load VX5140QE DLL fail", passPath, state.passThrough);
    return 0;
  }
  // Runs on the same table, adding to the pretest entries bound above.
  if (int code = BindVendorDll(state.passThrough, state.table); code != 0) {
    platform::ShowError(platform::Format("Load 5140QE DLL API fail,Error Code=%d", code));
    return 0;
  }
  return 1;
}

// The table is emptied by assignment in place, so references handed out by VendorDlls stay valid
// and read empty pointers.
void FreeVendorDlls() {
  VendorDllState& state = State();
  // Empty the table first: no pointer may outlive its module.
  state.table = VendorDllTable{};
  // The modules go in the reverse of the order in which they were loaded.
  state.passThrough.Unload();
  state.pretest.Unload();
}

}  // namespace vorlane::device
