/*
 * Turns the text of a station description into a StationDescription, or gives up at the first
 * problem with a message for the caller. The text is first cut into sections of key=value entries.
 * Each section then becomes the PCIe switch, the station settings, a USB hub or a device, chosen
 * by section name first and by its Type after that. Keys are looked up in tables that pair a name
 * with a value parser, so a new key mostly means a new table row. Checks that span several devices
 * run last, when every section has been read, and they also fill in the Scsi ports left open.
 */
#include "sim/description/StationDescription.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>

#include "platform/Text.h"
#include "sim/station/Topology.h"

namespace vorlane::sim {
namespace {

using platform::EqualsIgnoreCase;
using platform::Format;
using platform::TrimBlanks;

// One key=value line. The key keeps the spelling of the text, so lookups must compare without
// regard to case; the value is already trimmed and unquoted.
struct Entry {
  std::string key;
  std::string value;
  int line = 0;
};

// A section with its entries in text order. Keys are applied in that order, so of two bad values
// the upper one is reported.
struct Section {
  std::string name;
  int line = 0;
  std::vector<Entry> entries;
};

// The size test keeps a value that is a single quote character from counting as both the opening
// and the closing quote. Blanks inside the quotes survive because trimming happens before this
// call, and "" gives an empty value.
std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Splits the text into sections of key=value entries; the first error ends the reading.
std::optional<std::vector<Section>> ReadSections(std::string_view text, std::string& error) {
  // Names and keys are checked for repeats while reading, so later code can rely on each section
  // name and each key within a section being there once.
  std::vector<Section> sections;
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Either CR or LF ends a line. The search stops at the first of them, and the steps below
    // decide how many characters the line end takes.
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimBlanks(text.substr(pos, end - pos));
    ++lineNumber;
    pos = end;
    // CR LF is one line end: pos moves to the LF here and past it in the next step. Without this,
    // a text with CR LF ends would count every line twice and the error messages would name wrong
    // lines.
    if (pos < text.size() && text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
    if (pos < text.size()) ++pos;

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, since its last character is "[". Past this test the line has at
      // least two characters, so size() - 2 below cannot wrap around.
      if (line.back() != ']') {
        error = Format("line %d: a section header must end with ']'", lineNumber);
        return std::nullopt;
      }
      const std::string name(TrimBlanks(line.substr(1, line.size() - 2)));
      if (name.empty()) {
        error = Format("line %d: the section has no name", lineNumber);
        return std::nullopt;
      }
      for (const Section& s : sections) {
        if (EqualsIgnoreCase(s.name, name)) {
          error = Format("line %d: section [%s] was already given on line %d", lineNumber, name.c_str(), s.line);
          return std::nullopt;
        }
      }
      sections.push_back({name, lineNumber, {}});
      continue;
    }
    // The first '=' splits the line, so a value may itself contain '='. For "Model=A=B" the key is
    // Model and the value A=B.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = Format("line %d: expected key=value or [section]", lineNumber);
      return std::nullopt;
    }
    const std::string key(TrimBlanks(line.substr(0, eq)));
    if (key.empty()) {
      error = Format("line %d: the key is missing before '='", lineNumber);
      return std::nullopt;
    }
    if (sections.empty()) {
      error = Format("line %d: key %s stands before any [section]", lineNumber, key.c_str());
      return std::nullopt;
    }
    // Entries belong to the section opened last. The reference is used up before the next
    // push_back to sections, which could move the elements.
    Section& section = sections.back();
    for (const Entry& e : section.entries) {
      if (EqualsIgnoreCase(e.key, key)) {
        error = Format("line %d: key %s was already given on line %d", lineNumber, key.c_str(), e.line);
        return std::nullopt;
      }
    }
    // Trimming comes before unquoting; the other way round, a blank after the closing quote would
    // hide the quote and leave both in the value.
    section.entries.push_back({key, std::string(Unquote(TrimBlanks(line.substr(eq + 1)))), lineNumber});
  }
  return sections;
}

// Value parsers: nothing on success, else what is wrong with the value.
using Problem = std::optional<std::string>;

// Parses into the field's own integer type. The caller must pass a max that T can hold, because
// the cast would otherwise cut the value silently. On failure out keeps its old value.
template <typename T>
Problem ParseInto(std::string_view text, std::uint64_t max, T& out) {
  std::uint64_t v = 0;
  if (Problem p = ParseDescriptionNumber(text, max, v)) return p;
  out = static_cast<T>(v);
  return std::nullopt;
}

// For fields where "not given" must stay distinct from zero, such as Drive. Overload resolution
// prefers this more specialised form for an optional, and the inner call with a plain T goes to
// the form above.
template <typename T>
Problem ParseInto(std::string_view text, std::uint64_t max, std::optional<T>& out) {
  T n{};
  if (Problem p = ParseInto(text, max, n)) return p;
  out = n;
  return std::nullopt;
}

