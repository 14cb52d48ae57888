// The update flow's dialogs as a person meets them: shown on the GUI thread while the update
// thread waits, answered with the buttons, Escape or the close button.
#include "shell/update_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "page_driver.h"

namespace zemko::shell {
namespace {

constexpr char kTitle[] = "Zemko 更新";
constexpr char kMessage[] = "发现新版本 0.0.4，是否现在更新？\n更新将下载并自动重启应用。";

// What the dialog showed when it was answered.
struct Seen {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString default_button;
  // True if the update thread had not finished when the dialog was answered, which shows that its
  // call blocks.
  bool update_thread_waiting = false;
};

// Answers the dialog once it shows, from a timer on the GUI thread; returns once the update
// thread has finished.
Seen answer_dialog(const std::function<void(QMessageBox*)>& give, const std::atomic<bool>& done) {
  Seen seen;
  bool answered = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QMessageBox* box = testing::visible_message_box();
    // The timer can fire again while the answered box is still visible; the flag keeps it from
    // being answered twice.
    if (answered || !box) return;
    answered = true;
    // Recorded before give runs, because answering closes the box and lets the update thread set
    // done.
    seen = {box->windowTitle(), box->text(), box->icon(), {}, {}, !done};
    for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    if (box->defaultButton()) seen.default_button = box->defaultButton()->text();
    give(box);
  });
  poll.start();
  // Runs the GUI event loop, which both shows the dialog and fires the poll timer. If no dialog
  // appears before the default timeout, seen keeps its empty defaults and the caller's checks
  // fail.
  testing::wait_until([&] { return done.load(); });
  return seen;
}

// Compares the whole label and returns null when no button carries it.
QAbstractButton* button_labelled(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

struct Answer {
  const char* name;
  std::function<void(QMessageBox*)> give;
  bool accepted;
};

// Tries each way of answering on a fresh UpdateDialogs, with confirm called on a second thread and
// the answer given on this one. Only the accept button may yield true.
TEST(UpdateDialogs, ConfirmationIsAnsweredByButtonsEscapeAndClose) {
  const Answer answers[] = {
      {"accept", [](QMessageBox* box) { button_labelled(box, "立即更新")->click(); }, true},
      {"decline", [](QMessageBox* box) { button_labelled(box, "下次再说")->click(); }, false},
      {"escape",
       [](QMessageBox* box) {
         // Sent straight to the box, so the result does not depend on which widget has the focus.
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(box, &escape);
       },
       false},
      {"close", [](QMessageBox* box) { box->close(); }, false},
  };
  for (const Answer& answer : answers) {
    UpdateDialogs dialogs;
    std::atomic<bool> done = false;
    // Starts as the opposite of the expected answer, so the last check passes only if confirm's
    // result was stored.
    bool accepted = !answer.accepted;
    std::thread update_thread([&] {
      accepted = dialogs.confirm(kTitle, kMessage);
      // Set last, so accepted already holds the answer once done is true.
      done = true;
    });

    const Seen seen = answer_dialog(answer.give, done);
    EXPECT_TRUE(done) << answer.name;
    EXPECT_EQ(seen.title, kTitle);
    EXPECT_EQ(seen.text, QString::fromUtf8(kMessage));
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.buttons.contains("立即更新") && seen.buttons.contains("下次再说"));
    EXPECT_EQ(seen.default_button, "立即更新");
    EXPECT_TRUE(seen.update_thread_waiting) << "the update thread waits while the dialog is open";
    // Joined before accepted is read, since that is a plain bool written by the other thread.
    update_thread.join();
    EXPECT_EQ(accepted, answer.accepted) << answer.name;
  }
}

TEST(UpdateDialogs, FailureDialogShowsTheErrorUntilClosed) {
  UpdateDialogs dialogs;
  std::atomic<bool> done = false;
  std::thread update_thread([&] {
    dialogs.show_error(kTitle, "更新安装失败：invalid updater binary format");
    done = true;
  });
  const Seen seen =
      answer_dialog([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); }, done);
  EXPECT_TRUE(done);
  EXPECT_EQ(seen.title, kTitle);
  EXPECT_EQ(seen.text, "更新安装失败：invalid updater binary format");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_TRUE(seen.update_thread_waiting);
  update_thread.join();
  // Acknowledging an error must not count as a request to restart.
  EXPECT_FALSE(dialogs.restart_requested());
}

}  // namespace
}  // namespace zemko::shell
