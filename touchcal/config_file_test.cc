/*
 * Checks the settings text functions on strings first, then the loading and replacing of real
 * files. The text tests compare whole outputs, so that a byte changed outside the five values
 * fails them as surely as a wrong value. The file tests share a fixture that gives each its own
 * temporary directory, where they look at the content, mode, owner and number of files left after
 * a success or a refusal.
 */
#include "config_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The five values differ from one another and from the defaults, so a key that was swapped with
// another or never written shows up in a comparison.
constexpr calibration_result new_values{5, {180, 1890, 260, 1990}};

// Binary mode keeps carriage returns and line feeds as they are on disk. A file that cannot be
// opened gives the empty string, not a failure.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream is closed at the end of its statement, so the content is on file before the
// mode changes. The chmod is needed because the umask limits the mode a new file is created with,
// and a mode such as 0444 has to come after the writing.
void put_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

std::string default_file() { return file_text(TOUCHVANE_DEFAULT_CONFIG); }

TEST(Rewrite, ReplacesTheFiveValuesOfTheDefaultFileAndNothingElse) {
  std::string before = default_file();
  std::string expected = before;
  for (auto [from, to] : {std::pair{"direction=0\n", "direction=5\n"},
                          std::pair{"xmin=0\n", "xmin=180\n"}, std::pair{"xmax=2047\n", "xmax=1890\n"},
                          std::pair{"ymin=0\n", "ymin=260\n"}, std::pair{"ymax=2047\n", "ymax=1990\n"}}) {
    // The line feed in the pattern makes the value match in full. The search is not tied to the
    // start of a line, so the default file must not hold the same text earlier on.
    size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, strlen(from), to);
  }
  EXPECT_EQ(rewrite_text(before, new_values), expected);
}

TEST(Rewrite, KeepsCommentsUnknownKeysAndWhatFollowsAValue) {
  struct row {
    const char* what;
    const char* before;
    const char* after;
  };
  // In "xmax= +20x" the space, the sign and the two digits are the number, four characters, so "x"
  // and the carriage return stay behind 1890. "ymax=abc" has no digits, so nothing is taken away
  // and 1990 goes in front of "abc". Missing keys follow in the order of key_texts, direction
  // first, whatever the order of the lines already there.
  const row rows[] = {
      {"comments, unknown keys and lines the daemon ignores stay",
       "# calibrated 2026\nfoo=bar\n XMIN=3\nxmin =4\n #xmax=9\n\nxmin=10\nxmax=20\nymin=30\n"
       "ymax=40\ndirection=1\n",
       "# calibrated 2026\nfoo=bar\n XMIN=3\nxmin =4\n #xmax=9\n\nxmin=180\nxmax=1890\nymin=260\n"
       "ymax=1990\ndirection=5\n"},
      {"text behind the digits and carriage returns stay",
       "xmin=10 # left\r\nxmax= +20x\r\nymin=-30\nymax=abc\ndirection=\n",
       "xmin=180 # left\r\nxmax=1890x\r\nymin=260\nymax=1990abc\ndirection=5\n"},
      {"every occurrence of a key is replaced",
       "xmin=1\nxmin=2\nxmax=3\nymin=4\nymax=5\ndirection=6\ndirection=7\n",
       "xmin=180\nxmin=180\nxmax=1890\nymin=260\nymax=1990\ndirection=5\ndirection=5\n"},
      {"missing keys are added at the end",
       "# only settings\nserial_device=/dev/ttyS1\nxmax=3\n",
       "# only settings\nserial_device=/dev/ttyS1\nxmax=1890\ndirection=5\nxmin=180\nymin=260\n"
       "ymax=1990\n"},
      {"a last line without a line feed gets one before what is added",
       "psmouse=1", "psmouse=1\ndirection=5\nxmin=180\nxmax=1890\nymin=260\nymax=1990\n"},
      {"an empty file gets the five keys", "",
       "direction=5\nxmin=180\nxmax=1890\nymin=260\nymax=1990\n"},
      {"a key on a last line without a line feed stays without one",
       "xmin=1\nxmax=2\nymin=3\nymax=4\ndirection=0",
       "xmin=180\nxmax=1890\nymin=260\nymax=1990\ndirection=5"},
  };
  for (const row& r : rows) {
    std::string after = rewrite_text(r.before, new_values);
    EXPECT_EQ(after, r.after) << r.what;
    // Reading the output back shows that reader and writer agree on where a value ends:
    // "ymax=1990abc" has to come back as 1990.
    calibration_result read = settings_in_text(after);
    EXPECT_EQ(read.direction, 5) << r.what;
    EXPECT_EQ(read.edges.xmin, 180) << r.what;
    EXPECT_EQ(read.edges.ymax, 1990) << r.what;
  }
}