// A number up to max but for the one value the key cannot take, which `problem` explains.
template <typename T>
Problem ParseIntoExcept(std::string_view text, std::uint64_t max, std::uint64_t refused, const char* problem, T& out) {
  T n{};
  // The range is checked first, so a number above max gets the general message and the refused
  // value gets its own. PcieLanes uses max 4 and refused 3, which leaves 0, 1, 2 and 4.
  if (Problem p = ParseInto(text, max, n)) return p;
  if (n == refused) return problem;
  out = n;
  return std::nullopt;
}

// Any number other than zero counts as true, so 2 is accepted like 1. Words such as "yes" are
// refused as not a number.
Problem ParseBool(std::string_view text, bool& out) {
  std::uint64_t v = 0;
  if (Problem p = ParseDescriptionNumber(text, 0xFFFFFFFF, v)) return p;
  out = v != 0;
  return std::nullopt;
}

// The length is counted in bytes. The character test refuses bytes from 0x80 up whether char is
// signed (they are negative, below 0x20) or unsigned (they are above 0x7E). With required set, an
// empty field afterwards means that the key was not given, which BuildDevice relies on for its
// defaults.
Problem ParseText(std::string_view text, std::size_t maxLength, bool required, std::string& out) {
  if (required && text.empty()) return "is empty";
  if (text.size() > maxLength) return Format("is longer than %zu characters", maxLength);
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return "holds a character that is not printable ASCII";
  out = std::string(text);
  return std::nullopt;
}

// 2^42 sectors of 2^9 bytes are 2^51 bytes.
constexpr std::uint64_t kMaxSectors = 1ull << 42;  // 2 PiB

// Takes a sector count or a number with a unit and always delivers sectors. For example "64GiB"
// gives 64 << 21 = 134217728 and "2TB" gives IdemaSectors(2000) = 3907029168. Blanks between
// number and unit are allowed.
Problem ParseCapacity(std::string_view text, std::uint64_t& out) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string_view unit = TrimBlanks(text.substr(digits));
  std::uint64_t n = 0;
  // A hexadecimal sector count needs its own test: in "0x100" the digit scan stops after the 0 and
  // would take "x100" for a unit.
  if (unit.empty() || (text.size() > 2 && (text[1] == 'x' || text[1] == 'X'))) {
    if (Problem p = ParseDescriptionNumber(text, kMaxSectors, n)) return p;
  } else {
    // The limit of 2^20 on the number keeps the conversions below from overflowing 64 bits; the
    // largest shift gives 2^20 << 31 = 2^51. Results that are still beyond kMaxSectors are refused
    // after the conversion. A unit without a number fails here as an empty number.
    if (Problem p = ParseDescriptionNumber(text.substr(0, digits), 1u << 20, n)) return p;
    if (EqualsIgnoreCase(unit, "GB")) n = IdemaSectors(n);
    else if (EqualsIgnoreCase(unit, "TB")) n = IdemaSectors(n * 1000);
    else if (EqualsIgnoreCase(unit, "GiB")) n = n << 21;
    else if (EqualsIgnoreCase(unit, "TiB")) n = n << 31;
    else return "has an unknown unit (sectors, or GB, TB, GiB, TiB)";
    if (n > kMaxSectors) return "is too large";
  }
  // Zero has to be refused because BuildDevice reads a capacity of 0 as "not given" and would put
  // the default in its place.
  if (n == 0) return "is zero";
  out = n;
  return std::nullopt;
}

// Packs the three numbers into one value: "3:2.1" becomes 3 << 16 | 2 << 3 | 1 = 0x30011. The
// largest result is 0xFF00FF, so no real location can equal kNoPciLocation.
Problem ParsePciLocation(std::string_view text, std::uint32_t& out) {
  if (EqualsIgnoreCase(text, "none")) {
    out = kNoPciLocation;
    return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  // The dot is searched from the colon on, so it cannot lie before it and the length dot - colon -
  // 1 below cannot wrap. Without a colon the search result does not matter, as the next test
  // refuses the text.
  const std::size_t dot = text.find('.', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || dot == std::string_view::npos)
    return "is not bus:device.function or none";
  std::uint64_t bus = 0, dev = 0, fn = 0;
  // An empty part, as in "3:.0", fails as not a number. Each part may also be hexadecimal with 0x.
  // The detailed problem is dropped in favour of one message for the whole value.
  if (ParseDescriptionNumber(text.substr(0, colon), 255, bus) || ParseDescriptionNumber(text.substr(colon + 1, dot - colon - 1), 31, dev) ||
      ParseDescriptionNumber(text.substr(dot + 1), 7, fn))
    return "is not bus:device.function (bus 0-255, device 0-31, function 0-7) or none";
  out = static_cast<std::uint32_t>(bus << 16 | dev << 3 | fn);
  return std::nullopt;
}

// A hub's name, or root (given as an empty name).
Problem ParseHubName(std::string_view text, std::string& out) {
  // Empty text must be refused, because an empty name is how the result says root.
  if (text.empty()) return "is empty";
  out = EqualsIgnoreCase(text, "root") ? std::string() : std::string(text);
  return std::nullopt;
}

// Ports count from 1, so zero is refused along with anything above 255.
Problem ParsePort(std::string_view text, std::uint32_t& out) {
  return ParseIntoExcept(text, 255, 0, "is not a port number 1 to 255", out);
}

// Controllers count from 0, hence the limit one below kMaxUsbControllers. The number that
// [Station] gives is not consulted, since that section may stand further down in the text.
Problem ParseController(std::string_view text, std::optional<std::uint32_t>& out) {
  return ParseInto(text, kMaxUsbControllers - 1, out);
}

// The controller's own state.
Problem ParseRunMode(std::string_view text, std::uint8_t& out) {
  // The position in this list is the stored value (ROM 0, MPISP 1, ISP 2, RDT 3), so reordering it
  // changes what runMode means. The loop limit must follow the number of entries.
  static constexpr const char* kModes[] = {"ROM", "MPISP", "ISP", "RDT"};
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (EqualsIgnoreCase(text, kModes[i])) {
      out = i;
      return std::nullopt;
    }
  }
  return "is none of ROM, MPISP, ISP, RDT";
}

