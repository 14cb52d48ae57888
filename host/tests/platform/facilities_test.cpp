// The facility commands through the real bridge, on an offscreen Qt application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/menu_node.h"
#include "platform_harness.h"

namespace zemko::platform {
namespace {

using testing::PlatformHarness;

// Runs the platform commands end to end: each test builds its own PlatformHarness, sends named
// commands with JSON arguments, and checks the answer, the exact refusal text or the Qt objects
// behind it. Tests use value for a command's result and call where the whole outcome matters,
// error included. Both act for page 1 unless a last argument names another page, and calls_of
// returns what a page's handler number has received. Resource ids, listeners and limits belong to
// a page, so many tests repeat a request as page 2 or finish with page_closed.
TEST(PlatformCommands, EveryGrantedCommandAndNoOtherIsImplemented) {
  PlatformHarness host;
  const PermissionSet granted = main_window_permissions();
  EXPECT_EQ(granted.commands.size(), 96u);
  for (const std::string& command : granted.commands) {
    EXPECT_NE(host.platform->commands().find(command), nullptr) << command;
  }
  EXPECT_EQ(host.platform->commands().size(), granted.commands.size());
}

// Covers two kinds of refusal: commands that no page may use, and a permitted command sent by the
// wrong caller. Both must give the same "not allowed" text.
TEST(PlatformCommands, RefusedCommandsAndOtherCallersNeverReachTheFacilities) {
  PlatformHarness host;
  for (const char* command : {"dialog:message", "process:exit", "process:restart", "window:close",
                              "window:set_size", "window:create", "webview:create_webview"}) {
    EXPECT_EQ(host.call(command).error, std::string(command) + " not allowed");
  }
  // The first caller has the right name with a false flag, the second a true flag with another
  // name, so neither the name nor the flag is enough alone. These go straight to the bridge
  // because the caller has to be chosen by hand.
  for (const CallerInfo& caller : {CallerInfo{"main", false, 1}, CallerInfo{"other", true, 1}}) {
    EXPECT_EQ(host.bridge.invoke({"app:name", Json::object(), caller}).error,
              "app:name not allowed");
    EXPECT_EQ(host.bridge.invoke({"event:emit", {{"event", "x"}}, caller}).error,
              "event:emit not allowed");
  }
}

// One row of the table below: a command, arguments of which one is unacceptable, and the name of
// the argument that the error must blame. The name field becomes part of the test's name.
struct WrongArguments {
  std::string name;
  std::string command;
  Json args;
  std::string argument;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WrongArguments. Failures then print the row's name instead of a dump of its bytes.
void PrintTo(const WrongArguments& c, std::ostream* out) { *out << c.name; }

class PlatformWrongArguments : public ::testing::TestWithParam<WrongArguments> {};

TEST_P(PlatformWrongArguments, AreRefusedNamingArgumentAndCommand) {
  PlatformHarness host;
  const WrongArguments& c = GetParam();
  const BridgeOutcome outcome = host.call(c.command, c.args);
  EXPECT_FALSE(outcome.ok);
  // The backticks are part of the match. Without them a short argument such as x or rid could be
  // found inside some other word of the message.
  EXPECT_NE(outcome.error.find("`" + c.argument + "`"), std::string::npos) << outcome.error;
  EXPECT_NE(outcome.error.find(c.command), std::string::npos) << outcome.error;
}

// Each row should be wrong in one argument only, or the error could rightly name another. For
// example, 2 by 2 pixels need 16 bytes and get 4, so rgba is at fault; width 0 comes with an empty
// array, which agrees with 0 × 1 × 4, so only width is left to blame. The lambda turns the row's
// name into the test's name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, PlatformWrongArguments,
    ::testing::Values(
        WrongArguments{
            "app_listen_event", "app:listen", {{"event", "nope"}, {"handler", 1}}, "event"},
        WrongArguments{"app_listen_handler",
                       "app:listen",
                       {{"event", "state_changed"}, {"handler", "f"}},
                       "handler"},
        WrongArguments{
            "event_listen_name", "event:listen", {{"event", "bad name"}, {"handler", 1}}, "event"},
        WrongArguments{"event_listen_missing", "event:listen", {{"event", "x"}}, "handler"},
        WrongArguments{
            "event_emit_to_target", "event:emit_to", {{"target", 3}, {"event", "x"}}, "target"},
        WrongArguments{"image_from_bytes", "image:from_bytes", {{"bytes", "PNG"}}, "bytes"},
        WrongArguments{"image_from_pixels_size",
                       "image:from_pixels",
                       {{"width", 2}, {"height", 2}, {"rgba", {1, 2, 3, 4}}},
                       "rgba"},
        WrongArguments{"image_from_pixels_width",
                       "image:from_pixels",
                       {{"width", 0}, {"height", 1}, {"rgba", Json::array()}},
                       "width"},
        WrongArguments{"image_from_path", "image:from_path", {{"path", false}}, "path"},
        WrongArguments{"image_size", "image:size", {{"rid", "1"}}, "rid"},
        WrongArguments{"menu_new_kind", "menu:new", {{"kind", "window"}}, "kind"},
        WrongArguments{"menu_new_text", "menu:new", {{"kind", "item"}, {"text", 5}}, "text"},
        WrongArguments{"menu_new_accelerator",
                       "menu:new",
                       {{"kind", "item"}, {"accelerator", "Ctrl+Nope+Q"}},
                       "accelerator"},
        WrongArguments{"menu_popup_rid", "menu:popup", {{"rid", -1}}, "rid"},
        WrongArguments{"path_resolve_directory",
                       "path:resolve_directory",
                       {{"directory", "attic"}},
                       "directory"},
        WrongArguments{"path_resolve_directory_absolute",
                       "path:resolve_directory",
                       {{"directory", "home"}, {"path", "/etc"}},
                       "path"},
        WrongArguments{"path_join", "path:join", {{"paths", "a/b"}}, "paths"},
        WrongArguments{"path_basename_ext", "path:basename", {{"path", "a"}, {"ext", 1}}, "ext"},
        WrongArguments{"path_is_absolute", "path:is_absolute", Json::object(), "path"},
        WrongArguments{"resources_close", "resources:close", {{"rid", 1.5}}, "rid"},
        WrongArguments{"tray_new_id", "tray:new", {{"id", 7}}, "id"},
        WrongArguments{"updater_download_rid", "updater:download", {{"rid", "latest"}}, "rid"},
        WrongArguments{
            "webview_position_label", "webview:webview_position", {{"label", 1}}, "label"},
        WrongArguments{"window_title_label", "window:title", {{"label", true}}, "label"},
        WrongArguments{
            "window_monitor_from_point", "window:monitor_from_point", {{"x", "1"}, {"y", 2}}, "x"}),
    [](const auto& info) { return info.param.name; });

TEST(PlatformCommands, ApplicationIdentity) {
  PlatformHarness host;
  EXPECT_EQ(host.value("app:name"), "Zemko Client");
  EXPECT_EQ(host.value("app:version"), "0.0.3");
  EXPECT_EQ(host.value("app:identifier"), "com.zemko.client");
  // qVersion reports the Qt library loaded at run time, so the expectation holds without naming a
  // version here.
  EXPECT_EQ(host.value("app:framework_version"), std::string("Qt ") + qVersion());
  EXPECT_TRUE(host.value("app:bundle_type").is_null()) << "a test binary is no installed package";
  EXPECT_EQ(host.value("app:supports_multiple_windows"), true);
  const Json listener = host.value("app:listen", {{"event", "state_changed"}, {"handler", 4}});
  // A listener made with app:listen cannot be removed through event:unlisten, even with the right
  // event and id. The failed attempt must leave it in place, since app:unlisten then succeeds once
  // and fails the second time.
  EXPECT_FALSE(host.call("event:unlisten", {{"event", "state_changed"}, {"id", listener}}).ok);
  EXPECT_TRUE(host.call("app:unlisten", {{"event", "state_changed"}, {"id", listener}}).ok);
  EXPECT_FALSE(host.call("app:unlisten", {{"event", "state_changed"}, {"id", listener}}).ok);
}

TEST(PlatformCommands, EventsReachTheListenersOfTheirTargetOnly) {
  PlatformHarness host;
  // Pages 1 and 2 both listen to ping under different handler numbers, while handler 33 waits for
  // another event and must stay silent throughout.
  const Json mine = host.value("event:listen", {{"event", "ping"}, {"handler", 11}}, 1);
  host.value("event:listen", {{"event", "ping"}, {"handler", 22}}, 2);
  host.value("event:listen", {{"event", "other"}, {"handler", 33}}, 2);

  host.value("event:emit", {{"event", "ping"}, {"payload", {{"n", 1}}}});
  host.value("event:emit_to", {{"target", "main"}, {"event", "ping"}, {"payload", 2}});
  // An unknown target is an error rather than a silent no-op, and it delivers nothing: the counts
  // below are 2, one from emit and one from emit_to.
  EXPECT_EQ(host.call("event:emit_to", {{"target", "nowhere"}, {"event", "ping"}}).error,
            "event:emit_to: there is no window `nowhere`");
  ASSERT_EQ(host.calls_of(1, 11).size(), 2u);
  // Comparing the dumped text fixes the order of the keys as well as their values. The id is the
  // one event:listen returned, which lets a page match a call to its listener.
  EXPECT_EQ(host.calls_of(1, 11)[0].dump(),
            R"({"event":"ping","id":)" + mine.dump() + R"(,"payload":{"n":1}})");
  EXPECT_EQ(host.calls_of(2, 22).size(), 2u);
  EXPECT_TRUE(host.calls_of(2, 33).empty());

  EXPECT_FALSE(host.call("event:unlisten", {{"event", "ping"}, {"id", mine}}, 2).ok)
      << "another page's listener";
  // The id alone is not enough: it belongs to a ping listener, so naming another event must fail
  // and leave the listener working.
  EXPECT_FALSE(host.call("event:unlisten", {{"event", "other"}, {"id", mine}}).ok);
  host.value("event:unlisten", {{"event", "ping"}, {"id", mine}});
  // With the listener of page 1 gone, this third ping raises only the count of page 2, from 2 to
  // 3.
  host.value("event:emit", {{"event", "ping"}});
  EXPECT_EQ(host.calls_of(1, 11).size(), 2u);
  EXPECT_EQ(host.calls_of(2, 22).size(), 3u);

  // Closing a page drops its listeners without any unlisten. The next emit must still succeed, and
  // the count of page 2 stays at 3.
  host.bridge.page_closed(2);
  host.value("event:emit", {{"event", "ping"}});
  EXPECT_EQ(host.calls_of(2, 22).size(), 3u);
}

TEST(PlatformCommands, GatewayStatusChangesAreHostEvents) {
  PlatformHarness host;
  host.value("event:listen", {{"event", "zemko://gateway-status"}, {"handler", 5}});
  // The result is ignored on purpose: a first status may or may not arrive in this time. Whatever
  // came is taken as the baseline, so the test counts only the change made below.
  PlatformHarness::wait_until([&] { return !host.calls_of(1, 5).empty(); }, 2);
  const std::size_t before = host.calls_of(1, 5).size();
  {
    // The inner block releases the lock before the wait that follows. Holding it longer would
    // block whoever needs the same lock to read the new info, and the event could not arrive.
    std::lock_guard guard(host.gateway->lock);
    host.gateway->info = {"failed", std::nullopt, std::nullopt,
                          gateway::GatewayFailure::launch_failed("boom")};
  }
  // One change of status must give one more call. This is an ASSERT because the next check reads
  // back(), which is undefined on an empty list.
  ASSERT_TRUE(
      PlatformHarness::wait_until([&] { return host.calls_of(1, 5).size() == before + 1; }));
  // Both missing addresses appear as null instead of being left out, and the failure is reduced to
  // its message text.
  EXPECT_EQ(host.calls_of(1, 5).back()["payload"].dump(),
            R"({"status":"failed","web_addr":null,"addr":null,"error":"拉起 gateway 失败: boom"})");
}

// Encodes an image as PNG in memory. QBuffer writes into bytes through a pointer, so bytes must be
// declared before the buffer and outlive it.
QByteArray png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(PlatformCommands, ImagesFromPixelsBytesAndFilesUntilReleased) {
  PlatformHarness host;
  // Two pixels of four bytes each in red, green, blue, alpha order: opaque red, then blue with
  // alpha 128. Reading them back must also preserve the partly transparent one.
  const Json pixels{255, 0, 0, 255, 0, 0, 255, 128};
  const Json rid = host.value("image:from_pixels", {{"width", 2}, {"height", 1}, {"rgba", pixels}});
  EXPECT_EQ(host.value("image:rgba", {{"rid", rid}}), pixels);
  EXPECT_EQ(host.value("image:size", {{"rid", rid}}).dump(), R"({"width":2,"height":1})");

  QImage image(3, 2, QImage::Format_RGBA8888);
  image.fill(QColor(1, 2, 3, 255));
  const QByteArray png = png_of(image);
  Json bytes = Json::array();
  // Where char is signed, the first PNG byte, 0x89, would become -119 in the JSON. The cast keeps
  // each number in the range 0 to 255.
  for (char byte : png) bytes.push_back(static_cast<unsigned char>(byte));
  const Json from_bytes = host.value("image:from_bytes", {{"bytes", bytes}});
  EXPECT_EQ(host.value("image:size", {{"rid", from_bytes}}).dump(), R"({"width":3,"height":2})");
  EXPECT_EQ(host.value("image:rgba", {{"rid", from_bytes}})[0], 1);
  // These are valid byte values but no image, so the refusal comes from decoding and not from the
  // argument check.
  EXPECT_EQ(host.call("image:from_bytes", {{"bytes", {1, 2, 3}}}).error,
            "image:from_bytes: the bytes is not an image this host can read");

  QTemporaryDir folder;
  const QString path = folder.filePath("icon.png");
  ASSERT_TRUE(image.save(path));
  const Json from_path = host.value("image:from_path", {{"path", path.toStdString()}});
  EXPECT_EQ(host.value("image:size", {{"rid", from_path}})["width"], 3);
  EXPECT_NE(host.call("image:from_path", {{"path", "/nonexistent.png"}}).error.find("cannot read"),
            std::string::npos);

  // The same words serve for an id held by another page and for one already released, so a page
  // cannot learn from the answer whether the id exists elsewhere.
  const std::string refusal =
      "image:size: resource id " + rid.dump() + " is not an image of this page";
  EXPECT_EQ(host.call("image:size", {{"rid", rid}}, 2).error, refusal);
  // The failed close from page 2 must not release the image; the close by its owner on the next
  // line still has to succeed.
  EXPECT_FALSE(host.call("resources:close", {{"rid", rid}}, 2).ok);
  host.value("resources:close", {{"rid", rid}});
  EXPECT_EQ(host.call("image:size", {{"rid", rid}}).error, refusal);
  EXPECT_EQ(host.call("resources:close", {{"rid", rid}}).error,
            "resources:close: resource id " + rid.dump() + " is not held by this page");
  // Two handles remain, the image from bytes and the one from the file. The first was closed, and
  // the failed reads left nothing behind. Closing the page releases the rest.
  EXPECT_EQ(host.platform->handles().count(1), 2u);
  host.bridge.page_closed(1);
  EXPECT_EQ(host.platform->handles().count(1), 0u);
}

// Opens the FIFO for writing once it is clear the reader did not come back on its own, so a host
// that waits for a writer fails the test instead of hanging it.
class FifoRescuer {
 public:
  // The thread starts inside the initializer list and reads path_ and both flags at once. Members
  // are initialized in declaration order, so thread_ must stay the last one declared.
  explicit FifoRescuer(std::string path) : path_(std::move(path)), thread_([this] { watch(); }) {}
  // Destroying a joinable std::thread ends the program, so the flag is set first to make watch
  // leave its loops and the thread is then joined. This also covers a test that never called
  // call_returned.
  ~FifoRescuer() {
    returned_ = true;
    thread_.join();
  }
  void call_returned() { returned_ = true; }
  bool stepped_in() const { return stepped_in_; }

