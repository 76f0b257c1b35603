#pragma once

// The SMART / Health page: 25 fields of the NVMe SMART / Health Information log page
// (log identifier 02h, 512 bytes, layout of NVMe revision 1.3) as field rows, without
// description rows. The one-, two- and four-byte fields show their hex value and their
// decimal value; the sixteen-byte counters the hex value in four groups. Temperatures are
// shown in kelvins as the drive reports them; Critical Warning shows only its value.
// Bytes 6-31 and 216-511 are not shown.

#include <array>
#include <cstddef>
#include <cstdint>

#include "inspection/decode/PageRows.h"

namespace vorlane::inspection {

inline constexpr std::size_t kSmartLogSize = 512;
inline constexpr std::uint8_t kSmartLogId = 0x02;

using SmartLog = std::array<std::uint8_t, kSmartLogSize>;

InspectionRows SmartDataPrint(const SmartLog& page);

}  // namespace vorlane::inspection