Problem ParseFlashId(std::string_view text, std::array<std::uint8_t, 8>& out) {
  // The exact length matters for the loop below, which reads 16 characters and writes id[0] to
  // id[7].
  if (text.size() != 16) return "is not 16 hexadecimal digits";
  std::array<std::uint8_t, 8> id{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int digit = platform::HexDigitValue(text[i]);
    if (digit < 0) return "is not 16 hexadecimal digits";
    // Two digits make a byte, the first one being the high half: "98" gives 0x9 and then 0x9 << 4
    // | 0x8 = 0x98. The work is done in a local array so that a bad digit leaves out untouched.
    id[i / 2] = static_cast<std::uint8_t>(id[i / 2] << 4 | digit);
  }
  out = id;
  return std::nullopt;
}

// Which device kinds take a key.
enum : unsigned {
  // One bit for each kind. A device has exactly one of them, while a key's mask may join several;
  // the three Nvme routes are separate kinds because they take different keys.
  kNvmeInbox = 1, kNvmeMiniport = 2, kNvmeTunnel = 4, kSata = 8, kUsbDisk = 16, kUsbBoard = 32, kVolume = 64,
  kNvme = kNvmeInbox | kNvmeMiniport | kNvmeTunnel,
  kDisks = kNvme | kSata | kUsbDisk,
  kDrives = kDisks | kUsbBoard,
  kUsb = kNvmeTunnel | kUsbDisk | kUsbBoard,
};

// Needs type and route to be set already. A value outside the enums of the switch gives 0, which
// matches no key.
unsigned KindBit(const DeviceDescription& d) {
  switch (d.type) {
    case DeviceType::Nvme:
      return d.route == NvmeRoute::Inbox ? kNvmeInbox : d.route == NvmeRoute::Miniport ? kNvmeMiniport : kNvmeTunnel;
    case DeviceType::Sata: return kSata;
    case DeviceType::UsbDisk: return kUsbDisk;
    case DeviceType::UsbBoard: return kUsbBoard;
    case DeviceType::Volume: return kVolume;
  }
  return 0;
}

// A table row: the key's name as messages print it, the mask of kinds that take it, and the parser
// that writes the value into the device.
struct DeviceKey {
  const char* name;
  unsigned kinds;
  std::function<Problem(DeviceDescription&, std::string_view)> parse;
};

