#pragma once

// The result of one port's last run, kept for the error report window: the outcome, the
// codes of the first failure and the drive's flash tables the window explains. One per
// port, zeroed at start-up and at every run start, filled by the finish handler from the
// port's run record (CopySlotResultToPortRecord).

#include <array>
#include <cstdint>

namespace vorlane::production {

// Result word: no result, passed (only the full production flow), not passed.
inline constexpr std::uint32_t kPortResultNone = 0;
inline constexpr std::uint32_t kPortResultPassed = 1;
inline constexpr std::uint32_t kPortResultFailed = 2;

struct PortResultRecord {
  std::uint32_t Result = kPortResultNone;
  std::uint8_t MajorProcedure = 0;
  std::uint8_t SubError = 0;
  std::uint8_t DllApi = 0;
  std::uint8_t DllStatus0 = 0;
  std::uint8_t DllStatus1 = 0;
  std::array<std::uint8_t, 64> FailDieMap{};
  std::array<std::uint8_t, 512> DriveInfo{};        // the first half of the record's DriveInfo
  std::array<std::uint8_t, 512> ShallowEraseMap{};  // the second half of ShallowEraseResult
  std::array<std::uint8_t, 256> GradeTable{};
  std::uint16_t RDTFailBits = 0;
  std::uint16_t PretestBadCount = 0;
  std::uint16_t SpareCount = 0;
  std::array<std::int32_t, 16> PhysicalBadCount{};
  std::array<std::uint32_t, 128> ProgramSpeed{};
  std::uint32_t RequiredProgSpeed = 0;  // the record's MinProgSpeed text as a number
};

inline constexpr int kPortResultCount = 12;
using PortResultTable = std::array<PortResultRecord, kPortResultCount>;

}  // namespace vorlane::production
