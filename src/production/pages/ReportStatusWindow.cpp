/*
 * Shows one port's last result in a dialog that is filled afresh at each showing. A right click
 * caught by PortReportClick sets the port and runs the dialog; its show event calls FormShow,
 * which asks the source for a PortReport and writes title, status line and description. One window
 * can serve many controls and ports, so the port must be set before exec. Both edits are written
 * through SetSystemEditText, which shows a tidied text and stores the untouched one beside it.
 */
#include "production/pages/ReportStatusWindow.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>

#include "platform/Text.h"

namespace vorlane::production {
namespace {

// "\r\n", "\n\r" and a lone "\r" or "\n" each become `lineBreak`.
std::string ShownText(const std::string& text, char lineBreak) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      // Skips the second half of a mixed pair, but not a repeated character: "\r\n\r\n" gives two
      // breaks, and so does "\n\n".
      if ((next == '\r' || next == '\n') && next != c) ++i;
      shown += lineBreak;
    } else {
      shown += c;
    }
  }
  return shown;
}

QFont Consolas13() {
  QFont font("Consolas");
  // Asks Qt for another fixed-width font where Consolas is not installed, so that columns of text
  // stay aligned.
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(13);
  return font;
}

void MenuColour(QWidget* w) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  w->setPalette(palette);
}

QLabel* Caption(QWidget* parent, const char* name, const char* text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPixelSize(13);
  label->setFont(font);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// The right click of one port's control.
class PortReportClick final : public QObject {
 public:
  PortReportClick(QWidget* control, int port, TFM_ReportStatus& window, std::function<bool(int)> driveAttached)
      : QObject(control), port_(port), window_(window), driveAttached_(std::move(driveAttached)) {
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The press is tested first, so the drive is asked for only on a right click, and an empty
    // driveAttached_ is not called, which would throw. The answer is fetched at each such press,
    // so a drive plugged in later counts.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
        driveAttached_ && driveAttached_(port_)) {
      window_.SetReportPort(port_);
      window_.exec();
      // Taken here: a label passes a press it does not use on to its panel, whose own
      // filter would open the same report again once the operator closed this one.
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int port_;
  // Held by reference, so the window must outlive the clicks on the control.
  TFM_ReportStatus& window_;
  std::function<bool(int)> driveAttached_;
};

}  // namespace

void SetSystemEditText(QPlainTextEdit* memo, const std::string& text) {
  memo->setProperty("systemText", QString::fromStdString(text));
  memo->setPlainText(QString::fromStdString(ShownText(text, '\n')));
}

void SetSystemEditText(QLineEdit* edit, const std::string& text) {
  // Kept separately because the shown text no longer tells which kind of break it had: "A\r\nB"
  // reads as "A B" in a line edit.
  edit->setProperty("systemText", QString::fromStdString(text));
  edit->setText(QString::fromStdString(ShownText(text, ' ')));
}

TFM_ReportStatus::TFM_ReportStatus(PortReportSource source, QWidget* parent)
    : QDialog(parent), source_(std::move(source)) {
  setObjectName("FM_ReportStatus");
  setWindowTitle("Report Status");
  setFixedSize(554, 529);

  Caption(this, "Label_Status", "Status / ErrorCode :", 24, 16);
  Edit_Status = new QLineEdit(this);
  Edit_Status->setObjectName("Edit_Status");
  Edit_Status->setGeometry(24, 40, 505, 23);
  Edit_Status->setReadOnly(true);
  Edit_Status->setFont(Consolas13());
  MenuColour(Edit_Status);
  SetSystemEditText(Edit_Status, "Ready");

  Caption(this, "Label_Information", "Information :", 24, 72);
  Memo_Information = new QPlainTextEdit(this);
  Memo_Information->setObjectName("Memo_Information");
  Memo_Information->setGeometry(24, 96, 505, 401);
  Memo_Information->setFont(Consolas13());
  Memo_Information->setLineWrapMode(QPlainTextEdit::NoWrap);
  MenuColour(Memo_Information);
  SetSystemEditText(Memo_Information, "");
}

// Qt delivers this event just before the window first appears, so the operator sees it already
// centred and filled.
void TFM_ReportStatus::showEvent(QShowEvent* event) {
  if (QWidget* main = parentWidget()) {
    const QRect m = main->frameGeometry();
    move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
  }
  QDialog::showEvent(event);
  FormShow();
}

void TFM_ReportStatus::FormShow() {
  // Emptied up front, since result 0 and an unset source write no description of their own.
  SetSystemEditText(Memo_Information, "");
  setWindowTitle(QString::fromStdString(platform::Format("[ Port - %d ]", port_)));
  if (!source_) return;
  // Asked once per showing, so status text and details come from the same answer.
  const PortReport report = source_(port_);
  switch (report.Result) {
    case 0:
      SetSystemEditText(Edit_Status, "Ready");
      break;
    case 1:
      SetSystemEditText(Edit_Status, report.StatusCaption);
      SetSystemEditText(Memo_Information, BuildPassDescription(report.Details));
      break;
    case 2:
      SetSystemEditText(Edit_Status, report.StatusCaption);
      SetSystemEditText(Memo_Information, BuildFailDescription(report.Details));
      break;
    default:
      break;
  }
}

void OpenReportOnRightClick(QWidget* control, int port, TFM_ReportStatus& window,
                            std::function<bool(int port)> driveAttached) {
  // The control becomes the parent and deletes the filter with itself, so no pointer is kept.
  new PortReportClick(control, port, window, std::move(driveAttached));
}

}  // namespace vorlane::production