const std::vector<DeviceKey>& DeviceKeys() {
  using D = DeviceDescription;
  using V = std::string_view;
  // Built on the first call and kept for the life of the program. BuildDevice checks the mask
  // before it calls a parser. Fields without an optional type need a default that cannot be
  // mistaken for a given value, or a FindEntry test when defaults are filled in.
  static const std::vector<DeviceKey> keys = {
      {"Drive", kDrives, [](D& d, V v) { return ParseInto(v, 255, d.driveNumber); }},
      {"ScsiPort", kDrives, [](D& d, V v) { return ParseInto(v, 254, d.scsiPort); }},
      {"ScsiTarget", kDrives, [](D& d, V v) { return ParseInto(v, 255, d.scsiTarget); }},
      {"Serial", kDisks, [](D& d, V v) { return ParseText(v, 20, true, d.serial); }},
      {"Model", kDisks, [](D& d, V v) { return ParseText(v, 40, true, d.model); }},
      {"Firmware", kDisks, [](D& d, V v) { return ParseText(v, 8, true, d.firmware); }},
      {"Capacity", kDisks, [](D& d, V v) { return ParseCapacity(v, d.capacitySectors); }},
      {"PciLocation", kNvmeInbox | kNvmeMiniport, [](D& d, V v) { return ParsePciLocation(v, d.pciLocation); }},
      {"PciVendorId", kNvme, [](D& d, V v) { return ParseInto(v, 0xFFFF, d.pciVendorId); }},
      {"PowerOnHours", kNvme, [](D& d, V v) { return ParseInto(v, 0xFFFFFFFF, d.powerOnHours); }},
      {"PowerCycles", kNvme, [](D& d, V v) { return ParseInto(v, 0xFFFFFFFF, d.powerCycles); }},
      {"UnsafeShutdowns", kNvme, [](D& d, V v) { return ParseInto(v, 0xFFFFFFFF, d.unsafeShutdowns); }},
      {"Temperature", kNvme, [](D& d, V v) { return ParseInto(v, 90, d.temperatureC); }},
      {"Powered", kNvmeTunnel, [](D& d, V v) { return ParseBool(v, d.powered); }},
      {"Suspended", kNvmeMiniport, [](D& d, V v) { return ParseBool(v, d.suspended); }},
      {"RunMode", kNvme, [](D& d, V v) { return ParseRunMode(v, d.runMode); }},
      {"FlashId", kNvme, [](D& d, V v) { return ParseFlashId(v, d.flashId); }},
      {"PcieLanes", kNvme, [](D& d, V v) { return ParseIntoExcept(v, 4, 3, "is none of 0, 1, 2, 4", d.pcieLanes); }},
      {"ChannelMask", kNvme, [](D& d, V v) { return ParseInto(v, 0xFF, d.channelMask); }},
      {"CeMask", kNvme, [](D& d, V v) { return ParseInto(v, 0xFF, d.ceMask); }},
      {"MixedGrades", kNvme, [](D& d, V v) { return ParseBool(v, d.mixedGrades); }},
      {"ProgramTime", kNvme,
       [](D& d, V v) { return ParseIntoExcept(v, 10000000, 0, "is not a time 1 to 10000000", d.programTimeUs); }},
      {"RomTagged", kNvme, [](D& d, V v) { return ParseBool(v, d.romTagged); }},
      {"PcieGen", kNvme,
       [](D& d, V v) { return ParseIntoExcept(v, 3, 0, "is not a generation 1 to 3", d.pcieGeneration); }},
      {"BridgeSerial", kNvmeTunnel, [](D& d, V v) { return ParseText(v, 29, true, d.bridgeSerial); }},
      {"SlotCode", kNvmeTunnel, [](D& d, V v) { return ParseInto(v, 255, d.slotCode); }},
      {"TesterBoard", kNvmeTunnel, [](D& d, V v) { return ParseInto(v, 255, d.testerBoard); }},
      {"BridgeVendor", kNvmeTunnel, [](D& d, V v) { return ParseText(v, 8, true, d.bridgeVendor); }},
      {"BridgeProduct", kNvmeTunnel, [](D& d, V v) { return ParseText(v, 16, true, d.bridgeProduct); }},
      {"BridgeRevision", kNvmeTunnel, [](D& d, V v) { return ParseText(v, 4, true, d.bridgeRevision); }},
      {"Vendor", kUsbDisk | kUsbBoard, [](D& d, V v) { return ParseText(v, 8, true, d.vendor); }},
      {"Product", kUsbDisk | kUsbBoard, [](D& d, V v) { return ParseText(v, 16, true, d.product); }},
      {"Revision", kUsbDisk | kUsbBoard, [](D& d, V v) { return ParseText(v, 4, true, d.revision); }},
      // The tester hardware (TesterHardwareDescription.h).
      {"Slots", kUsbBoard, [](D& d, V v) { return ParseBoardSlots(v, d.hardware); }},
      {"BoardModel", kUsbBoard, [](D& d, V v) { return ParseBoardModel(v, d.hardware); }},
      {"CardDetect", kUsbBoard, [](D& d, V v) { return ParseCardDetect(v, d.hardware); }},
      {"SwitchPort", kNvmeInbox | kNvmeMiniport, [](D& d, V v) { return ParseSwitchPlace(v, d.hardware); }},
      {"Removable", kUsbDisk, [](D& d, V v) { return ParseBool(v, d.removable); }},
      {"Letter", kVolume, [](D& d, V v) {
         // The size test comes first, so v[0] is not read from an empty value. "C:" is refused
         // because it has two characters.
         if (v.size() != 1 || platform::ToUpperAscii(v[0]) < 'A' || platform::ToUpperAscii(v[0]) > 'Z')
           return Problem("is not a drive letter A to Z");
         // Stored in upper case so that CheckStation can compare letters directly; "c" and "C" are
         // the same volume letter.
         d.letter = platform::ToUpperAscii(v[0]);
         return Problem();
       }},
      {"Disk", kVolume, [](D& d, V v) { return ParseInto(v, 255, d.disk); }},
      {"Mounted", kVolume, [](D& d, V v) { return ParseBool(v, d.mounted); }},
      {"System", kVolume, [](D& d, V v) { return ParseBool(v, d.system); }},
      {"UsbHub", kUsb, [](D& d, V v) { return ParseHubName(v, d.usbHub); }},
      {"UsbPort", kUsb, [](D& d, V v) { return ParsePort(v, d.usbPort); }},
      {"UsbController", kUsb, [](D& d, V v) { return ParseController(v, d.usbController); }},
      {"UsbVid", kUsb, [](D& d, V v) { return ParseInto(v, 0xFFFF, d.usbVid); }},
      {"UsbPid", kUsb, [](D& d, V v) { return ParseInto(v, 0xFFFF, d.usbPid); }},
      {"UsbRevision", kUsb, [](D& d, V v) { return ParseInto(v, 0xFFFF, d.usbRevision); }},
      {"UsbSerial", kUsb, [](D& d, V v) { return ParseText(v, kMaxUsbSerialLength, false, d.usbSerial); }},
  };
  return keys;
}

