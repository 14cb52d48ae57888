/*
 * Fixes the results of splitting, normalising, joining and resolving slash-separated paths. A
 * table of cases runs each path through five functions, and separate tests cover the functions
 * that take several parts or a suffix. Most of the value lies in the odd inputs: empty strings,
 * doubled slashes, dots, and parents that climb past the start.
 */
#include "platform/path_ops.h"

#include <gtest/gtest.h>

namespace zemko::platform::paths {
namespace {

// Expected results for one raw path. The functions each get `path` itself, not its normalised
// form, which is why a dirname may still hold doubled slashes and dots.
struct PathCase {
  std::string path;
  std::string normalized, dirname, basename, extname;
  bool absolute;
};

class PathOperations : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathOperations, SplitAndNormalise) {
  const PathCase& c = GetParam();
  EXPECT_EQ(normalize(c.path), c.normalized);
  EXPECT_EQ(dirname(c.path), c.dirname);
  EXPECT_EQ(basename(c.path), c.basename);
  EXPECT_EQ(extname(c.path), c.extname);
  EXPECT_EQ(is_absolute(c.path), c.absolute);
}

// A trailing slash survives normalising but is ignored when splitting: "dir/sub/" gives "dir" and
// "sub". A leading dot starts no extension, while a final dot is one. In "a/./b/../../.." two
// parents cancel b and a, and the third stays as "..".
INSTANTIATE_TEST_SUITE_P(
    Paths, PathOperations,
    ::testing::Values(PathCase{"", ".", ".", "", "", false}, PathCase{"/", "/", "/", "", "", true},
                      PathCase{"a", "a", ".", "a", "", false},
                      PathCase{"/home/user/file.txt", "/home/user/file.txt", "/home/user",
                               "file.txt", ".txt", true},
                      PathCase{"/home//user/./docs/../file.tar.gz", "/home/user/file.tar.gz",
                               "/home//user/./docs/..", "file.tar.gz", ".gz", true},
                      PathCase{"dir/sub/", "dir/sub/", "dir", "sub", "", false},
                      PathCase{"../../x", "../../x", "../..", "x", "", false},
                      PathCase{"/../x", "/x", "/..", "x", "", true},
                      PathCase{".bashrc", ".bashrc", ".", ".bashrc", "", false},
                      PathCase{"a/b/..", "a", "a/b", "..", "", false},
                      PathCase{"file.", "file.", ".", "file.", ".", false},
                      PathCase{"./", "./", ".", ".", "", false},
                      PathCase{"a/./b/../../..", "..", "a/./b/../..", "..", "", false}));

TEST(PathJoin, JoinsNonEmptyPartsAndNormalises) {
  EXPECT_EQ(join({"a", "b", "c"}), "a/b/c");
  // A later part with a leading slash does not restart the path: the pieces amount to /a/b/../c,
  // which becomes /a/c.
  EXPECT_EQ(join({"/a/", "/b", "", "../c"}), "/a/c");
  EXPECT_EQ(join({""}), ".");
  EXPECT_EQ(join({"a", ".."}), ".");
}

TEST(PathResolve, WorksFromTheRightUntilAnAbsolutePath) {
  EXPECT_EQ(resolve({"a", "b"}, "/base"), "/base/a/b");
  // Going from the right, "w/" is relative and "/z" is absolute, so "/x", "y" and the base are not
  // used. Unlike normalize, resolve drops the trailing slash.
  EXPECT_EQ(resolve({"/x", "y", "/z", "w/"}, "/base"), "/z/w");
  // One parent already reaches the root from /base; the second has no effect.
  EXPECT_EQ(resolve({"..", ".."}, "/base"), "/");
  EXPECT_EQ(resolve({""}, "/base/dir"), "/base/dir");
}

TEST(PathBasename, RemovesASuffixThatIsNotTheWholeName) {
  EXPECT_EQ(basename("/a/file.txt", ".txt"), "file");
  EXPECT_EQ(basename("/a/file.txt", "e.txt"), "fil");
  EXPECT_EQ(basename("/a/.txt", ".txt"), ".txt");
  EXPECT_EQ(basename("/a/file.txt", ".md"), "file.txt");
}

}  // namespace
}  // namespace zemko::platform::paths
