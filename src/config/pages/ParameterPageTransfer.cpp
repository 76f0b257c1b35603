// Record to page, page to record, and the page lock.
#include <algorithm>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "config/pages/ParameterPage.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

// Both directions use Latin-1, so a byte of a record text is one character in its box and comes
// back as the same byte.
std::string Latin1(const QString& text) { return text.toLatin1().toStdString(); }
QString Shown(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// The characters a text field keeps, from the key table.
std::size_t Width(std::string ConfigRecord::* field) {
  // Finds the key that points at this same record member and returns its width, so page texts are
  // cut to the size the key table gives them. Keys of other types yield a null pointer and are
  // passed over. A text member without a key gives npos, which substr takes as no limit.
  for (const ConfigKey& k : ConfigKeys()) {
    if (const auto* text = std::get_if<std::string ConfigRecord::*>(&k.field); text != nullptr && *text == field)
      return k.width;
  }
  return std::string::npos;
}

// Builds numbered control names: "CB_CH" with 2 gives "CB_CH2".
std::string CH(const char* prefix, int i) { return prefix + std::to_string(i); }

}  // namespace

// Copies the page into the record. The serials are refreshed first, while the record still holds
// the earlier date settings, because the serial boxes copied further down must already carry the
// new date. Options whose setting hides them get a fixed value in place of what their control
// shows.
void ParameterPage::UpdateParameterFromPageUI() {
  ConfigRecord& r = record_;
  const SystemIni& s = settings_;
  // The date positions carry the time of this copy.
  if (r.EnableAutoDateMask != 0) UpdateSNFromMask();

  auto flag = [&](const char* name) -> std::uint32_t { return Check(name)->isChecked() ? 1 : 0; };
  auto index = [&](const char* name) { return static_cast<std::int32_t>(Combo(name)->currentIndex()); };
  auto text = [&](const char* name, std::string ConfigRecord::* field, std::size_t first = std::string::npos) {
    const std::string t = Latin1(Edit(name)->text());
    // The smaller of two limits wins, the caller's own and the width from the key table. Edit_IEEE
    // is called with 6, so it keeps at most 6 characters even if its key allows more.
    r.*field = t.substr(0, std::min(first, Width(field)));
  };

  // Other controls of the page.
  r.FlashPartNum = FlashListText().substr(0, Width(&ConfigRecord::FlashPartNum));
  text("Edit_FailTimeOut", &ConfigRecord::FailTimeOut);
  r.EnableFWAuth = flag("CB_EnFWAuthentication");
  r.FFUKeepCID = flag("CheckBox_KeepCID");
  // Hidden means on for this option, unlike the hidden flags further down, such as EnPreCR, which
  // are stored as 0.
  r.ModifyISPCID = s.ShowModifyISPCID != 0 ? flag("CheckBox_ModifyISPCID") : 1;
  r.FormatSet = flag("CB_Format");
  // FAT32 is 0 and NTFS is 1; anything else, including no button checked, is 2.
  // UpdateParameterPageUI reads the same coding.
  r.FormatFS = Radio("RB_FAT32")->isChecked() ? 0 : Radio("RB_NTFS")->isChecked() ? 1 : 2;

  // "Select Test Procedure".
  r.DoPretest = flag("CB_DoPretest");
  r.PretestOption = index("ComboBox_PretestOption");
  r.CheckRDTResult = flag("CB_ChkRDTMode");
  r.DisableTranAdj = flag("CB_DisableTranAdj");
  r.FormFactor = index("ComboBox_FormFactor");
  r.FlashClock = index("ComboBox_FlashClock");
  r.EnableChCeMap = flag("CB_ChCeMap");
  for (int i = 0; i < 4; ++i) {
    r.CHSelect[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(flag(CH("CB_CH", i).c_str()));
    r.CESelect[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(flag(CH("CB_CE", i).c_str()));
  }
  r.ScanBadCount = index("ComboBox_ScanBadCount");
  r.ManualDriving = flag("CB_ManualDriving");
  r.EnableEndToEnd = flag("CheckBox_EnableE2E");
  r.Enable4KChunk = flag("CheckBox_Enable4KChunk");
  r.EnableWholeCardSLC = flag("CheckBox_WholeCardSLC");
  // Either of the two settings is enough for the box to count; with both off the record gets 0.
  r.DisableODT = (s.ShowDisableODT != 0 || s.ShowRWODTAlwaysOn != 0) ? flag("CheckBox_DisableODT") : 0;
  r.DownloadSPI = flag("CB_DownloadSPI");
  r.ProgramISP = flag("CB_ProgramIsp");
  r.ProgramRDT = flag("CB_RDT");
  r.TestWritePerformance = flag("CheckBox_TestWritePerformance");
  text("Edit_WritePerformanceRequire", &ConfigRecord::MinProgSpeed);
  r.DoQC = flag("CheckBox_QC");
  r.KeepRDTResult = flag("CheckBox_KeepRDTResult");
  r.DoCopyCompare = flag("CheckBox_DoCopyCompare");
  r.ClearCopyCompare = flag("CheckBox_CCCleanCopyCompare");
  r.Pattern = index("ComboBox_CCPattern");
  // 0 means a range by percent and 1 a range by MB. Both slider values are stored in either case,
  // so the one not in use keeps its position.
  r.RangeType = Radio("RadioButton_CCRangeByPercent")->isChecked() ? 0 : 1;
  r.Percentage = Bar("TrackBar_CCRangeByPercent")->value();
  r.MB = Bar("TrackBar_CCRangeByMB")->value();
  r.CheckPCIeLane = flag("CheckBox_CheckPCIeLane");
  r.DownloadKXMPISP = flag("CheckBox_DownloadKXMPISP");

  // "Identify/Solid State Disk".
  r.SNRULE = index("CMB_UpdateSN");
  text("EDT_SNStart", &ConfigRecord::SERIALBEGIN);
  text("EDT_SNEnd", &ConfigRecord::SERIALEND);
  text("EDT_SNMask", &ConfigRecord::SERIALMASK);
  r.SNLEN = index("ComboBox_SNLength");
  // SNLEN is the list index and SerialLength the number of characters, so index 5 means 15. The 10
  // has to agree with kShortestSerial, which ComboBox_SNLengthChange adds to the same index.
  r.SerialLength = r.SNLEN + 10;
  r.EnableAutoDateMask = flag("CheckBox_AutoDateMask");
  text("Edit_MaskStartPos", &ConfigRecord::MaskStartPos);
  text("Edit_MaskEndPos", &ConfigRecord::MaskEndPos);
  text("Edit_HexChar", &ConfigRecord::HexChar);
  text("EDT_ModelName", &ConfigRecord::ModelName);
  text("Edit_FWRevision", &ConfigRecord::FWRevision);
  r.CapacityMethod = index("ComboBox_CapacityMethod");
  // This index has a meaning only within the list of the capacity method stored above, so the two
  // belong together.
  r.DiskSizeIndex = index("ComboBox_DiskSize");
  text("Edit_ManualCapacitySectors", &ConfigRecord::ManualSize);
  r.EnableInternalIntlv = flag("CB_InternalIntv");
  r.InternalIntlvIndex = index("ComboBox_InternalIntv");
  r.EnableExternalIntlv = flag("CB_ExternalIntv");
  r.ExternalIntlvIndex = index("ComboBox_ExternalIntv");
  r.SpareRatioIndex = index("ComboBox_SpareRatio");
  r.PCIeSpeedIndex = index("ComboBox_PCIeSpeed");
  r.PCIeLaneIndex = index("ComboBox_PCIeLane");
  text("Edit_IEEE", &ConfigRecord::IEEE, 6);
  text("Edit_EUI64", &ConfigRecord::EUI64, 16);

  // "CID(Lightswitch) Setting".
  text("Edit_PciVID", &ConfigRecord::PCIVendorID, 4);
  text("Edit_PciDID", &ConfigRecord::PCIDeviceID, 4);
  text("Edit_PciSSVID", &ConfigRecord::PCISubsystemVendorID, 4);
  text("Edit_PciSSID", &ConfigRecord::PCISubSystemID, 4);
  text("Edit_NVMeVID", &ConfigRecord::NVMeVendorID, 4);
  text("Edit_NVMeSSVID", &ConfigRecord::NVMeSSVID, 4);
  r.NPSS = s.EnModifyNPSS != 0 ? index("ComboBox_NPSS") : 0;
  r.EnOutputUART = flag("CB_OutputUART");
  r.EnPreCR = s.ShowPreCR != 0 ? flag("CheckBox_PreCR") : 0;
  r.DisableHMB = s.ShowDisableHMB != 0 ? flag("CheckBox_DisableHMB") : 0;
  r.MultiNameSpace = s.ShowMultiNameSpace != 0 ? flag("CheckBox_EnableNameSpace") : 0;
  r.ModifyVDT = s.ShowModifyVDT != 0 ? flag("CheckBox_ModifyVDT") : 0;
  r.ASPMSupport = index("ComboBox_ASPMSupport");
  r.ASPM_L1_1 = flag("CB_ASPM_L11Support");
  r.ASPM_L1_2 = flag("CB_ASPM_L12Support");
  r.PS0SysClock = index("ComboBox_PS0SysClock");
  r.PS0LDPCClock = index("ComboBox_PS0LDPCClock");
  r.PS0FlashClock = index("ComboBox_PS0FlashClock");
  r.EnThermalThrottle = flag("CB_EnThermalThrottle");
  r.MT1 = index("ComboBox_MT1");
  r.MT2 = index("ComboBox_MT2");
  r.MT3 = index("ComboBox_MT3");
  r.ClockPowerManagement = flag("CheckBox_ClockPowerManagement");
  // The two variants have different controls. The fields of the branch not taken keep what the
  // record already held.
  if (s.Tavisk == 0) {
    r.SmartTemperatureOption = index("ComboBox_SmartTemperature");
    text("Edit_SmartTemperatureValue", &ConfigRecord::SmartTemperatureValue, 3);
  } else {
    r.WatchDog = flag("CheckBox_WatchDog");
    r.BackgroundGC = flag("CheckBox_BackgroundGC");
    r.CacheRead = flag("CheckBox_CacheRead");
    r.CacheProgram = flag("CheckBox_CacheProgram");
    r.ReadScrub = flag("CheckBox_ReadScrub");
    r.AsicShutdown = index("ComboBox_ASIC_Level_SD");
  }
  // These three are stored as 0 when their setting hides them, so a value loaded earlier does not
  // survive the copy.
  r.Security = s.ShowSecurity != 0 ? index("ComboBox_OEMSecurity") : 0;
  r.SupportRPMB = s.ShowSupportRPMB != 0 ? flag("CheckBox_SupportRPMB") : 0;
  r.EnableAPSTA = s.ShowEnableAPSTA != 0 ? flag("CB_EnableAPSTA") : 0;
  r.FixModeEraseCntTH = platform::ParseDecimal(Latin1(Edit("EDT_FixModeEraseCntTH")->text()), 4);
}

void ParameterPage::UpdateParameterPageUI() {
  // A record freshly loaded from its file holds no unsaved edits; a second showing of
  // the same record (the tab entered again) keeps what the page knew.
  const std::uint64_t loads = configList_ != nullptr ? configList_->LoadCount() : 0;
  // Without a configuration list there is no count to compare, so each showing is treated as a
  // fresh record. With one, a count still equal to the shown one keeps unsavedEdits_, while a
  // count gone from 3 to 4 clears it.
  if (configList_ == nullptr || loads != shownLoadCount_) {
    shownLoadCount_ = loads;
    unsavedEdits_ = false;
  }

  // This refers to the live record and is no copy. Rules that run during the steps below can write
  // to it, as ComboBox_SNLengthChange does with SerialLength, and later steps then read the new
  // value.
  const ConfigRecord& r = record_;
  const SystemIni& s = settings_;
  auto flag = [&](const char* name, std::uint32_t value) { Check(name)->setChecked(value != 0); };
  auto index = [&](const char* name, std::int32_t value) { platform::SelectIndex(Combo(name), value); };
  auto text = [&](const char* name, const std::string& value) { Edit(name)->setText(Shown(value)); };

  // 1.
  Check("CheckBox_LoadConfigFrom")->setChecked(s.IsLoadConfigFrom != 0);
  text("Edit_ConfigPath", s.ConfigFromPath);
  // 2.
  ClearFlashList();
  // The list is rebuilt around the stored part, so index 0 selected below is that part.
  AddFlashListItem(r.FlashPartNum);
  Combo("CMB_FlashList")->setCurrentIndex(0);
  text("Edit_FailTimeOut", r.FailTimeOut);
  // 3.
  flag("CB_DoPretest", r.DoPretest);
  index("ComboBox_PretestOption", r.PretestOption);
  flag("CB_DisableTranAdj", r.DisableTranAdj);
  index("ComboBox_FormFactor", r.FormFactor);
  index("ComboBox_FlashClock", r.FlashClock);
  // 4.
  flag("CB_ChCeMap", r.EnableChCeMap);
  for (int i = 0; i < 4; ++i) flag(CH("CB_CH", i).c_str(), static_cast<std::uint32_t>(r.CHSelect[static_cast<std::size_t>(i)]));
  for (int i = 0; i < 4; ++i) flag(CH("CB_CE", i).c_str(), static_cast<std::uint32_t>(r.CESelect[static_cast<std::size_t>(i)]));
  // 5.
  index("ComboBox_ScanBadCount", r.ScanBadCount);
  flag("CB_ManualDriving", r.ManualDriving);
  text("Edit_WritePerformanceRequire", r.MinProgSpeed);
  // 6.
  flag("CheckBox_EnableE2E", r.EnableEndToEnd);
  flag("CheckBox_KeepRDTResult", r.KeepRDTResult);
  flag("CheckBox_Enable4KChunk", r.Enable4KChunk);
  flag("CheckBox_WholeCardSLC", r.EnableWholeCardSLC);
  flag("CheckBox_DisableODT", r.DisableODT);
  // 7. The option rules these set off can overturn earlier steps.
  flag("CB_ProgramIsp", r.ProgramISP);
  flag("CB_DownloadSPI", r.DownloadSPI);
  flag("CB_RDT", r.ProgramRDT);
  flag("CB_ChkRDTMode", r.CheckRDTResult);
  flag("CheckBox_QC", r.DoQC);
  flag("CheckBox_DoCopyCompare", r.DoCopyCompare);
  flag("CheckBox_CheckPCIeLane", r.CheckPCIeLane);
  flag("CheckBox_DownloadKXMPISP", r.DownloadKXMPISP);
  // 8.
  text("EDT_ModelName", r.ModelName);
  index("CMB_UpdateSN", r.SNRULE);
  text("EDT_SNStart", r.SERIALBEGIN);
  text("EDT_SNEnd", r.SERIALEND);
  text("EDT_SNMask", r.SERIALMASK);
  index("ComboBox_SNLength", r.SNLEN);
  // Called directly so that the labels, the typing limits and the mask are fitted even when the
  // selected length was already this one. It needs the length selected and the mask text set
  // first, because it reads both from their boxes.
  ComboBox_SNLengthChange();
  flag("CheckBox_AutoDateMask", r.EnableAutoDateMask);
  text("Edit_MaskStartPos", r.MaskStartPos);
  text("Edit_MaskEndPos", r.MaskEndPos);
  text("Edit_HexChar", r.HexChar);
  // 9.
  text("Edit_FWRevision", r.FWRevision);
  // 10. The enabled state of the size controls is the lock's.
  index("ComboBox_CapacityMethod", r.CapacityMethod);
  // Reads the method from its box, so the method has to be selected before this. It also rebuilds
  // the size list, so the stored size is selected only afterwards; done earlier, the refill would
  // discard it.
  FillCapacityList();
  index("ComboBox_DiskSize", r.DiskSizeIndex);
  text("Edit_ManualCapacitySectors", r.ManualSize);
  // 11.
  flag("CB_InternalIntv", r.EnableInternalIntlv);
  index("ComboBox_InternalIntv", r.InternalIntlvIndex);
  flag("CB_ExternalIntv", r.EnableExternalIntlv);
  index("ComboBox_ExternalIntv", r.ExternalIntlvIndex);
  index("ComboBox_SpareRatio", r.SpareRatioIndex);
  index("ComboBox_PCIeSpeed", r.PCIeSpeedIndex);
  index("ComboBox_PCIeLane", r.PCIeLaneIndex);
  text("Edit_IEEE", r.IEEE);
  text("Edit_EUI64", r.EUI64);
  // 12.
  flag("CB_Format", r.FormatSet);
  // A value other than 0 or 1 shows as exFAT, which the copy back to the record stores as 2.
  Radio(r.FormatFS == 0 ? "RB_FAT32" : r.FormatFS == 1 ? "RB_NTFS" : "RB_exFAT")->setChecked(true);
  // 13.
  flag("CB_EnThermalThrottle", r.EnThermalThrottle);
  flag("CB_OutputUART", r.EnOutputUART);
  index("ComboBox_ASPMSupport", r.ASPMSupport);
  flag("CB_ASPM_L11Support", r.ASPM_L1_1);
  flag("CB_ASPM_L12Support", r.ASPM_L1_2);
  flag("CheckBox_KeepCID", r.FFUKeepCID);
  text("Edit_PciVID", r.PCIVendorID);
  text("Edit_PciDID", r.PCIDeviceID);
  text("Edit_PciSSVID", r.PCISubsystemVendorID);
  text("Edit_PciSSID", r.PCISubSystemID);
  flag("CheckBox_PreCR", r.EnPreCR);
  index("ComboBox_PS0SysClock", r.PS0SysClock);
  index("ComboBox_PS0LDPCClock", r.PS0LDPCClock);
  index("ComboBox_PS0FlashClock", r.PS0FlashClock);
  index("ComboBox_MT1", r.MT1);
  index("ComboBox_MT2", r.MT2);
  index("ComboBox_MT3", r.MT3);
  index("ComboBox_NPSS", r.NPSS);
  // 14.
  flag("CheckBox_ModifyISPCID", r.ModifyISPCID);
  flag("CheckBox_DisableHMB", r.DisableHMB);
  flag("CheckBox_EnableNameSpace", r.MultiNameSpace);
  text("Edit_NVMeVID", r.NVMeVendorID);
  text("Edit_NVMeSSVID", r.NVMeSSVID);
  flag("CheckBox_ModifyVDT", r.ModifyVDT);
  flag("CheckBox_ClockPowerManagement", r.ClockPowerManagement);
  // The temperature option and its value are shown in both variants, although
  // UpdateParameterFromPageUI takes them from the page only when Tavisk is 0.
  index("ComboBox_SmartTemperature", r.SmartTemperatureOption);
  text("Edit_SmartTemperatureValue", r.SmartTemperatureValue);
  // 15.
  if (s.Tavisk != 0) {
    // The same condition guards these controls on the way back to the record, so both directions
    // cover the same fields.
    flag("CheckBox_WatchDog", r.WatchDog);
    flag("CheckBox_BackgroundGC", r.BackgroundGC);
    flag("CheckBox_CacheRead", r.CacheRead);
    flag("CheckBox_CacheProgram", r.CacheProgram);
    flag("CheckBox_ReadScrub", r.ReadScrub);
    index("ComboBox_ASIC_Level_SD", r.AsicShutdown);
  }
  if (s.ShowSecurity != 0) index("ComboBox_OEMSecurity", r.Security);
  if (s.ShowSupportRPMB != 0) flag("CheckBox_SupportRPMB", r.SupportRPMB);
  if (s.ShowEnableAPSTA != 0) flag("CB_EnableAPSTA", r.EnableAPSTA);
  // 16.
  text("EDT_FixModeEraseCntTH", std::to_string(r.FixModeEraseCntTH));
  flag("CB_EnFWAuthentication", r.EnableFWAuth);
  flag("CheckBox_CCCleanCopyCompare", r.ClearCopyCompare);
  index("ComboBox_CCPattern", r.Pattern);
  // 0 selects percent and any other value selects MB, the reverse of the coding used when the page
  // is read.
  Radio(r.RangeType == 0 ? "RadioButton_CCRangeByPercent" : "RadioButton_CCRangeByMB")->setChecked(true);
  // Both sliders are set whichever range is selected. A slider holds its value within its own
  // minimum and maximum, so a stored number outside them shows as the nearest end.
  Bar("TrackBar_CCRangeByPercent")->setValue(r.Percentage);
  Bar("TrackBar_CCRangeByMB")->setValue(r.MB);
}

// Opens or closes the whole page. Its pattern is to give an option and its dependents the plain
// lock state and then run the option's rule, which closes the dependents again where the tick
// requires it. The other way round, the plain state would reopen what the rule had closed, so the
// order of the steps matters.
void ParameterPage::ParameterItemEnableOrNot(bool enable) {
  // No unlock while a run is going: the run reads and writes the page's boxes.
  if (runGoing_) enable = false;
  // Stored after the test for a run, so an unlock turned down by the run is recorded as locked.
  unlocked_ = enable;
  const bool e = enable;
  auto E = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) Enable(name, e);
  };
  // 1.
  E({"BTN_ConfigSaveAs", "BTN_ConfigSave", "CMB_FlashList", "BTN_AutoSelectFlash", "Label_FailTimeout",
     "Edit_FailTimeOut", "Label_FailTimeoutSecs", "CheckBox_KeepCID", "EDT_ModelName", "CMB_UpdateSN", "EDT_SNStart",
     "EDT_SNEnd", "EDT_SNMask", "ComboBox_SNLength", "CheckBox_AutoDateMask", "Edit_MaskStartPos", "Edit_MaskEndPos",
     "Edit_HexChar", "ComboBox_CapacityMethod"});
  // 2.
  Enable("ComboBox_DiskSize", false);
  Enable("Edit_ManualCapacitySectors", false);
  // Both size controls are closed first and one of them is opened by the method. The call opens a
  // control whatever the lock says, so it is left out when locking.
  if (e) SetCapacityCondition();
  // 3.
  E({"Edit_FWRevision", "CB_InternalIntv", "ComboBox_InternalIntv"});
  // With the page unlocked and the option unticked, the list enabled a moment ago is closed again
  // here; with the option ticked it stays open.
  CB_InternalIntvClick();
  E({"CB_ExternalIntv", "ComboBox_ExternalIntv"});
  CB_ExternalIntvClick();
  // 4.
  E({"ComboBox_SpareRatio", "ComboBox_PCIeSpeed", "ComboBox_PCIeLane", "Edit_IEEE", "Edit_EUI64", "CB_DoPretest"});
  // 5.
  Enable("ComboBox_PretestOption", settings_.EnProductionMode != 0 ? false : e);
  // 6.
  E({"CB_DisableTranAdj", "ComboBox_FormFactor", "Label_FormFactor", "ComboBox_FlashClock", "Label_FlashClock",
     "CB_ChCeMap"});
  CB_ChCeMapClick();
  // 7.
  E({"ComboBox_ScanBadCount", "Label_ScanBadCount", "CB_ManualDriving"});
  CB_ManualDrivingClick();
  // 8.
  E({"CheckBox_EnableE2E", "CheckBox_KeepRDTResult", "CheckBox_Enable4KChunk", "CheckBox_WholeCardSLC",
     "CheckBox_DownloadKXMPISP"});
  // This rule changes no control. It works out the power-off flag again from the current ticks,
  // when locking as well as when unlocking.
  CheckBox_DownloadKXMPISPClick();
  // 9.
  E({"CheckBox_DisableODT", "CB_ProgramIsp", "CB_DownloadSPI", "CB_RDT"});
  // With RDT unticked this enables QC, copy-compare and the kept result even on a locked page.
  // Steps 10, 12 and 13 give those three the lock state again, so they have to stay after this
  // call.
  CB_RDTClick();
  // 10.
  E({"CheckBox_KeepRDTResult"});
  // The box was just given the plain lock state, which would leave it open next to a ticked RDT;
  // the rule clears and closes it in that case. Step 13 does the same for QC.
  CheckBox_KeepRDTResultClick();
  // 11.
  E({"CB_ChkRDTMode", "CheckBox_TestWritePerformance"});
  CheckBox_TestWritePerformanceClick();
  // 12.
  E({"Edit_WritePerformanceRequire", "CheckBox_DoCopyCompare"});
  // The copy-compare option has just received the lock state, so on a locked page the rule finds
  // it disabled and closes its pattern and range controls too.
  CheckBox_DoCopyCompareClick();
  // 13.
  E({"CheckBox_QC"});
  CheckBox_QCClick();
  // 14.
  E({"CheckBox_CheckPCIeLane", "CB_EnThermalThrottle", "CB_OutputUART", "ComboBox_ASPMSupport", "CB_ASPM_L11Support",
     "CB_ASPM_L12Support", "Edit_PciVID", "Edit_PciDID", "Edit_PciSSVID", "Edit_PciSSID", "CheckBox_PreCR",
     "ComboBox_PS0SysClock", "ComboBox_PS0LDPCClock", "ComboBox_PS0FlashClock", "ComboBox_MT1", "ComboBox_MT2",
     "ComboBox_MT3"});
  // 15.
  Enable("ComboBox_NPSS", settings_.EnModifyNPSS != 0 ? e : false);
  // 16.
  E({"CheckBox_DisableHMB", "CheckBox_EnableNameSpace", "CheckBox_ModifyISPCID", "Edit_NVMeVID", "Edit_NVMeSSVID",
     "CheckBox_ModifyVDT"});
  CheckBox_ModifyVDTClick();
  // 17.
  E({"CheckBox_ClockPowerManagement", "Edit_SmartTemperatureValue", "ComboBox_SmartTemperature"});
  // Narrows the value box to the entry that takes a typed value. On a locked page the list is
  // disabled, so the rule returns early and the value box stays closed.
  ComboBox_SmartTemperatureChange();
  // 18.
  E({"CheckBox_WatchDog", "CheckBox_BackgroundGC", "CheckBox_CacheRead", "CheckBox_CacheProgram", "CheckBox_ReadScrub",
     "ComboBox_OEMSecurity", "CheckBox_SupportRPMB", "ComboBox_ASIC_Level_SD", "CB_EnFWAuthentication"});
  CB_EnFWAuthenticationClick();
  // 19.
  E({"CB_Format"});
  {
    QCheckBox* format = Check("CB_Format");
    // The format box already carries the lock state here. Unlocked and unticked gives false,
    // unlocked and ticked gives true, and locked gives e, which is false.
    const bool fs = (platform::IsOwnEnabled(format) && !format->isChecked()) ? false : e;
    for (const char* name : {"RB_FAT32", "RB_NTFS", "RB_exFAT"}) Enable(name, fs);
  }
  // 20.
  E({"CB_MagTableFile"});
  {
    QCheckBox* mag = Check("CB_MagTableFile");
    // Works like the format buttons above. CB_MagTableFileClick would not do here, because it goes
    // by the tick alone and would open the file box and its button on a locked page.
    const bool file = (platform::IsOwnEnabled(mag) && !mag->isChecked()) ? false : e;
    for (const char* name : {"EDT_MagTableFile", "BTN_LoadMagTable"}) Enable(name, file);
  }
  // 21.
  E({"LB_FixModeEraseCntTH", "EDT_FixModeEraseCntTH"});
  // 22.
  if (settings_.ShowModifyISPCID != 0) CheckBox_ModifyISPCIDClick();
  // 23.
  if (settings_.ShowEnableAPSTA != 0) E({"CB_EnableAPSTA"});

  // Taking the configuration from another file replaces the active configuration, so it
  // sits behind the password like every other configuration control.
  E({"CheckBox_LoadConfigFrom"});
  // Needs the tick as well as the unlocked page; e is already false during a run, so the button is
  // closed then too.
  Enable("Button_LoadConfigFile", e && Check("CheckBox_LoadConfigFrom")->isChecked());
  // Edit Config is refused during a run; its button says so.
  Enable("BTN_EditConfig", !runGoing_);
}

}  // namespace vorlane::config