// The board's serial is optional; it shares the key with the disks.
bool BoardSerial(const std::string& key, const DeviceDescription& d) {
  // BuildDevice asks this twice: to let the key past the mask, since the Serial row lists disks
  // only, and to choose a parser that accepts an empty value.
  return d.type == DeviceType::UsbBoard && EqualsIgnoreCase(key, "Serial");
}

// Returns the single match, as ReadSections refuses repeated keys, or null. The pointer refers
// into the section and is valid as long as its entries are not changed.
const Entry* FindEntry(const Section& s, std::string_view key) {
  for (const Entry& e : s.entries)
    if (EqualsIgnoreCase(e.key, key)) return &e;
  return nullptr;
}

// Works in a fixed order: Type and Route, then the other keys, then required keys and defaults.
// The keys may stand in any order in the text, yet whether one applies depends on Type and Route,
// so these two are looked up beforehand.
std::optional<DeviceDescription> BuildDevice(const Section& s, std::string& error) {
  DeviceDescription d;
  d.name = s.name;
  d.line = s.line;
  const Entry* type = FindEntry(s, "Type");
  if (type == nullptr) {
    error = Format("line %d: [%s] has no Type (Nvme, Sata, UsbDisk, UsbBoard, Volume or UsbHub)", s.line, s.name.c_str());
    return std::nullopt;
  }
  // UsbHub is not in this table because ParseStationDescription hands such sections to BuildHub
  // before it comes here.
  static constexpr std::pair<const char*, DeviceType> kTypes[] = {
      {"Nvme", DeviceType::Nvme}, {"Sata", DeviceType::Sata}, {"UsbDisk", DeviceType::UsbDisk},
      {"UsbBoard", DeviceType::UsbBoard}, {"Volume", DeviceType::Volume}};
  const auto typeIt = std::find_if(std::begin(kTypes), std::end(kTypes),
                                   [&](const auto& t) { return EqualsIgnoreCase(t.first, type->value); });
  if (typeIt == std::end(kTypes)) {
    error = Format("line %d: Type %s is none of Nvme, Sata, UsbDisk, UsbBoard, Volume, UsbHub", type->line,
                   type->value.c_str());
    return std::nullopt;
  }
  d.type = typeIt->second;
  const Entry* route = FindEntry(s, "Route");
  if (d.type == DeviceType::Nvme) {
    static constexpr std::pair<const char*, NvmeRoute> kRoutes[] = {
        {"Inbox", NvmeRoute::Inbox}, {"Miniport", NvmeRoute::Miniport}, {"Tunnel", NvmeRoute::Tunnel}};
    // A missing Route and an unknown one both end up at the end of the table and share one
    // message, which names the Route line if there is one and the section header otherwise.
    const auto routeIt = route == nullptr ? std::end(kRoutes)
                                          : std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const auto& r) {
                                              return EqualsIgnoreCase(r.first, route->value);
                                            });
    if (routeIt == std::end(kRoutes)) {
      error = Format("line %d: an Nvme device needs Route=Inbox, Miniport or Tunnel", route ? route->line : s.line);
      return std::nullopt;
    }
    d.route = routeIt->second;
  } else if (route != nullptr) {
    error = Format("line %d: Route applies to Nvme devices only", route->line);
    return std::nullopt;
  }

  for (const Entry& e : s.entries) {
    if (EqualsIgnoreCase(e.key, "Type") || EqualsIgnoreCase(e.key, "Route")) continue;
    const auto& keys = DeviceKeys();
    const auto known = std::find_if(keys.begin(), keys.end(), [&](const DeviceKey& k) { return EqualsIgnoreCase(k.name, e.key); });
    if (known == keys.end()) {
      error = Format("line %d: unknown key %s", e.line, e.key.c_str());
      return std::nullopt;
    }
    // Unknown keys were refused above; this refuses known ones on the wrong kind, for instance
    // Suspended on a tunnel drive.
    if ((known->kinds & KindBit(d)) == 0 && !BoardSerial(e.key, d)) {
      error = Format("line %d: key %s does not apply to this %s device", e.line, known->name,
                     d.type == DeviceType::Nvme ? NvmeRouteName(d.route) : DeviceTypeName(d.type));
      return std::nullopt;
    }
    Problem p = BoardSerial(e.key, d) ? ParseText(e.value, 20, false, d.serial) : known->parse(d, e.value);
    if (p) {
      error = Format("line %d: %s=%s %s", e.line, known->name, e.value.c_str(), p->c_str());
      return std::nullopt;
    }
  }

  // Sets the error and returns whether the key was there, so that calls chained with || stop at
  // the first missing key and keep its message.
  auto require = [&](bool present, const char* key) {
    if (!present) error = Format("line %d: [%s] needs %s", s.line, s.name.c_str(), key);
    return present;
  };
  switch (d.type) {
    case DeviceType::Volume:
      if (!require(d.letter != 0, "Letter")) return std::nullopt;
      break;
    case DeviceType::UsbBoard:
      if (!require(!d.vendor.empty(), "Vendor") || !require(!d.product.empty(), "Product") ||
          !require(d.driveNumber.has_value(), "Drive"))
        return std::nullopt;
      if (d.revision.empty()) d.revision = "0100";
      break;
    default:
      if (!require(!d.serial.empty(), "Serial")) return std::nullopt;
      // A miniport drive may go without a number, in which case it exists as a Scsi port alone.
      if (!d.driveNumber && !(d.type == DeviceType::Nvme && d.route == NvmeRoute::Miniport)) {
        require(false, "Drive");
        return std::nullopt;
      }
      // Empty text and zero capacity stand for "not given" here, which holds because the parsers
      // of these keys refuse both.
      if (d.model.empty()) d.model = d.type == DeviceType::Nvme ? "VX5150QE NVMe SSD" : "SIM DISK";
      if (d.firmware.empty()) d.firmware = "SIM10000";
      if (d.capacitySectors == 0) d.capacitySectors = IdemaSectors(512);
      if (d.type == DeviceType::UsbDisk) {
        if (d.vendor.empty()) d.vendor = "USB";
        // The model may have 40 characters but a product name 16, and a revision 4, so both are
        // cut to the limits their own keys have. Firmware SIM10000 gives revision SIM1.
        if (d.product.empty()) d.product = d.model.substr(0, 16);
        if (d.revision.empty()) d.revision = d.firmware.substr(0, 4);
      }
      if (d.type == DeviceType::Nvme && d.route == NvmeRoute::Tunnel) {
        // The drive serial has at most 20 characters, so with the prefix this stays at 22, within
        // the 29 that BridgeSerial allows.
        if (d.bridgeSerial.empty()) d.bridgeSerial = "QB" + d.serial;
        if (d.bridgeVendor.empty()) d.bridgeVendor = "QRV";
        if (d.bridgeProduct.empty()) d.bridgeProduct = "USB NVMe BRIDGE";
        if (d.bridgeRevision.empty()) d.bridgeRevision = "0102";
      }
      break;
  }
  // Must follow the defaults above, since a bridge's USB serial is copied from bridgeSerial, which
  // may itself have just been filled in.
  if (d.IsUsbDevice()) {
    const bool bridge = d.type == DeviceType::Nvme;
    // Presence is tested by entry and not by value, because 0 is an accepted id and an empty
    // UsbSerial is accepted too; both must survive as given.
    if (FindEntry(s, "UsbVid") == nullptr) d.usbVid = d.type == DeviceType::UsbDisk ? 0x1F9A : 0x1D5A;
    if (FindEntry(s, "UsbPid") == nullptr) d.usbPid = bridge ? 0x0515 : d.type == DeviceType::UsbDisk ? 0x1000 : 0x0771;
    if (FindEntry(s, "UsbSerial") == nullptr) d.usbSerial = bridge ? d.bridgeSerial : d.serial;
  }
  return d;
}

