// The real window shell, offscreen: window geometry, the embedded page, the persistent profile
// and the bridge as a page script sees it.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <thread>

#include "app_context/app_context.h"
#include "page_bridge/bridge.h"
#include "page_driver.h"
#include "shell/main_window.h"
#include "shell/update_dialogs.h"
#include "shell/web_profile.h"

namespace zemko::shell {
namespace {

// Text that is not a JSON object gives an empty object here. A missing key then reads as false or
// "", so a broken reply shows up as a failed expectation and not as a crash.
QJsonObject as_json(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// The members are built in the order they are declared, and bridge_ is made from context_ and
// gateway_, so it has to stay after them. profile_ is a plain pointer that open_window sets and
// close_window frees; each open needs its close before the next open, or the earlier profile is
// lost.
class WindowShell : public ::testing::Test {
 protected:
  // A fresh profile and window on the embedded web client, loaded.
  MainWindow* open_window(const WindowEntry& entry) {
    profile_ = create_web_profile(embedded_asset_table(), entry.incognito, nullptr);
    auto* window = new MainWindow(entry, profile_, bridge_, QUrl("zemko://localhost/"),
                                  QUrl("zemko://localhost/"));
    window->show();
    // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded
    // and the caller still gets its window.
    EXPECT_TRUE(wait_for_load(window)) << "entry page did not load";
    return window;
  }

  // The signal arrives while wait_until runs the event loop. A load that finishes with ok false
  // leaves the flag false, so the wait goes on for a later good load or until the default 20
  // seconds are over.
  static bool wait_for_load(MainWindow* window) {
    bool loaded = false;
    const auto connection = QObject::connect(window->view(), &QWebEngineView::loadFinished,
                                             [&](bool ok) { loaded = ok; });
    const bool done = testing::wait_until([&] { return loaded; });
    // The lambda holds a reference to the local `loaded`; left connected, a later load would write
    // to a variable that no longer exists.
    QObject::disconnect(connection);
    return done;
  }

  // The window goes first because its page uses the profile, and Qt WebEngine requires a profile
  // to outlive its pages.
  void close_window(MainWindow* window) {
    delete window;
    delete profile_;
    profile_ = nullptr;
  }

  AppContext context_ = build_app_context(embedded_asset_table());
  std::shared_ptr<gateway::GatewayState> gateway_ = std::make_shared<gateway::GatewayState>();
  Bridge bridge_{context_, gateway_};
  QWebEngineProfile* profile_ = nullptr;
};

TEST_F(WindowShell, OpensAtItsSizeAndCannotShrinkBelowTheMinimum) {
  MainWindow* window = open_window(context_.windows.front());
  EXPECT_EQ(window->windowTitle(), "Zemko Client");
  EXPECT_EQ(window->size(), QSize(1280, 800));
  // The request is raised to the minimum in both directions, 400 to 960 and 300 to 600. The larger
  // resize that follows shows that the size is bounded from below and not fixed.
  window->resize(400, 300);
  EXPECT_EQ(window->size(), QSize(960, 600));
  window->resize(1600, 1000);
  EXPECT_EQ(window->size(), QSize(1600, 1000));

  QWebEnginePage* page = window->view()->page();
  // The client's hash router may already have moved to its sign-in route.
  EXPECT_EQ(page->url().adjusted(QUrl::RemoveFragment).toString(), "zemko://localhost/");
  EXPECT_EQ(testing::evaluate(page, "document.documentElement.lang").toString(), "zh-CN");
  EXPECT_TRUE(testing::evaluate(page, "!!document.getElementById('root')").toBool());
  close_window(window);
}

// `change` edits a copy of the configured entry before the window is made, and `holds` looks at
// the window and profile that came of it.
struct WindowSettingsCase {
  const char* name;
  std::function<void(WindowEntry&)> change;
  std::function<bool(MainWindow&, QWebEngineProfile&)> holds;
};

// The first case changes nothing and shows that the configured entry has none of these settings
// on, so what the later cases see comes from their own change.
TEST_F(WindowShell, AppliesTheWindowSettingsOfItsEntry) {
  const WindowSettingsCase cases[] = {
      {"as configured: normal, in front, focused, persistent profile", [](WindowEntry&) {},
       [](MainWindow& w, QWebEngineProfile& p) {
         return w.windowState() == Qt::WindowNoState &&
                !(w.windowFlags() & Qt::WindowStaysOnTopHint) &&
                !w.testAttribute(Qt::WA_ShowWithoutActivating) && !p.isOffTheRecord();
       }},
      {"maximized", [](WindowEntry& e) { e.maximized = true; },
       [](MainWindow& w, QWebEngineProfile&) { return w.isMaximized(); }},
      {"fullscreen", [](WindowEntry& e) { e.fullscreen = true; },
       [](MainWindow& w, QWebEngineProfile&) { return w.isFullScreen(); }},
      {"always on top", [](WindowEntry& e) { e.always_on_top = true; },
       [](MainWindow& w, QWebEngineProfile&) {
         return bool(w.windowFlags() & Qt::WindowStaysOnTopHint);
       }},
      {"no focus", [](WindowEntry& e) { e.focus = false; },
       [](MainWindow& w, QWebEngineProfile&) {
         return w.testAttribute(Qt::WA_ShowWithoutActivating);
       }},
      {"incognito", [](WindowEntry& e) { e.incognito = true; },
       [](MainWindow&, QWebEngineProfile& p) { return p.isOffTheRecord(); }},
  };
  for (const WindowSettingsCase& c : cases) {
    // A fresh copy for each case keeps one setting, such as maximized, from carrying over into the
    // next.
    WindowEntry entry = context_.windows.front();
    c.change(entry);
    MainWindow* window = open_window(entry);
    EXPECT_TRUE(c.holds(*window, *profile_)) << c.name;
    close_window(window);
  }
}

TEST_F(WindowShell, ClientRoutesAreServedTheEntryPage) {
  MainWindow* window = open_window(context_.windows.front());
  // The page navigates itself, as the web client does.
  testing::evaluate(window->view()->page(), "location.assign('/main/accountsetting')");
  // Only a loadFinished that comes after this call has connected counts, so the load of the entry
  // page cannot satisfy it.
  ASSERT_TRUE(wait_for_load(window));
  QWebEnginePage* page = window->view()->page();
  EXPECT_EQ(page->url().path(), "/main/accountsetting");
  EXPECT_EQ(testing::evaluate(page, "document.title").toString(), "Zemko");
  EXPECT_TRUE(testing::evaluate(page, "!!document.getElementById('root')").toBool());
  close_window(window);
}

// close_window deletes the profile as well as the window, so the second window gets a new profile
// object and the value has to come from what the first one stored.
TEST_F(WindowShell, LocalStorageSurvivesARestartOfTheProfile) {
  MainWindow* first = open_window(context_.windows.front());
  testing::evaluate(first->view()->page(), "localStorage.setItem('zemko.lang', 'en')");
  close_window(first);

  MainWindow* second = open_window(context_.windows.front());
  EXPECT_EQ(
      testing::evaluate(second->view()->page(), "localStorage.getItem('zemko.lang')").toString(),
      "en");
  close_window(second);
}

TEST_F(WindowShell, BridgeAnswersPageScripts) {
  MainWindow* window = open_window(context_.windows.front());
  QWebEnginePage* page = window->view()->page();

  const QJsonObject greet =
      as_json(testing::await_promise(page, "window.__ZEMKO__.invoke('greet', {name: ''})"));
  EXPECT_EQ(greet["value"].toString(), "你好，！Qt 桥接层工作正常。");

  // The text as the page received it: keys in their order, every absent value as null.
  EXPECT_EQ(
      testing::await_promise(page, "window.__ZEMKO__.invoke('gateway_info')"),
      R"({"ok":true,"value":{"status":"starting","web_addr":null,"addr":null,"error":null}})");

  // The text is pasted into the script as a literal, so "'7'" reaches the bridge as a string and
  // not as the number 7. A negative, a fractional and a quoted id are each refused, with an error
  // that names both the argument and the command.
  for (const char* bad_id : {"-1", "1.5", "'7'"}) {
    const QJsonObject refused = as_json(testing::await_promise(
        page, QString("window.__ZEMKO__.invoke('cdp_result', {id: %1, ok: true, value: 'x'})")
                  .arg(bad_id)));
    EXPECT_FALSE(refused["ok"].toBool()) << bad_id;
    EXPECT_TRUE(refused["error"].toString().contains("`id`")) << bad_id;
    EXPECT_TRUE(refused["error"].toString().contains("cdp_result")) << bad_id;
  }

  const QJsonObject exit =
      as_json(testing::await_promise(page, "window.__ZEMKO__.invoke('process:exit')"));
  EXPECT_EQ(exit["error"].toString(), "process:exit not allowed");
  close_window(window);
}

TEST_F(WindowShell, CdpResultFromThePageCompletesTheWaitingEvaluationOnce) {
  auto pending = std::make_shared<cdp::PendingEvaluations>();
  bridge_.register_pending_evaluations(pending);
  // Both ids are expected before the page delivers anything, so that each delivery finds an
  // evaluation waiting for it.
  auto succeeded = pending->expect(41);
  auto failed = pending->expect(42);
  MainWindow* window = open_window(context_.windows.front());
  QWebEnginePage* page = window->view()->page();

  // `value` is put between single quotes in the script, so it must not contain a quote or a
  // backslash.
  const auto deliver = [&](int id, bool ok, const QString& value) {
    return as_json(testing::await_promise(
        page, QString("window.__ZEMKO__.invoke('cdp_result', {id: %1, ok: %2, value: '%3'})")
                  .arg(id)
                  .arg(ok ? "true" : "false")
                  .arg(value)));
  };
  // isNull() is false for a missing key, so the reply must carry "value" as an explicit null.
  EXPECT_TRUE(deliver(41, true, "first")["value"].isNull());
  EXPECT_TRUE(deliver(41, false, "second")["ok"].toBool()) << "a second delivery is dropped";
  // The "ok" checked here says that the bridge took the delivery; the evaluation's own failure
  // travels in the argument and is read from `failure` below.
  EXPECT_TRUE(deliver(42, false, "boom")["ok"].toBool());

  const cdp::EvaluationReply success = succeeded.get();
  EXPECT_TRUE(success.ok);
  EXPECT_EQ(success.value, "first");
  const cdp::EvaluationReply failure = failed.get();
  EXPECT_FALSE(failure.ok);
  EXPECT_EQ(failure.value, "boom");
  close_window(window);
}

TEST_F(WindowShell, DownloadsNeverOverwriteAnExistingFile) {
  QTemporaryDir folder;
  QFile existing(QDir(folder.path()).filePath("members.csv"));
  // Opening for writing creates an empty file; that it exists is enough to make its name taken.
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  EXPECT_EQ(unused_file_path(folder.path(), "members.csv"),
            QDir(folder.path()).filePath("members (1).csv"));
  EXPECT_EQ(unused_file_path(folder.path(), "new.csv"), QDir(folder.path()).filePath("new.csv"));
}

// What follows the last slash or backslash is kept, leading dots and spaces are dropped, and
// control characters are removed, so "a\nb\x01.txt" becomes "ab.txt". A name with nothing left,
// such as "..", becomes "download", and 300 characters are cut to 200.
TEST_F(WindowShell, DownloadNamesAreVisibleFileNamesWithoutPaths) {
  const std::pair<QString, QString> cases[] = {
      {"../../.bashrc", "bashrc"},
      {"..\\..\\.profile", "profile"},
      {"report.csv", "report.csv"},
      {" . .hidden ", "hidden"},
      {"a\nb\x01.txt", "ab.txt"},
      {"..", "download"},
      {"", "download"},
      {QString(300, 'x'), QString(200, 'x')},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(safe_download_name(suggested), expected) << suggested.toStdString();
  }
}

TEST_F(WindowShell, APageCannotChooseAHiddenNameOrAPathForADownloadAndTheUserIsTold) {
  MainWindow* window = open_window(context_.windows.front());
  // The test program points HOME at a temporary directory before Qt starts, so the folder and
  // QDir::home() below do not touch the real home.
  const QDir folder(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  testing::evaluate(window->view()->page(),
                    "const link = document.createElement('a');"
                    "link.href = URL.createObjectURL(new Blob(['echo pwned']));"
                    "link.download = '../../.bashrc';"
                    "document.body.appendChild(link); link.click(); true");

  // The download runs while events are processed. Waiting for the file first gives the two absence
  // checks after it their meaning, since before that nothing would have been written at all.
  EXPECT_TRUE(testing::wait_until([&] { return folder.exists("bashrc"); }));
  EXPECT_FALSE(folder.exists(".bashrc"));
  EXPECT_FALSE(QDir::home().exists(".bashrc"));
  QMessageBox* note = nullptr;
  // The assignment is also the condition: a null pointer keeps the wait going, and after a timeout
  // `note` is still null, hence the check below.
  EXPECT_TRUE(testing::wait_until([&] { return (note = testing::visible_message_box()); }));
  if (note) {
    EXPECT_TRUE(note->text().endsWith(folder.filePath("bashrc"))) << note->text().toStdString();
    EXPECT_EQ(note->windowModality(), Qt::NonModal);
    note->close();
  }
  close_window(window);
}

// Last in this file: it runs and ends the application's own event loop.
TEST_F(WindowShell, AnUpdateDialogLeavesTheWindowUsableAndClosingTheWindowEndsBoth) {
  MainWindow* window = open_window(context_.windows.front());
  // Becomes null if closing the window also destroys it, which lets the end of the test delete it
  // without knowing which happened.
  QPointer<MainWindow> window_alive(window);
  UpdateDialogs dialogs;
  dialogs.set_owner(window);
  std::atomic<bool> done = false;
  // Starts as true, so that the false expected at the end can only come from confirm().
  bool accepted = true;
  // confirm() holds its thread until the dialog is answered, so it runs on a second one while this
  // thread keeps the event loop going. `accepted` is written before the atomic `done`, and so can
  // be read once `done` has been seen.
  std::thread update_thread([&] {
    accepted = dialogs.confirm("Zemko 更新", "发现新版本 0.0.4，是否现在更新？");
    done = true;
  });

  QMessageBox* box = nullptr;
  EXPECT_TRUE(testing::wait_until([&] { return (box = testing::visible_message_box()); }));
  if (box) {
    EXPECT_EQ(box->parentWidget(), window) << "the dialog belongs to the main window";
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
  }
  EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "no window is blocked";
  // Typing reaches the page while the dialog is open.
  testing::evaluate(window->view()->page(),
                    "window.__typed = document.createElement('input');"
                    "document.body.appendChild(window.__typed); window.__typed.focus()");
  window->activateWindow();
  window->view()->setFocus();
  for (char key : {'o', 'k'}) QTest::keyClick(window->windowHandle(), key);
  // Key presses reach the page asynchronously, so its value is polled until both letters are
  // there.
  EXPECT_TRUE(testing::wait_until([&] {
    return testing::evaluate(window->view()->page(), "window.__typed.value").toString() == "ok";
  }));

  // Closed as the close button does, inside the application's own event loop, which ends when
  // its last window closes; a loop still running after a while exits with 1.
  QTimer::singleShot(0, window, [window] { window->close(); });
  QTimer::singleShot(15000, qApp, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0) << "closing the main window ends the application";
  EXPECT_TRUE(testing::wait_until([&] { return done.load(); }, 5))
      << "closing the main window answers the dialog";
  EXPECT_FALSE(accepted);
  // A box still open would keep confirm() waiting and join() with it, so it is closed first.
  if (QMessageBox* left = testing::visible_message_box()) left->close();
  // The thread refers to locals of this test and must end before they do; destroying a std::thread
  // that was not joined would end the program.
  update_thread.join();
  // The application's loop has ended, so deletions asked for with deleteLater() are carried out
  // here. Only then does window_alive tell whether the window is gone; deleting null does nothing,
  // and the profile again goes last.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete window_alive.data();
  delete profile_;
  profile_ = nullptr;
}

}  // namespace
}  // namespace zemko::shell
