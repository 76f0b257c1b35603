// Every page, tab and dialog of the station in the station font, with every control the
// station switches can show: no caption wider or taller than its control, no control
// outside its parent or over a sibling. Each page and dialog is rendered to a PNG in the
// build tree (window-layout/) so that a reviewer can look at what the operator sees.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <map>
#include <set>
#include <sstream>

#include "app/window/MainForm.h"
#include "app/window/WindowStation.h"
#include "config/SystemIni.h"
#include "platform/gui/StationFont.h"

namespace vorlane::app::test {
namespace {

// Switches that would reach outside the test (a serial port, a host, another folder) or
// lock the parameter page with another password; every other flag of System.ini is set,
// except the station modes that trade the main page for another (each has its own case).
const std::set<std::string> kSwitchesLeftOff = {"IsLoadConfigFrom", "EnableUART", "AUTOCONNECTNET", "ENABLENEWPSD"};
const std::set<std::string> kStationModes = {"ZEPMPMode", "ENABLECLEARSMARTTOOL"};

// The demo station's own System.ini, untouched.
const std::string kAsShipped = "AsShipped";

std::string EverySwitchOn(const std::string& mode) {
  std::map<std::string, std::string> sections;
  for (const config::SystemIniKey& key : config::SystemIniKeys()) {
    if (!std::holds_alternative<std::uint32_t config::SystemIni::*>(key.field)) continue;
    if (kSwitchesLeftOff.count(key.key) != 0) continue;
    if (kStationModes.count(key.key) != 0 && key.key != mode) continue;
    sections[key.section] += std::string(key.key) + "=1\r\n";
  }
  std::string text;
  for (const auto& [section, keys] : sections) text += "[" + section + "]\r\n" + keys;
  return text;
}

// The caption as drawn: a button's ampersand marks its mnemonic and "&&" shows one.
QString Drawn(QString text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

int WidestLine(const QFontMetrics& fm, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// Where the style draws a group's title.
QRect TitleRect(QGroupBox* group) {
  QStyleOptionGroupBox option;
  option.initFrom(group);
  option.text = group->title();
  option.lineWidth = 1;
  option.midLineWidth = 0;
  option.textAlignment = group->alignment();
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (group->isFlat()) option.features |= QStyleOptionFrame::Flat;
  return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
}

int Lines(const QString& text) { return static_cast<int>(text.count('\n')) + 1; }

// Room a push button keeps around its caption: its bevel and the margin inside it.
constexpr int kButtonPadding = 8;

class Finder {
 public:
  explicit Finder(std::string where) : where_(std::move(where)) {}

  void Check(QWidget* top) { Walk(top, top); }
  const std::vector<std::string>& Findings() const { return findings_; }

 private:
  void Note(const QWidget* w, const std::string& what) {
    findings_.push_back(where_ + ": " + w->objectName().toStdString() + " " + what);
  }

  void CheckText(QWidget* w) {
    const QFontMetrics fm = w->fontMetrics();
    auto tooNarrow = [&](int need, int room, const QString& text) {
      if (need > room)
        Note(w, "\"" + text.toStdString() + "\" needs " + std::to_string(need) + " px, has " + std::to_string(room));
    };
    auto tooLow = [&](int need, int room, const QString& text) {
      if (need > room)
        Note(w, "\"" + text.toStdString() + "\" needs " + std::to_string(need) + " px high, has " +
                    std::to_string(room));
    };
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty() || !label->pixmap().isNull()) return;
      const QRect room = label->contentsRect();
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      if (rich) {
        // A formatted text lays itself out; what it asks for must be there.
        const QSize need = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
        tooNarrow(need.width(), label->width(), "(formatted text)");
        tooLow(need.height(), label->height(), "(formatted text)");
      } else if (label->wordWrap()) {
        tooLow(label->heightForWidth(label->width()), label->height(), label->text());
        for (const QString& word : label->text().split(QRegularExpression("\\s+")))
          tooNarrow(fm.horizontalAdvance(word), room.width(), word);
      } else {
        tooNarrow(WidestLine(fm, label->text()), room.width(), label->text());
        tooLow(Lines(label->text()) * fm.lineSpacing() - fm.leading(), room.height(), label->text());
      }
    } else if (auto* box = qobject_cast<QCheckBox*>(w); box != nullptr || qobject_cast<QRadioButton*>(w) != nullptr) {
      auto* button = qobject_cast<QAbstractButton*>(w);
      if (button->text().isEmpty()) return;
      const bool check = box != nullptr;
      const int indicator = w->style()->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                                                    nullptr, w);
      const int spacing =
          w->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
      const QString text = Drawn(button->text());
      tooNarrow(indicator + spacing + WidestLine(fm, text), w->width(), text);
      tooLow(Lines(text) * fm.height(), w->height(), text);
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
      if (tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
      const QString text = Drawn(tool->text());
      // The style's frame on either side, the glyph and its gap, then the caption.
      const int frame = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
      const int icon = tool->icon().isNull() ? 0 : tool->iconSize().width() + 4;
      tooNarrow(2 * frame + icon + WidestLine(fm, text), w->width(), text);
      tooLow(Lines(text) * fm.height() + 4, w->height(), text);
    } else if (auto* push = qobject_cast<QPushButton*>(w)) {
      if (push->text().isEmpty()) return;
      const QString text = Drawn(push->text());
      const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
      tooNarrow(icon + WidestLine(fm, text) + kButtonPadding, w->width(), text);
      tooLow(Lines(text) * fm.height() + 4, w->height(), text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      if (group->title().isEmpty()) return;
      const QString text = Drawn(group->title());
      const QRect title = TitleRect(group);
      tooNarrow(title.left() + fm.horizontalAdvance(text), w->width(), text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      const QString text = edit->displayText();
      if (text.isEmpty()) return;
      tooNarrow(fm.horizontalAdvance(text) + 8, w->width(), text);
      tooLow(fm.height() + 4, w->height(), text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Whichever entry the operator chooses is read whole in the closed box.
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      option.frame = combo->hasFrame();
      const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
      QString widest;
      for (int i = 0; i < combo->count(); ++i)
        if (fm.horizontalAdvance(combo->itemText(i)) > fm.horizontalAdvance(widest)) widest = combo->itemText(i);
      tooNarrow(fm.horizontalAdvance(widest), field.width(), widest);
      tooLow(fm.height() + 4, w->height(), combo->currentText());
    }
  }

  // Only the station's own controls (they carry their names); the toolkit's inner parts
  // (tab bars, scroll bars, list viewports) place themselves.
  static bool Ours(const QWidget* w) {
    return !w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && !w->isWindow();
  }

  void Walk(QWidget* parent, QWidget* top) {
    std::vector<QWidget*> shown;
    for (QObject* child : parent->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w == nullptr || w->isWindow() || !w->isVisibleTo(top)) continue;
      if (Ours(w)) {
        shown.push_back(w);
        CheckText(w);
        // A widget placed by a layout or a scroll area fills what it is given.
        if (parent->layout() == nullptr && !parent->rect().contains(w->geometry()))
          Note(w, "lies outside " + parent->objectName().toStdString());
      }
      Walk(w, top);
    }
    auto* group = qobject_cast<QGroupBox*>(parent);
    if (group != nullptr && !group->title().isEmpty()) {
      const QRect title = TitleRect(group);
      for (QWidget* w : shown)
        if (w->geometry().intersects(title)) Note(w, "covers the title of " + group->objectName().toStdString());
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
      for (std::size_t j = i + 1; j < shown.size(); ++j)
        if (shown[i]->geometry().intersects(shown[j]->geometry()))
          Note(shown[i], "overlaps " + shown[j]->objectName().toStdString());
  }

  std::string where_;
  std::vector<std::string> findings_;
};

class WindowLayoutTest : public WindowStationTest {
 protected:
  void SetUp() override {
    previousFont_ = QApplication::font();
    platform::UseStationFont();
    output_ = QDir(QDir::currentPath()).filePath("window-layout");
    QDir().mkpath(output_);
  }
  void TearDown() override {
    WindowStationTest::TearDown();
    QApplication::setFont(previousFont_);
  }

  void Look(QWidget* window, const std::string& name) {
    QApplication::processEvents();
    window->grab().save(QDir(output_).filePath(QString::fromStdString(name) + ".png"));
    Finder finder(name);
    finder.Check(window);
    for (const std::string& f : finder.Findings()) findings_.push_back(f);
  }

  // Opens the station with every switch on (and the given mode) and looks at every page,
  // tab and dialog; the images are named after the mode.
  void LookAtEverything(const std::string& mode);

  QFont previousFont_;
  QString output_;
  std::vector<std::string> findings_;
};

void Show(TMainForm& form, const char* name) {
  auto* w = form.findChild<QWidget*>(QString::fromLatin1(name));
  ASSERT_NE(w, nullptr) << name;
  w->show();
}

// Texts the station reads from its files or drives, at their widest.
void ShowStationTexts(TMainForm& form) {
  // Shown by a ready switch driver and by the B1x switch.
  for (const char* name : {"PL_Tester", "Label_DoNotCheckB1xMix"}) Show(form, name);
  form.findChild<QLineEdit*>("Edit_DataBaseVer")->setText("VX5150QE-DataBase-Demo-0001");
}

// The main page after a run: what the run hid stays hidden, Restart and Stop are shown,
// and the texts a run writes stand at their widest.
void ShowAfterRun(TMainForm& form) {
  for (const char* name : {"BTN_PowerOn", "BTN_PowerOff", "GroupBox_PCIeTesterPower", "BTN_MultiDeviceStart",
                           "BTN_FixPort", "GroupBox_OneSlotPower", "Button_FFU"})
    form.findChild<QWidget*>(QString::fromLatin1(name))->hide();
  for (const char* name : {"BTN_Restart", "BTN_Stop", "Label_DriveCountMismatch"}) Show(form, name);
  SetSystemText(form.findChild<QLabel*>("Label_DriveCountMismatch"), "TimeOut:Device No Response So Force to Stop");
  form.findChild<QLineEdit*>("Edit_InitialCardTime")->setText("00 hrs, 00 mins, 00 secs");
  // The widest port caption: the last port, a four-digit capacity, a bridge location.
  SetSystemText(form.findChild<QToolButton*>("SBT_Device12"), "VX5150QE N\n\rDisk12:4000GB\n\rPort:020401 ");
  // A lost trace beside the format picture.
  Show(form, "IMG_FormatHdd1");
  SetSystemText(form.findChild<QLabel*>("LB_DeviceDebug1"), "Files not written");
  SetSystemText(form.findChild<QLabel*>("LB_DeviceStatus1"),
                "Pass! Firmware : ROM00001 \r\nPretest Total FBlock Bad:65535, Spare FBlock:65535");
  SetSystemText(form.findChild<QLabel*>("LB_DeviceStatus2"),
                "Copy Compare Read && Compare (2147483648/2147483648)\r\n(TimeOut:Device No Response So Force to Stop)");
}

void WindowLayoutTest::LookAtEverything(const std::string& mode) {
  ASSERT_EQ(QFontInfo(platform::StationFont()).family(), platform::kStationFontFamily)
      << "the station font is missing: scripts/setup.sh installs it";
  Build();
  if (mode != kAsShipped) WriteSystemIni(EverySwitchOn(mode));
  TMainForm& form = Open();
  // The debug groups and the wider window they need (ShowTesterDebug may have widened it
  // already; a second Ctrl+Shift+D would narrow it), the hidden MP-information button.
  if (form.width() <= kClientWidth) QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_GT(form.width(), kClientWidth);
  QTest::keyClick(&form, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  for (const char* group : {"GroupBox_TesterDebugSection", "GroupBox_OneSlot771Tester", "GroupBox_OneSlotPower"})
    Show(form, group);
  ShowStationTexts(form);

  const std::string prefix = mode.empty() ? "" : mode + "-";
  auto* tabs = form.findChild<QTabWidget*>("PC_Main");
  for (int i = 0; i < tabs->count(); ++i) {
    if (!tabs->isTabVisible(i)) continue;
    tabs->setCurrentIndex(i);
    Look(&form, prefix + "page-" + tabs->widget(i)->objectName().toStdString());
  }
  auto* mainPage = form.findChild<QWidget*>("TS_MultiDevice");
  if (tabs->isTabVisible(tabs->indexOf(mainPage))) {
    tabs->setCurrentWidget(mainPage);
    ShowAfterRun(form);
    Look(&form, prefix + "page-TS_MultiDevice-after-run");
  }
  auto* serial = form.findChild<QWidget*>("TS_KovraZEP");
  if (tabs->isTabVisible(tabs->indexOf(serial))) {
    tabs->setCurrentWidget(serial);
    for (const char* name : {"Button_ZEPRestart", "Button_ZEPStop"}) Show(form, name);
    Look(&form, prefix + "page-TS_KovraZEP-after-run");
  }
  // Tabs inside the pages.
  for (auto* inner : form.findChildren<QTabWidget*>()) {
    if (inner == tabs) continue;
    for (int i = 0; i < inner->count(); ++i) {
      inner->setCurrentIndex(i);
      if (inner->isVisible()) Look(&form, prefix + "tab-" + inner->objectName().toStdString() + "-" + std::to_string(i));
    }
  }

  const QList<QDialog*> dialogs = form.findChildren<QDialog*>();
  std::ostringstream names;
  for (QDialog* dialog : dialogs) {
    dialog->show();
    Look(dialog, prefix + "dialog-" + dialog->objectName().toStdString());
    dialog->hide();
    names << dialog->objectName().toStdString() << ' ';
  }
  for (const char* needed : {"FM_About", "FM_Password", "FM_ReportStatus", "FM_Barcode", "FM_RDTSetting",
                             "FM_VDTSetting", "FM_FWAuthentication", "FM_ManualDriving", "FM_ErrorCodeDefine",
                             "FM_MPFinishPopChangeDevice"})
    EXPECT_NE(names.str().find(needed), std::string::npos) << needed << " among " << names.str();

  std::ostringstream all;
  for (const std::string& f : findings_) all << f << '\n';
  EXPECT_TRUE(findings_.empty()) << findings_.size() << " findings:\n" << all.str();
}

TEST_F(WindowLayoutTest, EveryPageAndDialogShowsEveryCaptionWholeAndNoControlOverAnother) { LookAtEverything(""); }

TEST_F(WindowLayoutTest, TheDemoStationAsShippedShowsEveryCaptionWholeAndNoControlOverAnother) {
  LookAtEverything(kAsShipped);
}

TEST_F(WindowLayoutTest, TheSerialStationPageShowsEveryCaptionWholeAndNoControlOverAnother) {
  LookAtEverything("ZEPMPMode");
}

TEST_F(WindowLayoutTest, TheClearSmartToolShowsEveryCaptionWholeAndNoControlOverAnother) {
  LookAtEverything("ENABLECLEARSMARTTOOL");
}

}  // namespace
}  // namespace vorlane::app::test
