/*
 * Checks how a table of page-owned resources hands out, refuses and frees what it holds. Each add
 * returns an id that works only together with the page number and type it was added under, and a
 * refusal arrives as a CommandError whose text is compared whole. Lifetime is observed through a
 * counter that the stored objects change, while the limit test fills one page and then makes room
 * again.
 */
#include "platform/handles.h"

#include <gtest/gtest.h>

namespace zemko::platform {
namespace {

// Counts its live instances in the caller's int, so a drop in `alive` shows that the table gave up
// its last reference. The int must outlive the table, hence its declaration before `handles`.
struct Thing {
  explicit Thing(int* alive) : alive(alive) { ++*alive; }
  ~Thing() { --*alive; }
  int* alive;
};
struct Other {};

// Gives an empty string when the call throws nothing, so comparing with a message also fails if no
// refusal came. Exceptions of other types pass through to gtest.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommandError& error) {
    return error.what();
  }
  return "";
}

TEST(Handles, BelongToTheirPageAndTheirKind) {
  int alive = 0;
  Handles handles;
  const auto rid = handles.add(1, std::make_shared<Thing>(&alive));
  const Json json{{"rid", rid}};
  const Arguments args("x:y", json);
  EXPECT_EQ(handles.get<Thing>(args, "rid", 1, "a thing")->alive, &alive);
  const std::string refusal =
      "x:y: resource id " + std::to_string(rid) + " is not a thing of this page";
  EXPECT_EQ(error_of([&] { handles.get<Thing>(args, "rid", 2, "a thing"); }), refusal);
  // A wrong type is refused with the same text as a wrong page, and as a released id further down.
  EXPECT_EQ(error_of([&] { handles.get<Other>(args, "rid", 1, "a thing"); }), refusal);
  // Releasing from the wrong page returns false and must leave the object alive.
  EXPECT_FALSE(handles.release(rid, 2));
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(handles.release(rid, 1));
  EXPECT_EQ(alive, 0);
  EXPECT_FALSE(handles.release(rid, 1));
  EXPECT_EQ(error_of([&] { handles.get<Thing>(args, "rid", 1, "a thing"); }), refusal);
}

TEST(Handles, APageGoingAwayReleasesOnlyItsOwn) {
  int alive = 0;
  Handles handles;
  handles.add(1, std::make_shared<Thing>(&alive));
  handles.add(1, std::make_shared<Thing>(&alive));
  const auto kept = handles.add(2, std::make_shared<Thing>(&alive));
  EXPECT_EQ(handles.count(1), 2u);
  handles.release_page(1);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(handles.count(1), 0u);
  EXPECT_EQ(handles.count(2), 1u);
  EXPECT_TRUE(handles.release(kept, 2));
  EXPECT_EQ(alive, 0);
}

TEST(Handles, APageCannotHoldMoreThanTheLimit) {
  Handles handles;
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < Handles::kMaxPerPage; ++i)
    last = handles.add(1, std::make_shared<Other>());
  // The message spells out 4096, so a change to kMaxPerPage needs a change here too.
  EXPECT_EQ(error_of([&] { handles.add(1, std::make_shared<Other>()); }),
            "this page holds 4096 resources; release some first");
  EXPECT_EQ(handles.count(1), Handles::kMaxPerPage);
  // Other pages are not held back, and releasing one makes room again.
  EXPECT_NO_THROW(handles.add(2, std::make_shared<Other>()));
  EXPECT_TRUE(handles.release(last, 1));
  EXPECT_NO_THROW(handles.add(1, std::make_shared<Other>()));
  handles.release_page(1);
  EXPECT_EQ(handles.count(1), 0u);
  EXPECT_NO_THROW(handles.add(1, std::make_shared<Other>()));
}

}  // namespace
}  // namespace zemko::platform
