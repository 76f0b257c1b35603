// A PCIe drive whose port power returns is seen again only after the station's presence
// delay on the clock in force, while the PCIe switch sees its link at once.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "sim/description/StationDescription.h"
#include "sim/station/SimStation.h"

namespace vorlane::sim {
namespace {

// Parses a small station text and then runs it as a simulated station, switching one drive's port
// power under a virtual clock. Time moves only through the clock's Advance, so the test can stop a
// millisecond short of the delay.
constexpr const char* kDrive = "\n[D0]\nType=Nvme\nRoute=Inbox\nDrive=0\nSerial=SN-D0\nPciLocation=4:0.0\n";

TEST(PresenceDelayTest, TheDelayIsReadAndRangeChecked) {
  std::string error;
  auto station = ParseStationDescription(std::string("[Station]\nPresenceDelay=2500\n") + kDrive, &error);
  ASSERT_TRUE(station) << error;
  EXPECT_EQ(station->presenceDelayMs, 2500u);
  EXPECT_EQ(ParseStationDescription(kDrive, &error)->presenceDelayMs, 0u);
  // 600001 is refused, and the error must name the key so that a user can find it.
  EXPECT_FALSE(ParseStationDescription("[Station]\nPresenceDelay=600001\n", &error));
  EXPECT_NE(error.find("PresenceDelay"), std::string::npos) << error;
}

TEST(PresenceDelayTest, APoweredDriveReturnsAfterTheDelay) {
  // The virtual clock is put in force before the station is built, and the delay runs on it.
  platform::VirtualClock clock(1000);
  platform::ScopedClock scoped(clock);
  std::string error;
  auto station = SimStation::FromDescriptionText(std::string("[Station]\nPresenceDelay=2500\n") + kDrive, &error);
  ASSERT_TRUE(station) << error;
  ASSERT_TRUE(station->SetPortPower("D0", true));
  EXPECT_TRUE(station->State("D0")->present) << "a drive that was on takes no delay";

  station->SetPortPower("D0", false);
  EXPECT_FALSE(station->State("D0")->present);
  // With the power off the drive is absent but not awaiting presence; the wait begins when power
  // returns.
  EXPECT_FALSE(station->State("D0")->awaitingPresence);
  station->SetPortPower("D0", true);
  EXPECT_FALSE(station->State("D0")->present);
  EXPECT_TRUE(station->State("D0")->awaitingPresence);
  EXPECT_TRUE(station->DiskInterfaces()->empty());
  // Power returned at 1000 and the delay is 2500, so the drive is absent at 3499 and present at
  // 3500.
  clock.Advance(2499);
  EXPECT_FALSE(station->State("D0")->present);
  clock.Advance(1);
  EXPECT_TRUE(station->State("D0")->present);
  EXPECT_FALSE(station->State("D0")->awaitingPresence);
  EXPECT_EQ(station->DiskInterfaces()->size(), 1u);
}

}  // namespace
}  // namespace vorlane::sim