 private:
  void watch() {
    // Gives the call 100 waits of 50 ms, about 5 seconds, to return by itself, and stops early
    // once it has.
    for (int wait = 0; wait < 100 && !returned_; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (!returned_) {
      // With O_NONBLOCK, opening a FIFO for writing fails while nobody has it open for reading.
      // Success therefore proves that a reader is there, and it also releases a reader stuck in
      // open; closing the descriptor then gives that reader end of file.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        stepped_in_ = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string path_;
  // Both flags are atomic because the test thread and the watching thread use them at the same
  // time.
  std::atomic<bool> returned_{false};
  std::atomic<bool> stepped_in_{false};
  std::thread thread_;
};

// Each path could trap a careless reader: a FIFO blocks until a writer comes, /dev/zero never
// ends, and a folder has no content to read. All three must get the same refusal.
TEST(PlatformCommands, ImagesAreReadFromRegularFilesOnly) {
  PlatformHarness host;
  QTemporaryDir folder;
  const std::string fifo = folder.filePath("pipe.png").toStdString();
  // Mode 0600 lets the owner read the FIFO, so the refusal comes from the kind of file and not
  // from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), folder.path().toStdString()}) {
    FifoRescuer rescuer(fifo);
    const BridgeOutcome outcome = host.call("image:from_path", {{"path", path}});
    rescuer.call_returned();
    EXPECT_FALSE(rescuer.stepped_in()) << path << ": the call waited for a writer";
    EXPECT_EQ(outcome.error, "image:from_path: cannot read " + path + ": not a regular file");
  }

  const QString big = folder.filePath("big.png");
  QFile file(big);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // One byte over the limit: 16 × 1024 × 1024 + 1 = 16777217. Setting the length is enough, as the
  // error must be about size and not about the content being no image.
  ASSERT_TRUE(file.resize(16 * 1024 * 1024 + 1));
  file.close();
  EXPECT_EQ(host.call("image:from_path", {{"path", big.toStdString()}}).error,
            "image:from_path: " + big.toStdString() + " is larger than 16 MiB");
  EXPECT_EQ(host.platform->handles().count(1), 0u);
}

TEST(PlatformCommands, ImagesAreBoundedByTheirPixelsNotOnlyByTheirNumbers) {
  PlatformHarness host;
  // A plain white image makes a small PNG but takes 1024 × 1024 × 4 bytes, 4 MiB, once decoded.
  // The limit must count the decoded pixels, or this input would slip under it.
  QImage large(1024, 1024, QImage::Format_RGBA8888);
  large.fill(Qt::white);
  Json bytes = Json::array();
  for (char byte : png_of(large)) bytes.push_back(static_cast<unsigned char>(byte));
  // The number of decoded images that fill the page's allowance exactly: 128 MiB / 4 MiB = 32. The
  // next one must be refused.
  const std::size_t fit = PageWeights::kMaxBytes / (1024 * 1024 * 4);
  std::vector<Json> held;
  for (std::size_t i = 0; i < fit; ++i) {
    held.push_back(host.value("image:from_bytes", {{"bytes", bytes}}));
  }
  const std::string refusal =
      "this page holds 128 MiB of images, at most 128 MiB; release some first";
  EXPECT_EQ(host.call("image:from_bytes", {{"bytes", bytes}}).error, refusal);
  // With nothing left, even a single pixel of 4 bytes is refused, which shows that both commands
  // draw on the same allowance.
  EXPECT_EQ(
      host.call("image:from_pixels", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}).error,
      refusal);
  EXPECT_TRUE(host.call("image:from_bytes", {{"bytes", bytes}}, 2).ok) << "another document";

  // Releasing one image returns its 4 MiB, just enough for another of the same size.
  host.value("resources:close", {{"rid", held.back()}});
  EXPECT_TRUE(host.call("image:from_bytes", {{"bytes", bytes}}).ok);
  host.bridge.page_closed(1);
  EXPECT_EQ(host.platform->weights().held(1).bytes, 0u);
}

TEST(PlatformCommands, MenuEntriesCountWhileAMenuKeepsThem) {
  PlatformHarness host;
  const Json menu = host.value("menu:new", {{"kind", "menu"}})["rid"];
  // Each item's number is released at once; the menu keeps the item.
  for (std::size_t i = 1; i < PageWeights::kMaxMenuEntries; ++i) {
    const Json item = host.value("menu:new", {{"kind", "item"}})["rid"];
    host.value("menu:append", {{"rid", menu}, {"items", {item}}});
    host.value("resources:close", {{"rid", item}});
  }
  // Only the menu still has a resource id, so the refusals below show that entries are counted by
  // what is alive and not by ids held.
  EXPECT_EQ(host.platform->handles().count(1), 1u);
  EXPECT_EQ(host.call("menu:new", {{"kind", "item"}}).error,
            "this page holds 4096 menu entries, at most 4096; release some first");
  EXPECT_EQ(host.call("menu:create_default").error,
            "this page holds 4096 menu entries, at most 4096; release some first");

  // The item's id was released in the loop, so the menu was its last holder. Removing it frees the
  // item and makes room for exactly one new entry.
  host.value("menu:remove_at", {{"rid", menu}, {"position", 0}});
  EXPECT_TRUE(host.call("menu:new", {{"kind", "item"}}).ok) << "the removed item is gone";
}

// Finds the Qt action behind a menu entry by its text id, looking through the menu nodes that
// still have a handle. Gives null when none matches, and the last match if several share an id.
// The callers use the pointer at once, so the entry must exist and stay held.
QAction* action_of(PlatformHarness& host, const std::string& id) {
  QAction* found = nullptr;
  host.platform->handles().each<MenuNode>([&](std::uint64_t, std::uint64_t, MenuNode& node) {
    if (node.id == id) found = node.entry();
  });
  return found;
}

TEST(PlatformCommands, MenusAreBuiltChangedAndReportChosenItems) {
  PlatformHarness host;
  host.value("event:listen", {{"event", "zemko://menu-chosen"}, {"handler", 9}});
  const Json menu = host.value("menu:new", {{"kind", "menu"}});
  const Json open = host.value(
      "menu:new", {{"kind", "item"}, {"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}});
  const Json check = host.value(
      "menu:new", {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}});
  const Json sub = host.value("menu:new", {{"kind", "submenu"}, {"id", "more"}, {"text", "More"}});
  const Json line = host.value("menu:new", {{"kind", "separator"}});
  host.value("menu:append", {{"rid", menu["rid"]}, {"items", {open["rid"], check["rid"]}}});
  host.value("menu:prepend", {{"rid", menu["rid"]}, {"items", {sub["rid"]}}});
  // The order grows from open, wrap to more, open, wrap by the prepend, and to more, separator,
  // open, wrap by inserting at position 1. The checks below read it in that order.
  host.value("menu:insert", {{"rid", menu["rid"]}, {"items", {line["rid"]}}, {"position", 1}});
  const Json items = host.value("menu:items", {{"rid", menu["rid"]}});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["id"], "more");
  EXPECT_EQ(items[1]["kind"], "separator");
  EXPECT_EQ(items[2]["text"], "Open");
  EXPECT_EQ(host.value("menu:get", {{"rid", menu["rid"]}, {"id", "wrap"}}), check["rid"]);
  EXPECT_TRUE(host.value("menu:get", {{"rid", menu["rid"]}, {"id", "none"}}).is_null());
  // A submenu may not contain itself, as that would make an endless menu.
  EXPECT_FALSE(host.call("menu:append", {{"rid", sub["rid"]}, {"items", {sub["rid"]}}}).ok);
  EXPECT_FALSE(host.call("menu:append", {{"rid", open["rid"]}, {"items", {check["rid"]}}}).ok)
      << "an item holds no items";

  host.value("menu:set_text", {{"rid", open["rid"]}, {"text", "Open…"}});
  EXPECT_EQ(host.value("menu:text", {{"rid", open["rid"]}}), "Open…");
  host.value("menu:set_enabled", {{"rid", open["rid"]}, {"enabled", false}});
  EXPECT_EQ(host.value("menu:is_enabled", {{"rid", open["rid"]}}), false);
  // The item must be enabled again before the trigger further down, because a disabled QAction
  // ignores trigger.
  host.value("menu:set_enabled", {{"rid", open["rid"]}, {"enabled", true}});
  EXPECT_EQ(host.value("menu:is_checked", {{"rid", check["rid"]}}), true);
  host.value("menu:set_checked", {{"rid", check["rid"]}, {"checked", false}});
  EXPECT_EQ(host.value("menu:is_checked", {{"rid", check["rid"]}}), false);
  EXPECT_FALSE(host.call("menu:is_checked", {{"rid", open["rid"]}}).ok);
  host.value("menu:set_accelerator", {{"rid", open["rid"]}, {"accelerator", "Ctrl+Shift+O"}});
  EXPECT_EQ(action_of(host, "open")->shortcut().toString(), "Ctrl+Shift+O");
  const Json icon_item = host.value("menu:new", {{"kind", "icon"}, {"id", "pic"}});
  const Json image =
      host.value("image:from_pixels", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}});
  host.value("menu:set_icon", {{"rid", icon_item["rid"]}, {"icon", image}});
  EXPECT_FALSE(action_of(host, "pic")->icon().isNull());
  // Only an entry created with the kind icon accepts an image; the plain item refuses it, just as
  // it refuses is_checked above.
  EXPECT_FALSE(host.call("menu:set_icon", {{"rid", open["rid"]}, {"icon", image}}).ok);

