/*
 * Checks how a request that starts with a share's name is rewritten to the folder an smb.conf
 * gives that share. Each table row writes its own configuration to a temporary folder, runs
 * check_for_special_path on a copy of the request, and compares the path afterwards, whether a
 * value came back, and the exact log lines. A separate test covers a configuration file that does
 * not exist.
 */
#include "server/share_path_mapping.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

struct mapping_case {
  const char* name;
  std::string config;
  std::string request;
  std::string expected;  // the path afterwards
  bool mapped;
  std::string log;  // the one line expected, or empty for none
};

// GoogleTest prints a failing parameter through this operator; without it the struct would show up
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const mapping_case& c) { return os << c.name; }

const std::string kMovies = "[global]\n workgroup = HOME\n[movies]\n path = /mnt/hd/movies/\n";

class ShareMapping : public ::testing::TestWithParam<mapping_case> {};

TEST_P(ShareMapping, RewritesOrLeavesThePath) {
  const mapping_case& c = GetParam();
  temp_folder folder;
  const auto config = folder.write("smb.conf", c.config);
  log_capture log;

  // The call rewrites its argument in place, so the row's const request is copied first.
  std::string path = c.request;
  const boost::optional<std::string> share = check_for_special_path(path, config);

  EXPECT_EQ(c.expected, path);
  EXPECT_EQ(c.mapped, bool(share));
  if (c.log.empty()) {
    // An empty log column is a check of its own: the call must log nothing, as with the empty
    // request.
    EXPECT_TRUE(log.lines().empty());
  } else {
    EXPECT_EQ(std::vector<std::string>{c.log}, log.lines());
  }
}

const std::string kPrefix = "[E] check_for_special_path - ";

// The share name and its slash are dropped and the rest is appended with no separator added, so
// /mnt/hd/movies and a.ts give /mnt/hd/moviesa.ts. The 4095 byte limit is met from both sides:
// section line and path line take 20 bytes, so after 4075 filler bytes the closing newline is byte
// 4095 and is still read, while after 4076 it is byte 4096 and the path line counts as unfinished.
// The zero byte row gives its length, 22, since a plain literal would end after the '#'.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareMapping,
    ::testing::Values(
        mapping_case{"RelativeShareName", kMovies, "movies/a.ts", "/mnt/hd/movies/a.ts", true,
                     ""},
        mapping_case{"LeadingSlash", kMovies, "/movies/a.ts", "/mnt/hd/movies/a.ts", true, ""},
        mapping_case{"FolderWithoutSlashRunsIntoTheName", "[movies]\npath = /mnt/hd/movies\n",
                     "movies/a.ts", "/mnt/hd/moviesa.ts", true, ""},
        mapping_case{"ShareNameAloneKeepsTheWholeRequest", "[movies]\npath=/mnt/m\n", "/movies",
                     "/mnt/m/movies", true, ""},
        mapping_case{"NameAndFolderTrimmed", "[movies]\r\n\tpath =  /mnt/m/ \r\n",
                     " movies /a.ts", "/mnt/m/a.ts", true, ""},
        mapping_case{"ShareNameHoldingPath", "[mypath]\n path = /srv/p/\n", "mypath/x.ts",
                     "/srv/p/x.ts", true, ""},
        mapping_case{"ShareNotListed", kMovies, "music/a.ts", "music/a.ts", false,
                     kPrefix + "[music] recognized as normal path heading"},
        mapping_case{"NamesAreCaseSensitive", kMovies, "Movies/a.ts", "Movies/a.ts", false,
                     kPrefix + "[Movies] recognized as normal path heading"},
        mapping_case{"PathOnlyInTheNextSection",
                     "[movies]\n browseable = yes\n[other]\n path = /x/\n", "movies/a.ts",
                     "movies/a.ts", false, kPrefix + "path not found in section"},
        mapping_case{"NoPathAnywhere", "[movies]\n browseable = yes\n", "movies/a.ts",
                     "movies/a.ts", false,
                     kPrefix + "file not formatted as expected. path not found"},
        mapping_case{"NewLineBeforeEquals", "[movies]\n path\n = /x/\n", "movies/a.ts",
                     "movies/a.ts", false,
                     kPrefix + "file not formatted as expected, not found '=' nor new line"},
        mapping_case{"LastLineWithoutNewLine", "[movies]\n path = /x/", "movies/a.ts",
                     "movies/a.ts", false,
                     kPrefix + "file not formatted as expected, not found '=' nor new line"},
        mapping_case{"SectionBeyondTheFirst4095Bytes",
                     "#" + std::string(4100, 'x') + "\n[movies]\n path = /x/\n", "movies/a.ts",
                     "movies/a.ts", false,
                     kPrefix + "[movies] recognized as normal path heading"},
        mapping_case{"LineEndingAtTheLastByteRead",
                     std::string(4075, '#') + "[movies]\npath = /x/\n", "movies/a.ts", "/x/a.ts",
                     true, ""},
        mapping_case{"LineEndingOneByteLater", std::string(4076, '#') + "[movies]\npath = /x/\n",
                     "movies/a.ts", "movies/a.ts", false,
                     kPrefix + "file not formatted as expected, not found '=' nor new line"},
        mapping_case{"TextEndsAtAZeroByte", std::string("#\0[movies]\npath = /x/\n", 22),
                     "movies/a.ts", "movies/a.ts", false,
                     kPrefix + "[movies] recognized as normal path heading"},
        mapping_case{"EmptyRequest", kMovies, "", "", false, ""}),
    [](const ::testing::TestParamInfo<mapping_case>& info) { return info.param.name; });

TEST(ShareMappingFile, MissingConfigurationLeavesThePath) {
  log_capture log;
  std::string path = "movies/a.ts";
  EXPECT_FALSE(check_for_special_path(path, "/nonexistent/rk/smb.conf"));
  EXPECT_EQ("movies/a.ts", path);
  EXPECT_EQ(std::vector<std::string>{"[E] check_for_special_path - samba config file not found"},
            log.lines());
}

}  // namespace
