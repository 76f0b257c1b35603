#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/SimTestSupport.h"
#include "sim/station/SimStation.h"
#include "sim/description/StationDescription.h"
#include "sim/station/Topology.h"
#include "support/InputMutator.h"
#include "support/TempFolder.h"

namespace vorlane::sim {
namespace {

// A garbled description is refused with a message naming its line, or it is a station
// whose devices all have their place: never a crash, never half a station.
void ExpectRefusedOrWhole(const std::string& text, const std::string& what) {
  std::string error;
  const auto station = ParseStationDescription(text, &error);
  if (!station) {
    EXPECT_TRUE(error.starts_with("line ")) << what << ": " << error;
    return;
  }
  const Topology topology(*station);
  for (std::size_t i = 0; i < station->devices.size(); ++i) {
    const DeviceDescription& d = station->devices[i];
    EXPECT_TRUE(d.type == DeviceType::Volume || d.scsiPort.has_value()) << what << ": [" << d.name << "]";
    EXPECT_TRUE(!d.IsUsbDevice() || topology.DevicePlace(i).has_value()) << what << ": [" << d.name << "]";
    const auto disk = topology.DiskInterface(i);
    EXPECT_TRUE(!disk || !disk->interfacePath.empty()) << what;
  }
  topology.UsbTree([](std::size_t) { return true; });
  topology.PciDevices([](std::size_t) { return true; });
  EXPECT_NE(SimStation::FromDescriptionText(text, &error), nullptr) << what << ": " << error;
}

TEST(DescriptionRobustnessTest, GarbledDescriptionsAreRefusedOrWhole) {
  vorlane::test::InputMutator mutator(
      {vorlane::test::ReadFileBytes(VORLANE_SOURCE_DIR "/resources/demo-station/Station.sim.ini"),
       std::string(test::kStationText)});
  for (int i = 0; i < 1500; ++i) {
    std::string kind;
    const std::string text = mutator.Next(&kind);
    ExpectRefusedOrWhole(text, "variant " + std::to_string(i) + " (" + kind + ")");
    if (HasFailure()) return;  // one variant is enough to go on
  }
}

}  // namespace
}  // namespace vorlane::sim
