#pragma once

// Compile-time checks that hold a record's table of named offsets together. Every
// fixed-layout record that travels as bytes names its fields' offsets; beside each such
// table a static_assert states that the fields come in order, do not overlap and end
// inside the record, so a mistyped offset or a widened field fails the build instead of
// corrupting a neighbour at run time.
//
//   constexpr platform::Field kFields[] = {{kRunModeAt, 1}, {kFlashIdsAt, 128}, ...};
//   static_assert(platform::FieldsFitAndDoNotOverlap(kFields, kRecordSize));

#include <cstddef>
#include <span>

namespace vorlane::platform {

// One field of a record: where it starts and how many bytes it holds.
struct Field {
  std::size_t offset = 0;
  std::size_t width = 0;
  constexpr std::size_t End() const { return offset + width; }
};

// True when every field holds at least one byte, each field starts at or after the end of
// the one before (increasing order, no overlap) and the last one ends within recordSize.
constexpr bool FieldsFitAndDoNotOverlap(std::span<const Field> fields, std::size_t recordSize) {
  std::size_t end = 0;
  for (const Field& field : fields) {
    if (field.width == 0 || field.offset < end) return false;
    end = field.End();
  }
  return end <= recordSize;
}

// As FieldsFitAndDoNotOverlap, and the last field ends exactly at recordSize: the table
// covers the record up to its last byte.
constexpr bool FieldsFill(std::span<const Field> fields, std::size_t recordSize) {
  return FieldsFitAndDoNotOverlap(fields, recordSize) && !fields.empty() && fields.back().End() == recordSize;
}

// True when `inner` lies wholly inside `outer` (a tag read over the start of a table).
constexpr bool FieldWithin(Field inner, Field outer) {
  return inner.offset >= outer.offset && inner.End() <= outer.End();
}

namespace layout_checks {
constexpr Field kInOrder[] = {{0, 4}, {4, 8}, {16, 2}};
constexpr Field kOverlapping[] = {{0, 4}, {3, 1}};
constexpr Field kOutOfOrder[] = {{8, 4}, {0, 4}};
constexpr Field kEmptyField[] = {{0, 4}, {4, 0}};
static_assert(FieldsFitAndDoNotOverlap(kInOrder, 18) && FieldsFitAndDoNotOverlap(kInOrder, 512));
static_assert(!FieldsFitAndDoNotOverlap(kInOrder, 17));
static_assert(!FieldsFitAndDoNotOverlap(kOverlapping, 512) && !FieldsFitAndDoNotOverlap(kOutOfOrder, 512));
static_assert(!FieldsFitAndDoNotOverlap(kEmptyField, 512));
static_assert(FieldsFill(kInOrder, 18) && !FieldsFill(kInOrder, 19));
static_assert(FieldWithin({4, 2}, {4, 8}) && !FieldWithin({10, 4}, {4, 8}) && !FieldWithin({2, 4}, {4, 8}));
}  // namespace layout_checks

}  // namespace vorlane::platform
