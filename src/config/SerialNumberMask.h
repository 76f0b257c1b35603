#pragma once

// The serial-number mask: the rule that keeps a serial number in line with its mask, and
// the order check of a serial range. Pure functions; the parameter page applies them to
// its boxes.
//
// Mask characters, one per serial position:
//   '#'               a counting digit: the serial keeps its character when it is "0"-"9"
//                     (with SN16 any character from "0" to "F" by character code), else
//                     the position takes the fill character;
//   Y M D H N (any case), inside the window and with the date mask on: year, month, day,
//                     hour (0-23) and minute of the time given, each field right-aligned
//                     in as many characters as the window holds its letter (a longer
//                     value keeps its last characters), in upper-case hexadecimal when its
//                     letter (any case) occurs in the hexadecimal-letters text;
//   anything else     copied into the serial; so is a date letter outside the window or
//                     with the date mask off, and the number field letter C, whose source
//                     the station does not define.
// A mask shorter than the length ends the serial where the mask ends.

#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace vorlane::config {

struct SerialMaskInput {
  std::string_view mask;
  int length = 0;          // serial length in characters (10 to 20)
  int windowStart = 1;     // first mask position of the date window, counted from 1 (0 or less acts as 1)
  int windowEnd = 0;       // last position (beyond the length stops at the length)
  bool dateMask = false;   // EnableAutoDateMask
  char fill = '0';         // '0' for a begin serial, '9' (or 'F' with SN16) for an end serial
  std::string_view hexLetters;  // HexChar
  bool sn16 = false;       // [OPTION] SN16: counting digits run to "F"
};

// The serial rebuilt from its mask at the time `now`, at most `length` characters.
std::string UpdateMaskSerialNumber(std::string_view serial, const SerialMaskInput& in, const platform::SystemTime& now);

// Whether a serial range is in order: the two texts compared position by position over
// the first `length` positions (a missing character counts as a zero byte; characters
// compare as signed bytes); at the first difference the end serial must be the higher.
// Equal texts are in order.
bool SerialRangeInOrder(std::string_view begin, std::string_view end, int length);

// The text of the warning shown when the range is not in order.
inline constexpr const char* kSerialOverflowWarning = "SN Overflow!\r\nEnd SN < Begin SN, please check SN setting!";

}  // namespace vorlane::config