TEST(Settings, ReadsAsTheDaemonDoes) {
  calibration_result defaults = settings_in_text("# nothing\n");
  EXPECT_EQ(defaults.direction, 0);
  EXPECT_EQ(defaults.edges.xmin, 0);
  EXPECT_EQ(defaults.edges.xmax, 2047);
  EXPECT_EQ(defaults.edges.ymin, 0);
  EXPECT_EQ(defaults.edges.ymax, 2047);
  // The later direction wins. "xmax=q" reads as 0, not as the default 2047, because the key is
  // there even though its value has no digits. The leading space and the capitals keep " ymin=5"
  // and "YMAX=9" from being keys at all, so ymin stays at its default.
  calibration_result r = settings_in_text(
      "direction=3\ndirection=6\nxmin=12abc\nxmax=q\n ymin=5\nYMAX=9\nymax=-20\n");
  EXPECT_EQ(r.direction, 6);
  EXPECT_EQ(r.edges.xmin, 12);
  EXPECT_EQ(r.edges.xmax, 0);
  EXPECT_EQ(r.edges.ymin, 0);
  EXPECT_EQ(r.edges.ymax, -20);
}

TEST(Settings, TellsWhatTheDaemonWouldNotReadAsLines) {
  EXPECT_EQ(text_problem(default_file()), "");
  // The longest line allowed: 1022 characters and the line feed make the 1023 that are read at a
  // time. One more, as in the next check, is refused.
  EXPECT_EQ(text_problem("xmin=1\n" + std::string(1022, 'a') + "\nxmax=2"), "");
  EXPECT_EQ(text_problem("xmin=1\n" + std::string(1023, 'a') + "\n"),
            "line 2 is longer than the 1022 characters touchvane reads as one line");
  // The length is given because a string built from the bare literal would end at the NUL; 7
  // characters, the NUL and a line feed make 9.
  EXPECT_EQ(text_problem(std::string("xmin=1\n\0\n", 9)),
            "it holds a NUL byte, so it is not the text file touchvane reads");
}

// Only the directory exists when a test begins; `path` names a file that the test must create
// itself if it wants one.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char name[] = "/tmp/touchcal-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    path = dir + "/touchvane.conf";
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  // Names with a leading dot are skipped, which leaves out the directory's own two entries. A
  // leftover replacement file would be counted, since its name starts with the target's.
  int entries() {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
  }

  std::string dir;
  std::string path;
};

TEST_F(ConfigFile, ReplacesTheFileKeepingModeAndOwner) {
  // Mode 0640 differs from the 0600 that mkostemp gives a new file, so the test fails if the mode
  // is not carried over.
  put_file(path, default_file(), 0640);
  bool root = geteuid() == 0;
  // Giving a file to another owner takes root's rights. Without them the old and new files
  // normally have the same owner, and the test checks the mode and content alone.
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  std::string text, problem;
  ASSERT_TRUE(load_config(path.c_str(), &text, &problem)) << problem;
  ASSERT_TRUE(replace_config(path.c_str(), rewrite_text(text, new_values), &problem)) << problem;
  EXPECT_EQ(file_text(path), rewrite_text(default_file(), new_values));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(entries(), 1) << "no temporary file stays behind";
}

TEST_F(ConfigFile, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  std::string target = dir + "/data.conf";
  put_file(target, "xmin=1\n", 0644);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  std::string problem;
  ASSERT_TRUE(replace_config(path.c_str(), "xmin=2\n", &problem)) << problem;
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A rename over `path` instead of
  // the resolved target would leave a regular file here.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(file_text(target), "xmin=2\n");
}

TEST_F(ConfigFile, LeavesAReadOnlyFileAsItIs) {
  put_file(path, default_file(), 0444);
  std::string problem;
  // The refusal rests on the mode bits, not on an attempt to write, so it holds for root too. It
  // comes before the new file is created, hence the single entry below.
  EXPECT_FALSE(replace_config(path.c_str(), "xmin=2\n", &problem));
  EXPECT_EQ(problem, path + " is read-only (mode 0444); it was left as it is");
  EXPECT_EQ(file_text(path), default_file());
  EXPECT_EQ(entries(), 1);
}

TEST_F(ConfigFile, RefusesFilesItCannotReadOrParse) {
  std::string text, problem;
  EXPECT_FALSE(load_config(path.c_str(), &text, &problem));
  EXPECT_EQ(problem, "cannot open " + path + ": No such file or directory");
  // A comment line counts towards the limit like any other.
  put_file(path, "xmin=1\n" + std::string(2000, '#') + "\n", 0644);
  EXPECT_FALSE(load_config(path.c_str(), &text, &problem));
  EXPECT_EQ(problem,
            path + ": line 2 is longer than the 1022 characters touchvane reads as one line");
}

TEST_F(ConfigFile, LeavesTheFileWhenTheNewOneCannotBeMade) {
  // A name so long that the new file's, seven characters longer, is refused.
  std::string long_path = dir + "/" + std::string(250, 'c');
  put_file(long_path, "xmin=1\n", 0644);
  std::string problem;
  // Linux file systems commonly allow 255 bytes in a name: 250 fit, 257 do not. The failure comes
  // at mkostemp, before the old file is touched.
  EXPECT_FALSE(replace_config(long_path.c_str(), "xmin=2\n", &problem));
  EXPECT_EQ(problem, "cannot create " + long_path + ".XXXXXX: File name too long");
  EXPECT_EQ(file_text(long_path), "xmin=1\n");
  EXPECT_EQ(entries(), 1);
}

}  // namespace
