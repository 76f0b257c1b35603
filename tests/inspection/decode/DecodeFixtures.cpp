#include "DecodeFixtures.h"

#include <algorithm>

namespace vorlane::inspection::test {

void PutLe(std::span<std::uint8_t> data, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) data[at + i] = static_cast<std::uint8_t>(i < 8 ? value >> (8 * i) : 0);
}

void PutText(std::span<std::uint8_t> data, std::size_t at, std::string_view text, std::size_t width, char pad) {
  for (std::size_t i = 0; i < width; ++i) data[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

IdentifyData IdentifyControllerFixture() {
  IdentifyData d{};
  PutLe(d, 0, 0x1D5A, 2);                                  // VID
  PutLe(d, 2, 0x1D5A, 2);                                  // SSVID
  PutText(d, 4, "VL2024A0001234567890", 20);               // SN, no zero byte
  PutText(d, 24, "Vorlane VX5150QE 512GB", 40);            // MN, blank padded
  PutText(d, 64, "Q1027A01", 8);                           // FR
  d[72] = 0x02;                                            // RAB
  d[73] = 0x5A, d[74] = 0x1D, d[75] = 0x00;                // IEEE OUI 001D5Ah
  d[76] = 0x00;                                            // CMIC
  d[77] = 0x05;                                            // MDTS
  PutLe(d, 78, 0x0001, 2);                                 // CNTLID
  PutLe(d, 80, 0x00010300, 4);                             // VER 1.3
  PutLe(d, 84, 0x0007A120, 4);                             // RTD3R 500 ms
  PutLe(d, 88, 0x001E8480, 4);                             // RTD3E 2 s
  PutLe(d, 92, 0x00000300, 4);                             // OAES: firmware activation, namespace attribute
  PutLe(d, 96, 0x00000002, 4);                             // CTRATT: non-operational power state permissive
  for (std::size_t i = 0; i < 16; ++i) d[112 + i] = static_cast<std::uint8_t>(0x10 + i);  // FGUID
  PutLe(d, 256, 0x0017, 2);                                // OACS: self-test, FW, format, security
  d[258] = 0x03;                                           // ACL
  d[259] = 0x07;                                           // AERL
  d[260] = 0x14;                                           // FRMW: no reset, 2 slots, slot 1 read/write
  d[261] = 0x0E;                                           // LPA: telemetry, extended data, command effects
  d[262] = 0x3F;                                           // ELPE
  d[263] = 0x04;                                           // NPSS
  d[264] = 0x01;                                           // AVSCC
  d[265] = 0x01;                                           // APSTA
  PutLe(d, 266, 0x0158, 2);                                // WCTEMP 344 K
  PutLe(d, 268, 0x0160, 2);                                // CCTEMP 352 K
  PutLe(d, 270, 0x0064, 2);                                // MTFA
  PutLe(d, 272, 0x00002000, 4);                            // HMPRE
  PutLe(d, 276, 0x00000800, 4);                            // HMMIN
  PutLe(d, 280, 512110190592ULL, 16);                      // TNVMCAP
  PutLe(d, 296, 0, 16);                                    // UNVMCAP
  PutLe(d, 312, 0, 4);                                     // RPMBS
  PutLe(d, 316, 0x001E, 2);                                // EDSTT
  PutLe(d, 320, 0x0000, 2);                                // KAS
  PutLe(d, 322, 0x0001, 2);                                // HCTMA
  PutLe(d, 324, 0x0111, 2);                                // MNTMT
  PutLe(d, 326, 0x0157, 2);                                // MXTMT
  PutLe(d, 328, 0x00000002, 4);                            // SANICAP: block erase
  d[512] = 0x66;                                           // SQES
  d[513] = 0x44;                                           // CQES
  PutLe(d, 514, 0x0100, 2);                                // MAXCMD
  PutLe(d, 516, 0x00000001, 4);                            // NN
  PutLe(d, 520, 0x005F, 2);                                // ONCS
  PutLe(d, 522, 0x0000, 2);                                // FUSES
  d[524] = 0x04;                                           // FNA
  d[525] = 0x01;                                           // VWC
  PutLe(d, 526, 0x00FF, 2);                                // AWUN
  PutLe(d, 528, 0x0000, 2);                                // AWUPF
  d[530] = 0x01;                                           // NVSCC
  PutLe(d, 532, 0x0000, 2);                                // ACWU
  PutLe(d, 536, 0x00000000, 4);                            // SGLS
  PutText(d, 768, "nqn.2024-01.com.vorlane:nvm-subsystem-sn-VL2024A0001234567890", 256, '\0');

  // Power states 0-2 operational at 25, 22 and 16 W (scale 0.01 W), 3 and 4 not.
  auto psd = [&d](std::size_t n) { return std::span<std::uint8_t>(d).subspan(2048 + 32 * n, 32); };
  PutLe(psd(0), 0, 0x09C4, 2);
  PutLe(psd(1), 0, 0x0898, 2);
  psd(1)[12] = 1, psd(1)[13] = 1, psd(1)[14] = 1, psd(1)[15] = 1;
  PutLe(psd(2), 0, 0x0640, 2);
  psd(2)[12] = 2, psd(2)[13] = 2, psd(2)[14] = 2, psd(2)[15] = 2;
  PutLe(psd(3), 0, 0x0BB8, 2);
  psd(3)[3] = 0x03;                                        // NOPS, MXPS 0.0001 W
  PutLe(psd(3), 4, 0x000007D0, 4);                         // ENLAT
  PutLe(psd(3), 8, 0x00000BB8, 4);                         // EXLAT
  psd(3)[12] = 3, psd(3)[13] = 3, psd(3)[14] = 3, psd(3)[15] = 3;
  PutLe(psd(3), 16, 0x0032, 2);                            // IDLP
  psd(3)[18] = 0x40;                                       // IPS 1
  PutLe(psd(3), 20, 0x0064, 2);                            // ACTP
  psd(3)[22] = 0x82;                                       // APS 2, APW 2
  PutLe(psd(4), 0, 0x0032, 2);
  psd(4)[3] = 0x03;
  PutLe(psd(4), 4, 0x00001388, 4);
  PutLe(psd(4), 8, 0x0000EA60, 4);
  psd(4)[12] = 0xE4, psd(4)[13] = 0xE4, psd(4)[14] = 0xE4, psd(4)[15] = 0xE4;  // reserved bits above 4:0 set
  psd(4)[18] = 0xC0;                                       // IPS 3
  psd(4)[22] = 0xC5;                                       // APS 3, APW 5
  return d;
}

IdentifyData IdentifyNamespaceFixture() {
  IdentifyData d{};
  PutLe(d, 0, 1000215216, 8);                              // NSZE
  PutLe(d, 8, 1000215216, 8);                              // NCAP
  PutLe(d, 16, 0x0A1B2C3D, 8);                             // NUSE
  d[24] = 0x05;                                            // NSFEAT: bits 2, 0
  d[25] = 0x03;                                            // NLBAF: four formats
  d[26] = 0x10;                                            // FLBAS: extended LBA, format 0
  d[27] = 0x03;                                            // MC
  d[28] = 0x11;                                            // DPC: last 8 bytes, type 1
  d[29] = 0x09;                                            // DPS: first 8 bytes, type 1
  d[30] = 0x01;                                            // NMIC
  d[31] = 0x5A;                                            // RESCAP: bits 6, 4, 3, 1
  d[32] = 0x80;                                            // FPI: supported, formatted
  d[33] = 0x09;                                            // DLFEAT: write zeroes deallocate, reads 00h
  PutLe(d, 34, 0x00FF, 2);                                 // NAWUN
  PutLe(d, 36, 0x0007, 2);                                 // NAWUPF
  PutLe(d, 38, 0x0001, 2);                                 // NACWU
  PutLe(d, 40, 0x00FF, 2);                                 // NABSN
  PutLe(d, 42, 0x0000, 2);                                 // NABO
  PutLe(d, 44, 0x0007, 2);                                 // NABSPF
  PutLe(d, 46, 0x0020, 2);                                 // NOIOB
  PutLe(d, 48, 512110190592ULL, 16);                       // NVMCAP
  for (std::size_t i = 0; i < 16; ++i) d[104 + i] = static_cast<std::uint8_t>(0xA0 + i);  // NGUID
  for (std::size_t i = 0; i < 8; ++i) d[120 + i] = static_cast<std::uint8_t>(0xE0 + i);   // EUI64
  const std::uint8_t formats[4][4] = {
      {0x00, 0x00, 0x09, 0x02},  // 512 bytes, no metadata, good performance
      {0x00, 0x00, 0x0C, 0x00},  // 4096 bytes, best
      {0x08, 0x00, 0x09, 0x03},  // 512 + 8, degraded
      {0x40, 0x00, 0x0C, 0x01},  // 4096 + 64, better
  };
  for (std::size_t n = 0; n < 4; ++n) std::copy_n(formats[n], 4, d.begin() + 128 + 4 * n);
  return d;
}

SmartLog SmartFixture() {
  SmartLog s{};
  s[0] = 0x02;                                             // critical warning: temperature
  PutLe(s, 1, 0x0137, 2);                                  // 311 K
  s[3] = 0x64;                                             // available spare 100 %
  s[4] = 0x0A;                                             // threshold 10 %
  s[5] = 0x03;                                             // percentage used
  PutLe(s, 32, 0x123456, 16);                              // data units read
  PutLe(s, 48, 0x0ABCDE, 16);                              // data units written
  PutLe(s, 64, 0x11223344556677ULL, 16);                   // host read commands
  PutLe(s, 80, 0x99AABBCCDDULL, 16);                       // host write commands
  PutLe(s, 96, 0x01F4, 16);                                // busy time
  PutLe(s, 112, 0x2A, 16);                                 // power cycles
  PutLe(s, 128, 0x03E8, 16);                               // power-on hours
  PutLe(s, 144, 0x07, 16);                                 // unsafe shutdowns
  PutLe(s, 160, 0, 16);                                    // media errors
  PutLe(s, 176, 0x0C, 16);                                 // error log entries
  PutLe(s, 192, 0x00000010, 4);                            // warning temperature time
  PutLe(s, 196, 0x80000001, 4);                            // critical temperature time, top bit set
  PutLe(s, 200, 0x0137, 2);                                // sensor 1
  PutLe(s, 202, 0x0141, 2);                                // sensor 2; sensors 3-8 not implemented
  s[176 + 15] = 0x80;                                      // a counter's top byte
  return s;
}

}  // namespace vorlane::inspection::test
