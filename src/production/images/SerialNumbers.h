#pragma once

// The serial numbers a run gives its drives: the advance of the start serial under the
// serial-number mask, the random serials, and each port's serial by the configuration's
// rule (SNRULE).

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::production {

// SNRULE, the positions of CMB_UpdateSN.
enum SerialRule : int {
  kSerial20Bytes = 0,     // the start serial, then the start serial advances
  kSerialNoIncrease = 1,  // the start serial for every port
  kSerialKeep = 2,        // the serial the port's label shows (the drive's own)
  kSerialRandom = 3,      // random characters A-Z and 0-9
};

inline constexpr std::size_t kSerialMaxLength = 20;

// Advances the serial (at most its first 20 characters take part) at the positions whose
// mask character is '#', from the right, with a carry to the next '#' to the left; other
// positions keep their character and do not stop a carry. The limit is '9', or 'F' in
// hex mode, where '9' is followed by 'A'. Characters compare as signed 8-bit values, so a
// letter at a '#' position is raised and carried like a digit.
//
// A carry past the leftmost '#' would wrap the serial to zeros and hand out serial
// numbers that drives already carry: then the serial is left unchanged and the result is
// false. A mask without '#' leaves the serial as it is (true).
bool IncrementSerialByMask(bool hex, std::string& serial, std::string_view mask);

// `length` random characters of A-Z and 0-9 from a generator seeded with the clock's time
// in seconds plus `seed`; the first length x seed values are skipped, so that ports
// prepared within the same second (seed = port index) differ.
std::string RandomAlphaNumString(std::size_t length, unsigned seed);

// The serial that rule 2 takes from a port label: everything after the first "SN:"; a
// label without one gives its text from the third character on.
std::string SerialFromDeviceLabel(std::string_view label);

}  // namespace vorlane::production
