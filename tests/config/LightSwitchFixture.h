#pragma once

// The light-switch fixture (fixtures/LightSwitch.csv) as the table writes it back, the
// block its values are applied over, and the block they give: shared by the table's
// tests and the page's.

#include <cstdint>
#include <string>

#include "config/LightSwitch.h"

namespace vorlane::config::test {

// The fixture's rows as the apply writes them back (the same bytes), and the CRCs of
// those bytes and of the block they give from BlockPattern(); worked out by a plain
// bit-by-bit CRC-16/ARC apart from this code.
inline constexpr const char* kFixtureRows =
    "QRV-5150-1.02,,,\r\n"
    "PCIe,Link,100h,\r\n"
    "1,Maximum Link Speed,3h,hex,14h,0,4,drop,3,1h/Gen1,2h/Gen2,3h/Gen3,\r\n"
    "1,Maximum Link Width,4h,hex,14h,4,3,drop,3,1h/x1,2h/x2,4h/x4,\r\n"
    "1,OutputUART,1h,hex,20h,0,1,check,2,0h/Disable,1h/Enable,\r\n"
    "Identity,Strings,200h,\r\n"
    "1,Model Text,AB,str,0h,0,64,text,0,\r\n"
    "1,Vendor ID,1234h,hex,10h,0,16,text,0,\r\n"
    "1,Power Limit,3,dec,8h,10,3,drop,2,1/Low,3/High,\r\n"
    "1,Count,258,dec,20h,0,16,text,0,\r\n";
inline constexpr std::uint16_t kFixtureTextCrc = 0xF2A3;
inline constexpr std::uint16_t kFixtureBlockCrc = 0x007F;

// The option block before the apply: no byte is zero or repeats nearby, so a field
// written at the wrong place shows.
inline std::string BlockPattern() {
  std::string bytes(kLightSwitchBlockSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

// The block the fixture's values give over BlockPattern(), with the link width's field
// (bits 4 to 6 of byte 0x114) as given; the fixture's own width is 4.
inline std::string GoldenBlock(std::uint8_t width) {
  std::string expected = BlockPattern();
  auto at = [&](std::size_t i) -> std::uint8_t& { return reinterpret_cast<std::uint8_t&>(expected[i]); };
  at(0x114) = static_cast<std::uint8_t>((at(0x114) & 0x80) | (width << 4) | 0x03);  // speed 3 in bits 0-3
  at(0x120) |= 0x01;                                                                 // OutputUART
  expected.replace(0x200, 8, "AB      ");                                            // 64-bit string
  at(0x209) = static_cast<std::uint8_t>((at(0x209) & ~0x1C) | 0x0C);  // decimal drop-down, byte 8 + 10 bits
  at(0x210) = 0x34;
  at(0x211) = 0x12;
  at(0x220) = 0x02;
  at(0x221) = 0x01;
  return expected;
}

}  // namespace vorlane::config::test