// Sections whose keys are not by device kind: each key of the table, once.
template <typename T>
using Setter = std::function<Problem(T&, std::string_view)>;

// Applies entries in text order and stops at the first error, at which point out may be partly
// filled and should be dropped. Type is skipped because it has already served to pick the
// section's kind.
template <typename T>
bool ApplyKeys(const Section& s, const std::vector<std::pair<const char*, Setter<T>>>& keys, T& out, std::string& error) {
  for (const Entry& e : s.entries) {
    if (EqualsIgnoreCase(e.key, "Type")) continue;
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return EqualsIgnoreCase(k.first, e.key); });
    if (key == keys.end()) {
      error = Format("line %d: unknown key %s", e.line, e.key.c_str());
      return false;
    }
    if (Problem p = key->second(out, e.value)) {
      error = Format("line %d: %s=%s %s", e.line, key->first, e.value.c_str(), p->c_str());
      return false;
    }
  }
  return true;
}

bool ReadStationKeys(const Section& s, StationDescription& station, std::string& error) {
  using S = StationDescription;
  using V = std::string_view;
  static const std::vector<std::pair<const char*, Setter<S>>> keys = {
      {"UsbControllers",
       [](S& st, V v) { return ParseIntoExcept(v, kMaxUsbControllers, 0, "is zero", st.usbControllers); }},
      {"RootHubPorts", [](S& st, V v) { return ParsePort(v, st.rootHubPorts); }},
      {"PresenceDelay", [](S& st, V v) { return ParseInto(v, 600000, st.presenceDelayMs); }},
  };
  // ApplyKeys passes over Type silently, so a Type in [Station] has to be refused before the call.
  if (FindEntry(s, "Type") != nullptr) {
    error = Format("line %d: unknown key Type", FindEntry(s, "Type")->line);
    return false;
  }
  return ApplyKeys(s, keys, station, error);
}

