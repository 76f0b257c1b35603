// The tester hardware's requests: the switch device, the driver services and the
// device-install program reach the station's TesterHardwareModel here, each logged as
// one event. A Fail or Hang fault rule acts on them as on any request (match them by
// FaultMatch::OnRequest, the switch's control code, or the service's name as device).

#include "platform/ByteOrder.h"
#include "platform/Text.h"
#include "sim/station/SimStationInternals.h"

namespace vorlane::sim {
namespace {

// Routes driver service calls, program runs and switch device calls to one TesterHardwareModel,
// logging them as station requests. The usual path names the request, asks TakeHostFault, and
// calls the model only if no fault comes back; closing the switch and polling its status skip the
// fault check. Hardware owns the model and serves as both the service manager and the process
// launcher, so all these calls share its state. The model reaches back into the station through
// hooks for drive power, drive condition and rescans.
const char* StartTypeName(platform::ServiceStartType type) {
  switch (type) {
    case platform::ServiceStartType::Boot: return "boot";
    case platform::ServiceStartType::System: return "system";
    case platform::ServiceStartType::Automatic: return "automatic";
    case platform::ServiceStartType::Demand: return "demand";
    case platform::ServiceStartType::Disabled: return "disabled";
  }
  // Reached only by a value outside the enumerators, such as one cast from a raw number.
  return "?";
}

constexpr std::string_view kSwitchDeviceName = "Plx8748Dev";

}  // namespace

// The model with the two host services it stands behind.
class SimStation::Hardware final : public platform::DriverServiceManager, public platform::ProcessLauncher {
 public:
  // The model is built from description_, so that must be ready before MakeHardware runs. The
  // hooks and station_ keep references, so the station must outlive this object.
  explicit Hardware(SimStation& station)
      : model(station.description_, Hooks(station)), station_(station) {}

  TesterHardwareModel model;

  IoStatus Create(std::string_view name, const std::filesystem::path& binary, platform::ServiceStartType type) override {
    return Service(name, platform::Format("create %s %s", StartTypeName(type), binary.string().c_str()),
                   [&] { return model.CreateService(name, binary, type); });
  }
  IoStatus Start(std::string_view name) override {
    return Service(name, "start", [&] { return model.StartService(name); });
  }
  // When a fault is taken the model is not called, and type keeps the value the caller gave it.
  IoStatus QueryStartType(std::string_view name, platform::ServiceStartType& type) override {
    return Service(name, "query start type", [&] { return model.QueryServiceStartType(name, type); });
  }
  IoStatus Stop(std::string_view name) override {
    return Service(name, "stop", [&] { return model.StopService(name); });
  }
  IoStatus Delete(std::string_view name) override {
    return Service(name, "delete", [&] { return model.DeleteService(name); });
  }

  platform::ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::optional<std::uint32_t> waitMs) override {
    Request r(SimRequest::ProgramRun);
    r.event.path = program.string();
    // The bare file name serves as the device, so a program "tools/setup.exe" is named "setup.exe"
    // in the event and in names.
    r.event.device = program.filename().string();
    r.names.push_back(r.event.device);
    if (auto failed = station_.TakeHostFault(r)) {
      station_.Finish(r, *failed);
      // Only the error text is set; the other fields keep their defaults, and the model never
      // learns of the run.
      platform::ProcessResult refused;
      refused.error = platform::Format("system error %u", failed->error);
      return refused;
    }
    TesterHardwareModel::ProgramAnswer answer = model.RunProgram(program, args, waitMs);
    r.event.note = answer.note;
    // The event's status tells only whether the program started. A program that started and then
    // reported a failure is still logged as a success, with the details left to the result.
    station_.Finish(r, answer.result.started ? IoStatus::Success() : IoStatus::Failure(platform::kErrorFileNotFound));
    return answer.result;
  }

 private:
  static TesterHardwareModel::StationHooks Hooks(SimStation& station) {
    TesterHardwareModel::StationHooks hooks;
    hooks.setPower = [&station](const std::string& drive, bool on) { station.SetPortPower(drive, on); };
    hooks.condition = [&station](const std::string& drive) {
      TesterHardwareModel::DriveCondition c;
      // A drive name the station has no state for yields the default condition.
      if (const auto s = station.State(drive)) {
        c.linked = s->present || s->awaitingPresence;  // the switch sees the link before the system sees the drive
        // An unpowered, absent drive is plugged in but not linked. A powered one that is neither
        // present nor awaited is neither.
        c.pluggedIn = c.linked || !s->powered;  // without power it is still in its slot
      }
      return c;
    };
    // RescanDeviceTree opens a Request of its own, so a rescan asked for by the model is logged
    // apart from the call that led to it.
    hooks.rescan = [&station] { return station.RescanDeviceTree(); };
    return hooks;
  }

