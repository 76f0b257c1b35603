#include "platform/gui/QtMessageService.h"

#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/DebugLog.h"
#include "platform/HandOver.h"

namespace vorlane::platform {
namespace {

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool parentless = false;
  bool modal = false;
  int buttons = 0;
};

// Plays the operator: waits for the modal box, notes what it shows and presses OK.
class BoxCloser {
 public:
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  const SeenBox& Seen() const { return seen_; }
  int Closed() const { return closed_; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      // Should the box never become the active modal window, close it anyway so the
      // test fails instead of hanging.
      if (++misses_ > 500)
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) b->reject();
      return;
    }
    seen_ = {box->windowTitle(), box->text(), box->icon(), box->parentWidget() == nullptr, box->isModal(),
             static_cast<int>(box->standardButtons())};
    box->button(QMessageBox::Ok)->click();
    ++closed_;
  }

  QTimer timer_;
  SeenBox seen_;
  int closed_ = 0;
  int misses_ = 0;
};

class QtMessageServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetMessageService(&service_); }
  void TearDown() override { SetMessageService(previous_); }

  QtMessageService service_;
  MessageService* previous_ = nullptr;
};

TEST_F(QtMessageServiceTest, ShowsAModalBoxWithCaptionTextAndIconUntilClosed) {
  struct Case {
    MessageIcon icon;
    QMessageBox::Icon expected;
  };
  const Case cases[] = {{MessageIcon::Error, QMessageBox::Critical},
                        {MessageIcon::Warning, QMessageBox::Warning},
                        {MessageIcon::Information, QMessageBox::Information}};
  for (const auto& c : cases) {
    BoxCloser closer;
    DebugCapture debug;
    ShowMessage("ERROR", "Load DLL API fail,Error Code=3", c.icon);
    EXPECT_EQ(closer.Closed(), 1);
    EXPECT_EQ(closer.Seen().caption, "ERROR");
    EXPECT_EQ(closer.Seen().text, "Load DLL API fail,Error Code=3");
    EXPECT_EQ(closer.Seen().icon, c.expected);
    EXPECT_TRUE(closer.Seen().parentless);
    EXPECT_TRUE(closer.Seen().modal);
    EXPECT_EQ(closer.Seen().buttons, static_cast<int>(QMessageBox::Ok));
    EXPECT_EQ(debug.Text(), "[Message]ERROR: Load DLL API fail,Error Code=3\n");
  }
}

TEST_F(QtMessageServiceTest, AWorkerThreadsMessageIsShownOnTheWindowThreadAndWaitsForIt) {
  BoxCloser closer;
  QEventLoop loop;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ShowMessage("WARNING", "Port 3 time out", MessageIcon::Warning);
    returned = true;
    QueueHandOver(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(closer.Closed(), 1);
  EXPECT_EQ(closer.Seen().caption, "WARNING");
  EXPECT_EQ(closer.Seen().text, "Port 3 time out");
  EXPECT_EQ(closer.Seen().icon, QMessageBox::Warning);
}

TEST(MessageRecorderTest, RecordsWhatWouldHaveBeenShownAndRestoresTheService) {
  MessageService* before = &CurrentMessageService();
  {
    ScopedMessageRecorder recorder;
    EXPECT_NE(&CurrentMessageService(), before);
    DebugCapture debug;
    ShowMessage("INFORMATION", "Done", MessageIcon::Information);
    EXPECT_EQ(recorder.Messages(), (std::vector<MessageRecord>{{"INFORMATION", "Done", MessageIcon::Information}}));
    EXPECT_EQ(debug.Text(), "[Message]INFORMATION: Done\n");
    recorder.Clear();
    EXPECT_TRUE(recorder.Messages().empty());
  }
  EXPECT_EQ(&CurrentMessageService(), before);
}

}  // namespace
}  // namespace vorlane::platform
