// The parts of the station's start that keep it from waiting for nobody and from
// sharing its folder: the station lock, the message service and the stop signals.
#include <csignal>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/StationLock.h"
#include "app/StationMessages.h"
#include "app/window/StopSignals.h"
#include "platform/DebugLog.h"
#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

using platform::MessageIcon;
using platform::MessageRecord;

TEST(StationLockTest, OneStationPerFolderUntilTheFirstEnds) {
  test::TempFolder station;
  std::string error;
  auto first = StationLock::Acquire(station.Path(), &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_TRUE(std::filesystem::exists(station / kStationLockFileName));

  // flock locks belong to the open file, so a second open in this process meets the
  // lock as another process would.
  EXPECT_EQ(StationLock::Acquire(station.Path(), &error), nullptr);
  EXPECT_EQ(error, "Another station is running on the station folder " + station.Path().string() + " (it holds " +
                       (station / kStationLockFileName).string() + ")");

  test::TempFolder other;
  EXPECT_NE(StationLock::Acquire(other.Path(), &error), nullptr) << "another folder is free";

  first.reset();
  EXPECT_NE(StationLock::Acquire(station.Path(), &error), nullptr) << error;
}

TEST(StationLockTest, AFolderWithoutRoomForTheLockIsRefusedByName) {
  test::TempFolder station;
  std::filesystem::create_directory(station / kStationLockFileName);
  std::string error;
  EXPECT_EQ(StationLock::Acquire(station.Path(), &error), nullptr);
  EXPECT_NE(error.find("Cannot lock the station folder " + station.Path().string()), std::string::npos) << error;
  EXPECT_EQ(StationLock::Acquire(station / "missing", &error), nullptr);
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

class CountingBoxes : public platform::MessageService {
 public:
  void Show(const MessageRecord& message) override { shown.push_back(message); }
  std::vector<MessageRecord> shown;
};

TEST(StationMessagesTest, WithoutBoxesMessagesAreLoggedAndErrorsNoted) {
  StationMessages messages(nullptr, false);
  platform::DebugCapture debug;
  messages.Show({"WARNING", "Tester board not found", MessageIcon::Warning});
  messages.Show({"INFORMATION", "Ready", MessageIcon::Information});
  EXPECT_FALSE(messages.ErrorShown()) << "only an error fails a timed run";
  messages.Show({"ERROR", "Station description x: line 4", MessageIcon::Error});
  EXPECT_TRUE(messages.ErrorShown());
  EXPECT_EQ(debug.Text(),
            "[Message]WARNING: Tester board not found\n[Message]INFORMATION: Ready\n"
            "[Message]ERROR: Station description x: line 4\n");
}

TEST(StationMessagesTest, BoxesUntilTheStationCloses) {
  CountingBoxes boxes;
  StationMessages messages(&boxes, false);
  platform::DebugCapture debug;
  messages.Show({"ERROR", "first", MessageIcon::Error});
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "first");
  EXPECT_TRUE(messages.ErrorShown());

  messages.StopShowingBoxes();
  messages.Show({"ERROR", "while closing", MessageIcon::Error});
  EXPECT_EQ(boxes.shown.size(), 1u) << "a closing station waits for nobody";
  EXPECT_TRUE(debug.Contains("[Message]ERROR: while closing\n"));
}

// A start refused before the window says why on stderr always, and at a display also in
// a box for the operator who started it from a launcher; a timed or unattended start,
// which a script waits on, never waits on a box.
TEST(StartRefusalTest, AtADisplayTheRefusalIsAlsoABox) {
  struct Case {
    bool display;
    bool timed;
    bool unattended;
    bool box;
  };
  const Case cases[] = {
      {true, false, false, true},   {false, false, false, false}, {true, true, false, false},
      {true, false, true, false},   {false, true, true, false},
  };
  const std::vector<std::string> reasons = {
      "Another station is running on the station folder /line/station (it holds /line/station/Vorlane.lock)"};
  for (const Case& c : cases) {
    CommandLine cl;
    if (c.timed) cl.quitAfterMs = 100;
    cl.unattended = c.unattended;
    cl.unattendedConfig = c.unattended ? "Line.ini" : "";
    const bool box = RefusalShownInBox(cl, c.display);
    EXPECT_EQ(box, c.box) << c.display << c.timed << c.unattended;
    platform::ScopedMessageRecorder boxes;
    platform::DebugCapture debug;  // where the recorder logs what it was shown
    testing::internal::CaptureStderr();
    SayRefusal(reasons, box);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vorlane: " + reasons[0] + "\n");
    const std::vector<MessageRecord> shown = boxes.Messages();
    if (c.box) {
      EXPECT_EQ(shown, (std::vector<MessageRecord>{{"ERROR", reasons[0], MessageIcon::Error}}));
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
  // Several reasons (options without a usable value): a line each, one box.
  platform::ScopedMessageRecorder boxes;
  platform::DebugCapture debug;
  testing::internal::CaptureStderr();
  SayRefusal({"--station needs a folder", "--quit-after needs milliseconds"}, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorlane: --station needs a folder\nvorlane: --quit-after needs milliseconds\n");
  EXPECT_EQ(boxes.Messages(), (std::vector<MessageRecord>{
                                  {"ERROR", "--station needs a folder\r\n--quit-after needs milliseconds", MessageIcon::Error}}));
}

// The signal arrives while a modal box runs its own event loop, which would otherwise
// keep Ctrl+C and SIGTERM from the main loop: the box closes and the caller learns of it.
TEST(StopSignalsTest, ASignalClosesAnOpenModalBoxAndIsRemembered) {
  int stops = 0;
  {
    StopSignals stop([&stops] { ++stops; });
    EXPECT_FALSE(stop.Requested());
    QMessageBox box(QMessageBox::Critical, "ERROR", "Station description x: line 4", QMessageBox::Ok);
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    box.exec();
    EXPECT_TRUE(stop.Requested());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(box.isVisible());
  }
  // The signal ended every event loop of this thread; a main loop that runs and
  // quits at once gives later tests in this process working loops again.
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  QApplication::exec();
}

TEST(StopSignalsTest, ASignalBeforeAnyEventLoopIsRemembered) {
  StopSignals stop;
  std::raise(SIGINT);
  EXPECT_TRUE(stop.Requested());
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  QApplication::exec();
}

}  // namespace
}  // namespace vorlane::app