  // All five service methods pass through here. The call runs before this returns, so their
  // lambdas may capture arguments by reference.
  template <typename Call>
  IoStatus Service(std::string_view name, std::string note, Call call) {
    Request r(SimRequest::DriverService);
    r.event.device = std::string(name);
    r.event.note = std::move(note);
    r.names.push_back(r.event.device);
    if (auto failed = station_.TakeHostFault(r)) return station_.Finish(r, *failed);
    return station_.Finish(r, call());
  }

  SimStation& station_;
};

std::shared_ptr<SimStation::Hardware> SimStation::MakeHardware(SimStation& station) {
  return std::make_shared<Hardware>(station);
}

platform::DriverServiceManager& SimStation::DriverServices() { return *hardware_; }
platform::ProcessLauncher& SimStation::Programs() { return *hardware_; }
TesterHardwareModel& SimStation::TesterHardware() { return hardware_->model; }

// ---------------------------------------------------------------------------------------
// The switch device.

namespace {

// Must run before TakeHostFault, which receives the names through the request.
void NameSwitchRequest(SimEvent& event, std::vector<std::string>& names, platform::DeviceHandle handle) {
  event.path = std::string(kSwitchDevicePath);
  event.device = std::string(kSwitchDeviceName);
  event.handle = handle;
  names.push_back(event.device);
}

}  // namespace

DeviceHandle SimStation::OpenSwitchDevice(std::uint32_t* error) {
  Request r(SimRequest::SwitchOpen);
  NameSwitchRequest(r.event, r.names, kInvalidDeviceHandle);
  // Stays invalid if a fault is taken, and is then what the caller gets. The event's handle is
  // filled in once the outcome is known.
  DeviceHandle handle = kInvalidDeviceHandle;
  IoStatus status;
  if (auto failed = TakeHostFault(r))
    status = *failed;
  else
    status = TesterHardware().OpenSwitch(handle);
  r.event.handle = handle;
  // The error pointer is optional; on success it receives kErrorSuccess, so no stale code is left
  // behind.
  if (error != nullptr) *error = status ? platform::kErrorSuccess : status.error;
  Finish(r, status);
  return handle;
}

void SimStation::CloseSwitchDevice(DeviceHandle handle) {
  Request r(SimRequest::SwitchClose);
  NameSwitchRequest(r.event, r.names, handle);
  // The caller gets no status from a close; the model's answer goes only into the log.
  Finish(r, TesterHardware().CloseSwitch(handle));
}

IoStatus SimStation::SwitchDeviceControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out, platform::SwitchRequestState& state) {
  Request r(SimRequest::SwitchControl);
  NameSwitchRequest(r.event, r.names, handle);
  r.controlCode = code;
  // The event keeps the control code as four bytes, lowest first: 0x12345678 becomes 78 56 34 12.
  r.event.command.assign(4, 0);
  platform::StoreLe32(r.event.command, 0, code);
  // Captured before the fault check, so a request that a fault rule ends still shows its input.
  Capture(in, r.event.dataOut, r.event.dataOutLength, r.event.dataOutDigest);
  if (auto failed = TakeHostFault(r)) return Finish(r, *failed);
  TesterHardwareModel::SwitchAnswer answer = TesterHardware().SwitchControl(handle, code, in, out, state);
  r.event.note = std::move(answer.note);
  // The returned count is capped at the buffer size, because first() must not go past the span: a
  // count of 64 with a 16-byte buffer captures 16.
  Capture(out.first(std::min<std::size_t>(state.returned, out.size())), r.event.dataIn, r.event.dataInLength,
          r.event.dataInDigest);
  return Finish(r, answer.status);
}

IoStatus SimStation::SwitchRequestStatus(DeviceHandle handle, platform::SwitchRequestState& state) {
  // The model is asked before any Request exists, as its answer decides whether there is one. Two
  // pending polls and then a completion log one event; an error other than pending is logged too.
  TesterHardwareModel::SwitchAnswer answer = TesterHardware().SwitchStatus(handle, state);
  // Only the end of a pending request is an event; the polls before it are not.
  if (!answer.status && answer.status.error == platform::kErrorIoPending) return answer.status;
  Request r(SimRequest::SwitchStatus);
  NameSwitchRequest(r.event, r.names, handle);
  r.event.note = std::move(answer.note);
  return Finish(r, answer.status);
}

}  // namespace vorlane::sim