std::optional<UsbHubDescription> BuildHub(const Section& s, std::string& error) {
  using H = UsbHubDescription;
  using V = std::string_view;
  static const std::vector<std::pair<const char*, Setter<H>>> keys = {
      {"Vid", [](H& h, V v) { return ParseInto(v, 0xFFFF, h.vid); }},
      {"Pid", [](H& h, V v) { return ParseInto(v, 0xFFFF, h.pid); }},
      {"Ports", [](H& h, V v) { return ParsePort(v, h.ports); }},
      {"Parent", [](H& h, V v) { return ParseHubName(v, h.parent); }},
      {"ParentPort", [](H& h, V v) { return ParsePort(v, h.parentPort); }},
      {"Controller", [](H& h, V v) { return ParseController(v, h.controller); }},
  };
  UsbHubDescription hub;
  hub.name = s.name;
  hub.line = s.line;
  // ParseHubName turns the word root into the empty name, so a hub of that name could never be
  // referred to as a parent.
  if (EqualsIgnoreCase(s.name, "root")) {
    error = Format("line %d: a UsbHub cannot be named root, which names a root hub", s.line);
    return std::nullopt;
  }
  if (!ApplyKeys(s, keys, hub, error)) return std::nullopt;
  // Tested by entry because 0 is a valid value for both ids and could not show that the key is
  // missing.
  for (const char* required : {"Vid", "Pid"}) {
    if (FindEntry(s, required) == nullptr) {
      error = Format("line %d: [%s] needs %s", s.line, s.name.c_str(), required);
      return std::nullopt;
    }
  }
  return hub;
}

// Checks across devices and gives every drive a Scsi port.
bool CheckStation(StationDescription& station, std::string& error) {
  // Changes the devices in place: Scsi ports that were not given are filled in at the end, after
  // the checks on those that were.
  auto& devices = station.devices;
  // Compares each device with those before it, so a clash is reported on the line of the later one
  // and names the earlier one.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const DeviceDescription& a = devices[j];
      const DeviceDescription& b = devices[i];
      const bool aDrive = a.type != DeviceType::Volume, bDrive = b.type != DeviceType::Volume;
      if (aDrive && bDrive && a.driveNumber && b.driveNumber && *a.driveNumber == *b.driveNumber) {
        error = Format("line %d: [%s] has drive number %u, as [%s] has", b.line, b.name.c_str(), *b.driveNumber, a.name.c_str());
        return false;
      }
      // Covers boards as well as disks. Empty serials are left out, so several boards without one
      // do not clash.
      if (!a.serial.empty() && EqualsIgnoreCase(a.serial, b.serial)) {
        error = Format("line %d: [%s] has serial %s, as [%s] has", b.line, b.name.c_str(), b.serial.c_str(), a.name.c_str());
        return false;
      }
      if (!aDrive && !bDrive && a.letter == b.letter) {
        error = Format("line %d: [%s] has letter %c, as [%s] has", b.line, b.name.c_str(), b.letter, a.name.c_str());
        return false;
      }
      // Two devices may share a port as long as their targets differ. Ports not given are skipped
      // here; the numbers handed out below cannot clash because they avoid every port in use.
      if (aDrive && bDrive && a.scsiPort && b.scsiPort && *a.scsiPort == *b.scsiPort && a.scsiTarget == b.scsiTarget) {
        error = Format("line %d: [%s] has Scsi port %u target %u, as [%s] has", b.line, b.name.c_str(), *b.scsiPort,
                       b.scsiTarget, a.name.c_str());
        return false;
      }
    }
  }
  // Runs over the finished list, so a volume may stand before its disk in the text. A board has a
  // drive number but cannot hold a volume.
  for (const DeviceDescription& v : devices) {
    if (v.type != DeviceType::Volume || !v.disk) continue;
    const bool found = std::any_of(devices.begin(), devices.end(), [&](const DeviceDescription& d) {
      return d.type != DeviceType::Volume && d.type != DeviceType::UsbBoard && d.driveNumber == v.disk;
    });
    if (!found) {
      error = Format("line %d: volume [%s] names disk %u, which is no disk of this station", v.line, v.name.c_str(), *v.disk);
      return false;
    }
  }
  // All given ports are collected before any is handed out; otherwise a device could receive a
  // number that one further down asks for.
  std::set<std::uint32_t> used;
  for (const DeviceDescription& d : devices)
    if (d.scsiPort) used.insert(*d.scsiPort);
  // Moves upward only, as used numbers are never released. With ports 0 and 2 given, the devices
  // without one get 1, 3, 4 and so on.
  std::uint32_t next = 0;
  for (DeviceDescription& d : devices) {
    if (d.type == DeviceType::Volume || d.scsiPort) continue;
    while (used.count(next) != 0) ++next;
    // 254 is the highest port the ScsiPort key accepts, so reaching 255 means that 0 to 254 are
    // all taken.
    if (next > 254) {
      error = Format("line %d: no Scsi port left for [%s]", d.line, d.name.c_str());
      return false;
    }
    d.scsiPort = next;
    used.insert(next);
  }
  return true;
}

}  // namespace

