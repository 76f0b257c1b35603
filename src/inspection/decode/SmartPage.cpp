/*
 * Turns the 512 bytes of a SMART log into display rows. The layout is a constant table of offsets,
 * widths and value forms, which PrintLines walks from top to bottom, so the table's order is the
 * order of the rows. To show another field, add a line at its place by offset; no other code here
 * changes.
 */
#include "inspection/decode/SmartPage.h"

namespace vorlane::inspection {
namespace {

using F = ValueForm;

// HexDecimal fields print the four-byte times in the signed form (PageRows.cpp).
constexpr PageLine kLines[] = {
    FieldLine("Byte 0 Critical Warning", 0, 1, F::HexDecimal),
    FieldLine("Byte 2-1 Composite Temperature", 1, 2, F::HexDecimal),
    FieldLine("Byte 3 Available Spare", 3, 1, F::HexDecimal),
    FieldLine("Byte 4 Available Spare Threshold", 4, 1, F::HexDecimal),
    FieldLine("Byte 5 Percentage Used", 5, 1, F::HexDecimal),
    FieldLine("Byte 47-32 Data Units Read", 32, 16),
    FieldLine("Byte 63-48 Data Units Write", 48, 16),
    FieldLine("Byte 79-64 Host Read Commands", 64, 16),
    FieldLine("Byte 95-80 Host Write Commands", 80, 16),
    FieldLine("Byte 111-96 Controller Busy Time", 96, 16),
    FieldLine("Byte 127-112 Power Cycles", 112, 16),
    FieldLine("Byte 143-128 Power On Hours", 128, 16),
    FieldLine("Byte 159-144 Unsafe Shutdowns", 144, 16),
    FieldLine("Byte 175-160 Media and Data Integrity Errors", 160, 16),
    FieldLine("Byte 191-176 Number of Error Information Log Entries", 176, 16),
    FieldLine("Byte 195-192 Warning Composite Temperature Time", 192, 4, F::HexDecimal),
    FieldLine("Byte 199-196 Critical Composite Temperature Time", 196, 4, F::HexDecimal),
    FieldLine("Byte 201-200 Temperature Sensor 1", 200, 2, F::HexDecimal),
    FieldLine("Byte 203-202 Temperature Sensor 2", 202, 2, F::HexDecimal),
    FieldLine("Byte 205-204 Temperature Sensor 3", 204, 2, F::HexDecimal),
    FieldLine("Byte 207-206 Temperature Sensor 4", 206, 2, F::HexDecimal),
    FieldLine("Byte 209-208 Temperature Sensor 5", 208, 2, F::HexDecimal),
    FieldLine("Byte 211-210 Temperature Sensor 6", 210, 2, F::HexDecimal),
    FieldLine("Byte 213-212 Temperature Sensor 7", 212, 2, F::HexDecimal),
    FieldLine("Byte 215-214 Temperature Sensor 8", 214, 2, F::HexDecimal),
};
// Stops the build when a line is misplaced. The field at 192 is 4 bytes wide and ends at 196, so a
// next field at 194 would be refused; the last one ends at 216, well inside the 512 bytes.
static_assert(LinesFitIn(kLines, kSmartLogSize));

}  // namespace

InspectionRows SmartDataPrint(const SmartLog& page) {
  InspectionRows rows;
  PrintLines(kLines, page, rows);
  return rows;
}

}  // namespace vorlane::inspection
