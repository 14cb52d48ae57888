#include "gateway/output_tail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "gateway_test_support.h"

namespace zemko::gateway {
namespace {

using test_support::eventually;

TEST(OutputTail, KeepsTheLastLinesOldestFirst) {
  OutputTail tail(3);
  for (const char* line : {"one", "two", "three", "four", "five"}) tail.add(line);
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"three", "four", "five"}));
}

TEST(ReadLinesInBackground, SplitsLinesCutsLongOnesAndEndsWithTheWriters) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::mutex lock;
  std::vector<std::string> lines;
  bool done = false;
  read_lines_in_background(Descriptor(ends[0]), [&](std::string_view line) {
    std::lock_guard guard(lock);
    lines.emplace_back(line);
    done = line == "no line break at the end";
  });

  const std::string written = "first\nwindows\r\n\n" + std::string(kOutputLineLimit + 100, 'z') +
                              "\n" + std::string(kOutputLineLimit, 'e') +
                              "\nno line break at the end";
  ASSERT_EQ(::write(ends[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  ::close(ends[1]);

  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return done;
  }));
  std::lock_guard guard(lock);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "first", "windows", "", std::string(kOutputLineLimit, 'z') + "…",
                       std::string(kOutputLineLimit, 'e'), "no line break at the end"}));
}

}  // namespace
}  // namespace zemko::gateway