  // Stands in for the user's click. The signal is handled during the call, so the event can be
  // checked straight away without waiting.
  action_of(host, "open")->trigger();
  ASSERT_EQ(host.calls_of(1, 9).size(), 1u);
  EXPECT_EQ(host.calls_of(1, 9)[0]["payload"].dump(),
            R"({"id":"open","rid":)" + open["rid"].dump() + "}");

  // Removing by position answers with the id of the removed entry, here the separator at 1. Once
  // open is removed too, more and wrap remain.
  EXPECT_EQ(host.value("menu:remove_at", {{"rid", menu["rid"]}, {"position", 1}}), line["rid"]);
  host.value("menu:remove", {{"rid", menu["rid"]}, {"item", open["rid"]}});
  EXPECT_EQ(host.value("menu:items", {{"rid", menu["rid"]}}).size(), 2u);
  EXPECT_FALSE(host.call("menu:remove", {{"rid", menu["rid"]}, {"item", open["rid"]}}).ok);

  host.value("menu:set_as_window_menu", {{"rid", menu["rid"]}});
  EXPECT_NE(host.window.findChild<QMenuBar*>(), nullptr);
  EXPECT_EQ(host.call("menu:set_as_help_menu", {{"rid", menu["rid"]}}).error,
            "menu:set_as_help_menu: not available on this platform: only macOS has an "
            "application-wide Window and Help menu");
  const Json standard = host.value("menu:create_default");
  EXPECT_EQ(host.value("menu:items", {{"rid", standard["rid"]}})[0]["id"], "edit");
  // The command has to return while the popup is open; one that waited for a choice would hang
  // here, since nobody picks an entry.
  host.value("menu:popup", {{"rid", menu["rid"]}, {"at", {{"x", 10}, {"y", 10}}}});
}

// Returns the QMenu behind a resource id of page 1. The node keeps ownership, so the pointer is
// good only while the node lives.
QMenu* menu_of(PlatformHarness& host, const Json& rid) {
  return host.platform->handles()
      .get<MenuNode>(Arguments("test", {{"rid", rid}}), "rid", 1, "a menu")
      ->menu.get();
}

// Counts the entries a widget loses.
class RemovedEntries : public QObject {
 public:
  explicit RemovedEntries(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  // Qt sends ActionRemoved to a widget for each action taken from it. Returning false lets the
  // widget handle the event as usual, so counting changes nothing.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ActionRemoved) ++count;
    return false;
  }
};

TEST(PlatformCommands, MenuAppendAddsOnlyTheNewEntries) {
  PlatformHarness host;
  const Json menu = host.value("menu:new", {{"kind", "menu"}});
  // Installed while still empty, so each later change has to reach both the menu and the window's
  // menu bar.
  host.value("menu:set_as_window_menu", {{"rid", menu["rid"]}});
  std::vector<Json> items;
  for (const char* id : {"a", "b", "c"}) {
    items.push_back(host.value("menu:new", {{"kind", "item"}, {"id", id}, {"text", id}})["rid"]);
  }
  host.value("menu:append", {{"rid", menu["rid"]}, {"items", {items[0], items[1]}}});
  // The counters start after the first two entries are in place. A rebuild that cleared and
  // refilled the widget would then show up as 2 removals instead of 0.
  RemovedEntries from_menu(menu_of(host, menu["rid"]));
  RemovedEntries from_bar(host.window.findChild<QMenuBar*>());
  host.value("menu:append", {{"rid", menu["rid"]}, {"items", {items[2]}}});
  EXPECT_EQ(from_menu.count, 0);
  EXPECT_EQ(from_bar.count, 0);
  for (QWidget* shown : {static_cast<QWidget*>(menu_of(host, menu["rid"])),
                         static_cast<QWidget*>(host.window.findChild<QMenuBar*>())}) {
    ASSERT_EQ(shown->actions().size(), 3);
    EXPECT_EQ(shown->actions()[2]->text(), "c");
  }

  // Inserting an entry the menu already holds moves it: a, b, c becomes c, a, b with no second
  // copy.
  host.value("menu:insert", {{"rid", menu["rid"]}, {"items", {items[2]}}, {"position", 0}});
  EXPECT_EQ(menu_of(host, menu["rid"])->actions()[0]->text(), "c");
  EXPECT_EQ(host.value("menu:items", {{"rid", menu["rid"]}})[0]["id"], "c");
  EXPECT_EQ(host.call("menu:append", {{"rid", menu["rid"]}, {"items", {items[0], items[0]}}}).error,
            "invalid args `items` for command `menu:append`: expected an array of 1 to 256 "
            "distinct menu item ids");
}

// Levels of submenus that each hold every submenu of the level below: a walk along every path
// would look at 16^8 nodes, a walk that visits each node once at 16 × 8.
TEST(PlatformCommands, SharedSubmenusAreWalkedOnce) {
  PlatformHarness host;
  const Json leaf = host.value("menu:new", {{"kind", "item"}, {"id", "leaf"}})["rid"];
  Json below = Json::array({leaf});
  Json lowest;
  for (int level = 0; level < 8; ++level) {
    Json here = Json::array();
    for (int i = 0; i < 16; ++i) {
      const Json sub = host.value("menu:new", {{"kind", "submenu"}})["rid"];
      host.value("menu:append", {{"rid", sub}, {"items", below}});
      here.push_back(sub);
    }
    below = here;
    // Keeps a submenu from the bottom level, which every submenu of the higher levels reaches
    // through its children.
    if (level == 0) lowest = here[0];
  }
  const Json top = host.value("menu:new", {{"kind", "menu"}})["rid"];
  host.value("menu:append", {{"rid", top}, {"items", below}});
  // An id that is not there forces the search through the whole structure, the worst case for a
  // walk that repeats shared parts.
  EXPECT_TRUE(host.value("menu:get", {{"rid", top}, {"id", "missing"}}).is_null());
  EXPECT_EQ(host.value("menu:get", {{"rid", top}, {"id", "leaf"}}), leaf);
  // The entry offered comes from the top level and already holds the lowest submenu seven levels
  // down. Accepting it would close a loop, so the check has to look through all levels and not
  // only at direct children.
  EXPECT_EQ(host.call("menu:append", {{"rid", lowest}, {"items", {below[0]}}}).error,
            "invalid args `items` for command `menu:append`: expected menu items or submenus "
            "that do not hold this menu");
}

TEST(PlatformCommands, WindowQueriesAndToggleMaximize) {
  PlatformHarness host;
  host.window.setWindowTitle("Title");
  host.window.show();
  EXPECT_EQ(host.value("window:get_all_windows"), Json::array({"main"}));
  EXPECT_EQ(host.value("window:title"), "Title");
  // Without a label the command means the main window here, so both forms give the same title.
  EXPECT_EQ(host.value("window:title", {{"label", "main"}}), "Title");
  EXPECT_EQ(host.call("window:title", {{"label", "other"}}).error,
            "window:title: there is no window `other`");
  EXPECT_EQ(host.value("window:inner_size").dump(), R"({"width":1000,"height":700})");
  EXPECT_EQ(host.value("window:is_visible"), true);
  EXPECT_EQ(host.value("window:is_decorated"), true);
  EXPECT_EQ(host.value("window:is_resizable"), true);
  EXPECT_EQ(host.value("window:is_always_on_top"), false);
  EXPECT_EQ(host.value("window:scale_factor"), 1.0);
  const Json theme = host.value("window:theme");
  EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
  EXPECT_TRUE(host.value("window:primary_monitor").contains("size"));
  EXPECT_EQ(host.value("window:available_monitors").size(), 1u);
  EXPECT_TRUE(host.value("window:monitor_from_point", {{"x", 1}, {"y", 1}}).is_object());
  // A point outside every screen is a normal question with the answer null, not an error.
  EXPECT_TRUE(host.value("window:monitor_from_point", {{"x", -100000}, {"y", 1}}).is_null());
  EXPECT_TRUE(host.value("window:cursor_position").contains("x"));
  EXPECT_EQ(host.value("window:is_maximized"), false);
  host.value("window:toggle_maximize");
  EXPECT_EQ(host.value("window:is_maximized"), true);
  host.value("window:toggle_maximize");
  EXPECT_EQ(host.value("window:is_maximized"), false);
  // The harness window has no web view. Asking for its size is an error, while listing all web
  // views simply gives an empty array.
  EXPECT_EQ(host.call("webview:webview_size").error,
            "webview:webview_size: window `main` has no web view");
  EXPECT_EQ(host.value("webview:get_all_webviews"), Json::array());
  EXPECT_EQ(host.call("webview:toggle_devtools").error,
            "webview:toggle_devtools: the developer tools open only when the host was started "
            "with the debug key");
}

TEST(PlatformCommands, PathsResolveStandardDirectories) {
  PlatformHarness host;
  EXPECT_EQ(host.value("path:resolve_directory", {{"directory", "home"}}),
            QDir::homePath().toStdString());
  // The extra path is normalized before the answer: x/../y shrinks to y under the temp folder.
  EXPECT_EQ(host.value("path:resolve_directory", {{"directory", "temp"}, {"path", "x/../y"}}),
            QDir::tempPath().toStdString() + "/y");
  // The parts are joined to /a/b/../c, and the .. then cancels b, leaving /a/c.
  EXPECT_EQ(host.value("path:join", {{"paths", {"/a", "b", "../c"}}}), "/a/c");
  EXPECT_EQ(host.value("path:resolve", {{"paths", {"/a", "b"}}}), "/a/b");
  EXPECT_EQ(host.value("path:basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}), "b");
  EXPECT_EQ(host.value("path:extname", {{"path", "/a/b.txt"}}), ".txt");
  EXPECT_EQ(host.value("path:dirname", {{"path", "/a/b.txt"}}), "/a");
  EXPECT_EQ(host.value("path:normalize", {{"path", "/a//b/./c/.."}}), "/a/b");
  EXPECT_EQ(host.value("path:is_absolute", {{"path", "a"}}), false);
}

TEST(PlatformCommands, TrayWithoutATrayAreaSaysSo) {
  PlatformHarness host;
  EXPECT_EQ(host.call("tray:new", {{"id", "main"}}).error,
            "tray:new: not available on this platform: the desktop has no system tray area");
  // Only creating a tray fails without a tray area. Listing, looking up and removing still answer,
  // with an empty array, null and false.
  EXPECT_EQ(host.value("tray:get_all"), Json::array());
  EXPECT_TRUE(host.value("tray:get_by_id", {{"id", "main"}}).is_null());
  EXPECT_EQ(host.value("tray:remove_by_id", {{"id", "main"}}), false);
  EXPECT_FALSE(host.call("tray:set_tooltip", {{"rid", 1}, {"tooltip", "x"}}).ok);
}

}  // namespace
}  // namespace zemko::platform
