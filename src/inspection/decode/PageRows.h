#pragma once

// The rows of an inspection page and the value forms every page shares.
//
// A page is a list of rows of two texts, the caption and the value. A field row names one
// field of the drive's structure ("Byte 1-0 PCI Vendor ID(VID)") and shows its value; a
// description row has an empty caption and explains a bit or sub-field of the field row
// above it. Texts are byte strings of the station's code page (code page 950: an en dash
// is the two bytes A1h 56h); the widget converts them for display.
//
// Each page is written as a table of lines (PageLine) that one interpreter (PrintLines)
// turns into rows, so a page's layout is data that can be checked against the size of
// its structure at compile time (LinesFitIn).
//
// Value forms:
//   Hex          one byte "0x%.2X"; 2, 4, 8 or 16 bytes "0x" and two upper-case digits per
//                byte from the field's highest-addressed byte down (the little-endian
//                number, most significant digit first), in groups of four bytes separated
//                by one blank ("0x00000000 00001234")
//   HexEachByte  every byte with its own "0x", highest first, separated by blanks
//   HexDecimal   the hex form of 1, 2 or 4 bytes and the value in decimal: "0x0137 (311)"
//   Text         the bytes up to the first zero byte, at most the field's width; blank
//                padding is kept
//   PlainHexByte one byte "%.2X" without "0x"
//   YesNo        "No" when the byte is 0, else "Yes"
//   Dump         16 bytes a row, "0x%.3X: " and the bytes "%.2X" in memory order; the
//                first row carries the caption, the others are description rows

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlane::inspection {

struct InspectionRow {
  std::string caption;  // empty for a description row
  std::string value;
  bool operator==(const InspectionRow&) const = default;
};
using InspectionRows = std::vector<InspectionRow>;

enum class ValueForm { Hex, HexEachByte, HexDecimal, Text, PlainHexByte, YesNo, Dump };

// A decoder of a sub-field: the text of a description row for the sub-field's value.
using SubFieldText = std::string (*)(std::uint32_t value);

enum class LineKind {
  Field,       // a field row: caption, offset, width, form
  IfSet,       // a description row only when the bit is 1
  SetOrClear,  // a description row, one text for 1 and another for 0
  SubField,    // a description row always: decode((byte >> shift) & mask)
};

struct PageLine {
  LineKind kind = LineKind::Field;
  const char* text = "";  // caption of a field; text of a bit row (when set)
  std::size_t offset = 0;
  std::size_t width = 0;
  ValueForm form = ValueForm::Hex;
  unsigned bit = 0;              // bit rows: the bit; sub-fields: the shift
  unsigned mask = 0;             // sub-fields
  const char* clearText = "";    // SetOrClear: the text for 0
  SubFieldText decode = nullptr; // SubField
};

constexpr PageLine FieldLine(const char* caption, std::size_t offset, std::size_t width,
                             ValueForm form = ValueForm::Hex) {
  return {LineKind::Field, caption, offset, width, form};
}
constexpr PageLine IfSetLine(std::size_t byte, unsigned bit, const char* text) {
  return {LineKind::IfSet, text, byte, 1, ValueForm::Hex, bit};
}
constexpr PageLine SetOrClearLine(std::size_t byte, unsigned bit, const char* set, const char* clear) {
  return {LineKind::SetOrClear, set, byte, 1, ValueForm::Hex, bit, 0, clear};
}
constexpr PageLine SubFieldLine(std::size_t byte, unsigned shift, unsigned mask, SubFieldText decode) {
  return {LineKind::SubField, "", byte, 1, ValueForm::Hex, shift, mask, "", decode};
}

// True when the field lines come in increasing order of offset without overlapping, and
// every line (description lines included) lies inside a structure of `size` bytes.
constexpr bool LinesFitIn(std::span<const PageLine> lines, std::size_t size) {
  std::size_t fieldEnd = 0;
  for (const PageLine& line : lines) {
    if (line.width == 0 || line.offset + line.width > size) return false;
    if (line.kind != LineKind::Field) continue;
    if (line.offset < fieldEnd) return false;
    fieldEnd = line.offset + line.width;
  }
  return true;
}

// Value forms (the caller has checked that the field lies inside the data).
std::string HexValue(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width);
std::string TextValue(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width);
std::string HexDecimalValue(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width);

// Appends the rows of the lines, read from data. Lines that do not fit in data add
// nothing (the page tables are checked to fit at compile time).
void PrintLines(std::span<const PageLine> lines, std::span<const std::uint8_t> data, InspectionRows& rows);

}  // namespace vorlane::inspection
