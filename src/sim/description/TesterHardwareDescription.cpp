/*
 * Turns the tester-hardware keys of a station description into typed values and then checks them
 * against each other. Each Parse function takes the text of one value, and on bad text it returns
 * a complaint without a position and leaves its target as it was. CheckTesterHardware needs the
 * whole station, because a slot may name a device that is described further down. It walks
 * station.devices in order, stops at the first conflict and puts the device's line number in front
 * of the message. It also writes: the default board model is filled in there.
 */
#include "sim/description/TesterHardwareDescription.h"

#include <algorithm>
#include <set>

#include "platform/Text.h"
#include "sim/description/StationDescription.h"

namespace vorlane::sim {
namespace {

using platform::EqualsIgnoreCase;
using platform::Format;
using Problem = std::optional<std::string>;

// A true result from ParseDescriptionNumber means failure, hence the inverted look of the test.
// What it reported is dropped, since each caller words its own complaint.
std::optional<std::uint64_t> Number(std::string_view text, std::uint64_t max) {
  std::uint64_t v = 0;
  if (ParseDescriptionNumber(text, max, v)) return std::nullopt;
  return v;
}

bool Printable(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
  // 0x7E). Empty text passes, so a caller that needs text must test for it.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The result points into station.devices, so it holds only as long as that container is not
// changed. Of names that differ only in case, the first wins.
const DeviceDescription* Named(const StationDescription& station, std::string_view name) {
  for (const DeviceDescription& d : station.devices)
    if (EqualsIgnoreCase(d.name, name)) return &d;
  return nullptr;
}

bool Fail(std::string& error, int line, const std::string& text) {
  error = Format("line %d: %s", line, text.c_str());
  return false;
}

}  // namespace

bool IsTesterBoard(const DeviceDescription& d) {
  return d.type == DeviceType::UsbBoard && d.vendor.starts_with("QRVPCIE") && d.product.starts_with("TESTER");
}

bool IsOneSlotPowerBoard(const DeviceDescription& d) {
  // The vendor prefix QRV also matches QRVPCIE, so it is the product text that tells the two kinds
  // of board apart.
  return d.type == DeviceType::UsbBoard && !IsTesterBoard(d) && d.vendor.starts_with("QRV") &&
         d.product.starts_with("VXPWR771");
}

Problem ParseBoardModel(std::string_view text, TesterHardwareKeys& keys) {
  if (text.empty() || text.size() > 5 || !Printable(text)) return "is not a model text of 1 to 5 printable characters";
  keys.boardModel = std::string(text);
  return std::nullopt;
}

Problem ParseBoardSlots(std::string_view text, TesterHardwareKeys& keys) {
  std::vector<std::string> slotDrives;
  std::size_t start = 0;
  // The position in the list is the slot index, so empty names are kept: "A,,B" puts A in slot 0
  // and B in slot 2. Empty text yields one empty name, not an empty list.
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view name = platform::TrimBlanks(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!Printable(name)) return "holds a character that is not printable ASCII";
    slotDrives.emplace_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Commas count, not filled slots: eight commas make nine names and pass, a ninth comma is
  // refused.
  if (slotDrives.size() > kBoardSlots) return Format("names more than %zu slots", kBoardSlots);
  keys.slotDrives = std::move(slotDrives);
  return std::nullopt;
}

Problem ParseCardDetect(std::string_view text, TesterHardwareKeys& keys) {
  const auto v = Number(text, 0xFFFF);
  if (!v) return "is not a number 0 to 0xFFFF";
  // Zero is a real value here; the optional keeps it apart from a key that was not given.
  keys.cardDetect = static_cast<std::uint16_t>(*v);
  return std::nullopt;
}

Problem ParseSwitchPlace(std::string_view text, TesterHardwareKeys& keys) {
  const std::size_t colon = text.find(':');
  // "1:22" gives record 1 and port 22, while "3:0" fails because records end at 2. These bounds
  // also make the casts to one byte lossless.
  const auto record = colon == std::string_view::npos ? std::nullopt : Number(text.substr(0, colon), kSwitchRecords - 1);
  const auto port = colon == std::string_view::npos ? std::nullopt : Number(text.substr(colon + 1), kSwitchPorts - 1);
  if (!record || !port) return Format("is not record:port (record 0-%zu, port 0-%u)", kSwitchRecords - 1, kSwitchPorts - 1);
  keys.switchPlace = SwitchPlace{static_cast<std::uint8_t>(*record), static_cast<std::uint8_t>(*port)};
  return std::nullopt;
}

Problem ParsePcieSwitchKey(std::string_view key, std::string_view value, PcieSwitchDescription& out) {
  // The order matters: a key's position in this table is its index in recordIds.
  static constexpr std::string_view kKeys[kSwitchRecords] = {"Record0", "Record1", "Record2"};
  const auto it = std::find_if(std::begin(kKeys), std::end(kKeys), [&](std::string_view k) { return EqualsIgnoreCase(k, key); });
  if (it == std::end(kKeys)) return Format("unknown key %.*s", static_cast<int>(key.size()), key.data());
  std::uint32_t& id = out.recordIds[static_cast<std::size_t>(it - std::begin(kKeys))];
  if (EqualsIgnoreCase(value, "PEX8748")) {
    // The device number is in the high half and the vendor id in the low half, as in the first
    // dword of PCI configuration space.
    id = 0x874810B5;
  } else if (EqualsIgnoreCase(value, "PEX8618")) {
    id = 0x861810B5;
  } else if (EqualsIgnoreCase(value, "none")) {
    // Zero marks a record the switch lacks, and CheckTesterHardware refuses drives placed behind
    // it. A numeric value of 0 has the same effect.
    id = 0;
  } else if (const auto v = Number(value, 0xFFFFFFFF)) {
    id = static_cast<std::uint32_t>(*v);
  } else {
    return Format("%.*s=%.*s is none of PEX8748, PEX8618, none or a PCI id", static_cast<int>(it->size()), it->data(),
                  static_cast<int>(value.size()), value.data());
  }
  return std::nullopt;
}

bool CheckTesterHardware(StationDescription& station, std::string& error) {
  // Both sets live across the whole loop, so a clash between two different devices is found as
  // well as one within a board.
  std::set<std::string> seated;  // drive names, upper case
  std::set<std::pair<int, int>> places;
  for (DeviceDescription& d : station.devices) {
    TesterHardwareKeys& keys = d.hardware;
    const bool tester = IsTesterBoard(d);
    if (!tester && (!keys.boardModel.empty() || keys.cardDetect))
      return Fail(error, d.line, Format("BoardModel and CardDetect apply to tester boards (\"QRVPCIE\"/\"TESTER\") only; [%s] is none", d.name.c_str()));
    if (tester && keys.boardModel.empty()) keys.boardModel = "VX771";
    // A list holding only empty names still counts as having Slots.
    if (!keys.slotDrives.empty() && !tester && !IsOneSlotPowerBoard(d))
      return Fail(error, d.line, Format("[%s] has Slots but is neither a tester board nor a one-slot power board", d.name.c_str()));
    if (IsOneSlotPowerBoard(d) && keys.slotDrives.size() > 1)
      return Fail(error, d.line, Format("one-slot power board [%s] names more than one slot", d.name.c_str()));
    for (const std::string& name : keys.slotDrives) {
      if (name.empty()) continue;
      const DeviceDescription* drive = Named(station, name);
      if (drive == nullptr || drive->type != DeviceType::Nvme)
        return Fail(error, d.line, Format("[%s] Slots names %s, which is no Nvme device of this station", d.name.c_str(), name.c_str()));
      // The key is the found drive's own name in upper case, so spelling it differently in two
      // slots does not hide the duplicate.
      if (!seated.insert(platform::ToUpper(drive->name)).second)
        return Fail(error, d.line, Format("[%s] Slots names %s, which already sits in a slot", d.name.c_str(), name.c_str()));
    }
    if (keys.switchPlace) {
      const SwitchPlace p = *keys.switchPlace;
      // The index relies on ParseSwitchPlace having limited the record to 0-2.
      if (station.pcieSwitch.recordIds[p.record] == 0)
        return Fail(error, d.line, Format("[%s] sits behind switch record %u, which [%s] does not give", d.name.c_str(),
                                          p.record, std::string(kPcieSwitchSection).c_str()));
      // Record and port count together: 1:4 and 1:5 can coexist, a second 1:4 cannot.
      if (!places.insert({p.record, p.port}).second)
        return Fail(error, d.line, Format("[%s] sits behind switch record %u port %u, as another drive does", d.name.c_str(), p.record, p.port));
    }
  }
  return true;
}

}  // namespace vorlane::sim