// Reads a whole unsigned number, decimal or 0x hexadecimal, and writes out only on success. "0x1F"
// gives 31, and "010" gives 10 because a leading zero does not mean octal.
std::optional<std::string> ParseDescriptionNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  int base = 10;
  // A bare "0x" is too short for this test, is read as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The end pointer must reach the end of the text, which refuses trailing characters as in "12a".
  // from_chars takes no sign or leading blank for an unsigned type, and a number too large for 64
  // bits sets ec, so it is also reported as not a number.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return "is not a number";
  if (v > max) return Format("is above %llu", static_cast<unsigned long long>(max));
  out = v;
  return std::nullopt;
}

// The names are spelled like the Type values, so a message shows the word used in the description.
const char* DeviceTypeName(DeviceType type) {
  switch (type) {
    case DeviceType::Nvme: return "Nvme";
    case DeviceType::Sata: return "Sata";
    case DeviceType::UsbDisk: return "UsbDisk";
    case DeviceType::UsbBoard: return "UsbBoard";
    case DeviceType::Volume: return "Volume";
  }
  return "?";
}

const char* NvmeRouteName(NvmeRoute route) {
  switch (route) {
    case NvmeRoute::Inbox: return "Inbox";
    case NvmeRoute::Miniport: return "Miniport";
    case NvmeRoute::Tunnel: return "Tunnel";
  }
  return "?";
}

std::optional<StationDescription> ParseStationDescription(std::string_view text, std::string* error) {
  // Messages are collected here and copied out by fail, so the helpers can take a plain reference
  // while the caller may pass a null error.
  std::string problem;
  auto fail = [&]() -> std::optional<StationDescription> {
    if (error != nullptr) *error = problem;
    return std::nullopt;
  };
  auto sections = ReadSections(text, problem);
  if (!sections) return fail();
  StationDescription station;
  for (const Section& s : *sections) {
    // The switch section and [Station] are recognised by name before any Type is looked at, so
    // their names cannot serve for a device.
    if (EqualsIgnoreCase(s.name, kPcieSwitchSection)) {
      station.pcieSwitch.line = s.line;
      for (const Entry& e : s.entries) {
        if (auto p = ParsePcieSwitchKey(e.key, e.value, station.pcieSwitch)) {
          // ParsePcieSwitchKey returns a message without a position; the line of the entry is put
          // in front here.
          problem = Format("line %d: %s", e.line, p->c_str());
          return fail();
        }
      }
      continue;
    }
    if (EqualsIgnoreCase(s.name, "Station")) {
      if (!ReadStationKeys(s, station, problem)) return fail();
      continue;
    }
    // Hubs are described like devices but go into a list of their own, so they take no part in the
    // drive, serial and port checks of CheckStation.
    if (const Entry* type = FindEntry(s, "Type"); type != nullptr && EqualsIgnoreCase(type->value, "UsbHub")) {
      auto hub = BuildHub(s, problem);
      if (!hub) return fail();
      station.hubs.push_back(std::move(*hub));
      continue;
    }
    auto device = BuildDevice(s, problem);
    if (!device) return fail();
    station.devices.push_back(std::move(*device));
  }
  // The order matters for messages too: each check runs only if the one before it passed, and
  // problem holds the text of the one that failed.
  if (!CheckStation(station, problem) || !ResolveTopology(station, problem)) return fail();
  if (!CheckTesterHardware(station, problem)) return fail();
  return station;
}

}  // namespace vorlane::sim
