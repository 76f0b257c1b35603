/*
 * Turns a table of line descriptions plus a page's bytes into label and value rows. PrintLines
 * walks the table in order and picks by line kind: a field goes through FieldValue or, for a dump,
 * AppendDump, while bit and sub-field lines add a row with an empty label. The value functions
 * outside the unnamed namespace can also be called directly, but they do no range check; that sits
 * in PrintLines.
 */
#include "inspection/decode/PageRows.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::inspection {
namespace {

constexpr std::size_t kDumpRowBytes = 16;

void AppendHexByte(std::string& out, std::uint8_t byte) { out += platform::Format("%.2X", byte); }

// Offsets shown are relative to the field, not the page, and the label is on the first row only. A
// width of 20 gives "0x000:" with 16 bytes and "0x010:" with 4.
void AppendDump(const PageLine& line, std::span<const std::uint8_t> data, InspectionRows& rows) {
  for (std::size_t at = 0; at < line.width; at += kDumpRowBytes) {
    std::string value = platform::Format("0x%.3zX:", at);
    for (std::size_t i = 0; i < kDumpRowBytes && at + i < line.width; ++i)
      value += platform::Format(" %.2X", data[line.offset + at + i]);
    rows.push_back({at == 0 ? line.text : "", std::move(value)});
  }
}

std::string FieldValue(const PageLine& line, std::span<const std::uint8_t> data) {
  switch (line.form) {
    case ValueForm::Hex:
      return HexValue(data, line.offset, line.width);
    case ValueForm::HexEachByte: {
      std::string value;
      for (std::size_t i = line.width; i-- > 0;) {
        if (!value.empty()) value += ' ';
        value += platform::Format("0x%.2X", data[line.offset + i]);
      }
      return value;
    }
    case ValueForm::HexDecimal:
      return HexDecimalValue(data, line.offset, line.width);
    case ValueForm::Text:
      return TextValue(data, line.offset, line.width);
    case ValueForm::PlainHexByte:
      return platform::Format("%.2X", data[line.offset]);
    case ValueForm::YesNo:
      return data[line.offset] == 0 ? "No" : "Yes";
    case ValueForm::Dump:
      break;  // several rows: AppendDump
  }
  return {};
}

}  // namespace

std::string HexValue(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width) {
  std::string value = "0x";
  for (std::size_t i = width; i-- > 0;) {
    AppendHexByte(value, data[offset + i]);
    // Grouping counts from the low end: six bytes print as two, a blank, then four, as in "0xFFEE
    // DDCCBBAA". The test i > 0 avoids a trailing blank.
    if (i > 0 && i % 4 == 0) value += ' ';
  }
  return value;
}

// Stops at the first zero byte, or takes the full width when there is none; padding blanks stay in
// the text.
std::string TextValue(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width) {
  const auto field = data.subspan(offset, width);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::string HexDecimalValue(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width) {
  switch (width) {
    case 1:
      return platform::Format("0x%.2X (%d)", data[offset], data[offset]);
    case 2:
      return HexValue(data, offset, 2) + platform::Format(" (%d)", platform::LoadLe16(data, offset));
    case 4:
      // The decimal of a 32-bit field is printed with "%d", so a value of 80000000h or
      // more shows as a negative number; readers of these pages know that signed form.
      return HexValue(data, offset, 4) +
             platform::Format(" (%d)", static_cast<std::int32_t>(platform::LoadLe32(data, offset)));
    default:
      return HexValue(data, offset, width);
  }
}

void PrintLines(std::span<const PageLine> lines, std::span<const std::uint8_t> data, InspectionRows& rows) {
  for (const PageLine& line : lines) {
    // A line that reaches past the data is dropped silently, so a short buffer is printed as far
    // as it goes. This also keeps the read of byte below in range, provided width is at least 1.
    if (line.offset + line.width > data.size()) continue;
    const std::uint8_t byte = data[line.offset];
    switch (line.kind) {
      case LineKind::Field:
        if (line.form == ValueForm::Dump)
          AppendDump(line, data, rows);
        else
          rows.push_back({line.text, FieldValue(line, data)});
        break;
      case LineKind::IfSet:
        if ((byte >> line.bit) & 1) rows.push_back({"", line.text});
        break;
      case LineKind::SetOrClear:
        rows.push_back({"", ((byte >> line.bit) & 1) ? line.text : line.clearText});
        break;
      case LineKind::SubField:
        rows.push_back({"", line.decode((byte >> line.bit) & line.mask)});
        break;
    }
  }
}

}  // namespace vorlane::inspection
