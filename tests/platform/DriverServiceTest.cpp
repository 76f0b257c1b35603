// The driver-service manager in force: on Linux no kernel-driver service can exist, so
// creating one fails cleanly and every call on a name finds none; another manager can be
// installed for a scope.

#include <gtest/gtest.h>

#include <functional>

#include "platform/DriverService.h"

namespace vorlane::platform {
namespace {

TEST(DriverService, LinuxHasNoKernelDriverServices) {
  DriverServiceManager& services = CurrentDriverServiceManager();
  // Creation reports "not supported", while the calls on an existing name below report that the
  // service does not exist; callers can tell the two apart.
  EXPECT_EQ(services.Create("Plx8748Drv", "Plx8748Drv.sys", ServiceStartType::Demand).error, kErrorNotSupported);
  // A start value that the failing query must leave untouched, as checked at the end.
  ServiceStartType type = ServiceStartType::Boot;
  // Wrapped as functions so that the same two expectations apply to each call.
  const std::function<IoStatus()> calls[] = {
      [&] { return services.Start("Plx8748Drv"); },
      [&] { return services.QueryStartType("Plx8748Drv", type); },
      [&] { return services.Stop("Plx8748Drv"); },
      [&] { return services.Delete("Plx8748Drv"); },
  };
  for (const auto& call : calls) {
    const IoStatus status = call();
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.error, kErrorServiceDoesNotExist);
  }
  EXPECT_EQ(type, ServiceStartType::Boot);
}

TEST(DriverService, AnInstalledManagerServesUntilItsScopeEnds) {
  // Answers each request with success and counts it, which shows which manager a call reached.
  class Recording final : public DriverServiceManager {
   public:
    IoStatus Create(std::string_view, const std::filesystem::path&, ServiceStartType) override { return Ok(); }
    IoStatus Start(std::string_view) override { return Ok(); }
    IoStatus QueryStartType(std::string_view, ServiceStartType&) override { return Ok(); }
    IoStatus Stop(std::string_view) override { return Ok(); }
    IoStatus Delete(std::string_view) override { return Ok(); }
    int calls = 0;

   private:
    IoStatus Ok() {
      ++calls;
      return IoStatus::Success();
    }
  } recording;
  {
    // Destroyed at the end of this block, before recording, so the installed manager outlives its
    // installation.
    ScopedDriverServiceManager scoped(recording);
    EXPECT_TRUE(CurrentDriverServiceManager().Start("X"));
    EXPECT_EQ(recording.calls, 1);
  }
  // The default manager's error together with an unchanged count of 1 proves that the previous
  // manager is back in force.
  EXPECT_EQ(CurrentDriverServiceManager().Start("X").error, kErrorServiceDoesNotExist);
  EXPECT_EQ(recording.calls, 1);
}

}  // namespace
}  // namespace vorlane::platform
