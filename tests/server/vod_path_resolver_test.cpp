/*
 * Checks which requested names become a path to serve and which are refused, against a real tree
 * of files and symbolic links. The fixture builds the tree and an smb.conf inside a temporary
 * folder, and its resolve helper hands that configuration and the run folder to a new
 * vod_path_resolver for each call. The table covers status and path; the later tests cover lookups
 * without share mapping and the log lines of refusals.
 */
#include "server/vod_path_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// <root>/run           the folder the server runs in
//        run/vod/a.ts, run/vod/folder/, run/link.ts -> ../outside/secret.ts
//        run/vod/alias.ts -> a.ts, run/vod/out.ts -> ../../outside/secret.ts,
//        run/vod/away -> ../../outside, run/vod-link -> vod
//        run2/b.ts     a sibling whose name starts like the run folder's
//        outside/secret.ts
//        share/c.ts    a share folder, named "media" in smb.conf
//        share2/d.ts   a sibling of the share folder
class VodPathResolver : public ::testing::Test {
 protected:
  VodPathResolver() {
    m_tree.write("run/vod/a.ts", "a");
    fs::create_directories(m_tree.path() / "run/vod/folder");
    m_tree.write("run2/b.ts", "b");
    m_tree.write("outside/secret.ts", "s");
    m_tree.write("share/c.ts", "c");
    m_tree.write("share2/d.ts", "d");
    // A relative link target is resolved from the folder holding the link, not from the process's
    // working folder: run/link.ts needs one step up to reach outside, run/vod/out.ts needs two.
    fs::create_symlink("../outside/secret.ts", run() / "link.ts");
    fs::create_symlink("a.ts", run() / "vod/alias.ts");
    fs::create_symlink("../../outside/secret.ts", run() / "vod/out.ts");
    fs::create_symlink("../../outside", run() / "vod/away");
    fs::create_symlink("vod", run() / "vod-link");
    // Leads from the share to a file that the run folder may serve, so its refusal shows that a
    // share's request is held to the share's own folder.
    fs::create_symlink("../run/vod/a.ts", m_tree.path() / "share/in-run.ts");
    // Both shares name the same folder, but prefix lacks the closing slash. As the rest of a
    // request is appended unchanged, prefix/2/d.ts becomes share2/d.ts below the root: a file that
    // exists and whose path begins with the text of the share's folder.
    m_config = m_tree.write(
        "smb.conf", "[media]\n path = " + (m_tree.path() / "share").string() +
                        "/\n[prefix]\n path = " + (m_tree.path() / "share").string() + "\n");
  }

  fs::path run() const { return m_tree.path() / "run"; }
  std::string abs(const std::string& below_root) const {
    return (m_tree.path() / below_root).string();
  }

  resolved_vod_path resolve(const std::string& name, const fs::path& vod_folder,
                            bool map_share = true) const {
    return vod_path_resolver(m_config, run()).resolve(name, vod_folder, map_share);
  }

  // The configuration lies inside the tree, so both go when m_tree is destroyed.
  temp_folder m_tree;
  fs::path m_config;
};

struct resolve_case {
  const char* name;
  std::string request;
  std::string vod_folder;
  resolved_vod_path::status_type status;
  std::string path;  // expected, for the cases that are not refused
};

TEST_F(VodPathResolver, Table) {
  // With an empty vod_folder, names are taken from the run folder or may be absolute inside it. A
  // parent step is refused even where it leads back inside, as in folder/../a.ts, and a missing
  // name behind a link that leaves the folder is refused, not reported missing. The zero byte row
  // gives its length, 9, so that the bytes after a.ts reach the resolver. In the last row the
  // share is mapped first and vod put in front of the absolute result, which names nothing that
  // exists.
  const resolve_case cases[] = {
      {"file below VOD", "a.ts", "vod", resolved_vod_path::regular_file, "vod/a.ts"},
      {"leading slash stays below VOD", "/a.ts", "vod", resolved_vod_path::regular_file,
       "vod/a.ts"},
      {"VOD with trailing slash", "a.ts", "vod/", resolved_vod_path::regular_file, "vod/a.ts"},
      {"folder", "folder", "vod", resolved_vod_path::not_regular, "vod/folder"},
      {"missing", "nothing.ts", "vod", resolved_vod_path::missing, "vod/nothing.ts"},
      {"missing below a file", "a.ts/x", "vod", resolved_vod_path::missing, "vod/a.ts/x"},
      {"parent step", "../outside/secret.ts", "vod", resolved_vod_path::refused, ""},
      {"parent step inside", "folder/../a.ts", "vod", resolved_vod_path::refused, ""},
      {"parent step at the end", "folder/..", "vod", resolved_vod_path::refused, ""},
      {"dots in a name are fine", "..a.ts", "vod", resolved_vod_path::missing, "vod/..a.ts"},
      {"link to a file inside", "alias.ts", "vod", resolved_vod_path::regular_file,
       "vod/alias.ts"},
      {"link out of the folder", "out.ts", "vod", resolved_vod_path::refused, ""},
      {"folder linked out of the folder", "away/secret.ts", "vod", resolved_vod_path::refused,
       ""},
      {"missing below a folder linked out", "away/nothing.ts", "vod", resolved_vod_path::refused,
       ""},
      {"absolute VOD folder", "a.ts", abs("run/vod"), resolved_vod_path::regular_file,
       abs("run/vod") + "/a.ts"},
      {"absolute VOD folder, link out", "out.ts", abs("run/vod"), resolved_vod_path::refused, ""},
      {"VOD folder that is a link", "a.ts", "vod-link", resolved_vod_path::regular_file,
       "vod-link/a.ts"},
      {"VOD folder that is a link, link out", "out.ts", "vod-link", resolved_vod_path::refused,
       ""},
      {"zero byte", std::string("a.ts\0.txt", 9), "vod", resolved_vod_path::refused, ""},
      {"name too long", std::string(5000, 'n'), "vod", resolved_vod_path::refused, ""},
      {"empty VOD: below the run folder", "vod/a.ts", "", resolved_vod_path::regular_file,
       "vod/a.ts"},
      {"empty VOD: absolute inside", abs("run/vod/a.ts"), "", resolved_vod_path::regular_file,
       abs("run/vod/a.ts")},
      {"empty VOD: absolute outside", abs("outside/secret.ts"), "", resolved_vod_path::refused,
       ""},
      {"empty VOD: system file", "/etc/passwd", "", resolved_vod_path::refused, ""},
      {"empty VOD: sibling sharing a prefix", abs("run2/b.ts"), "", resolved_vod_path::refused,
       ""},
      {"empty VOD: link out", "link.ts", "", resolved_vod_path::refused, ""},
      {"empty VOD: missing inside", "vod/nothing.ts", "", resolved_vod_path::missing,
       "vod/nothing.ts"},
      {"empty VOD: the run folder itself", "", "", resolved_vod_path::not_regular, ""},
      {"share: file", "media/c.ts", "", resolved_vod_path::regular_file, abs("share/c.ts")},
      {"share: leading slash", "/media/c.ts", "", resolved_vod_path::regular_file,
       abs("share/c.ts")},
      {"share: link out of the share", "media/in-run.ts", "", resolved_vod_path::refused, ""},
      {"share: parent step", "media/../share2/d.ts", "", resolved_vod_path::refused, ""},
      {"share: sibling sharing a prefix", "prefix/2/d.ts", "", resolved_vod_path::refused, ""},
      {"share below a VOD folder", "media/c.ts", "vod", resolved_vod_path::missing,
       "vod" + abs("share/c.ts")},
  };
  log_capture log(5);  // the refusals' lines are not what this table is about
  for (const resolve_case& c : cases) {
    SCOPED_TRACE(c.name);
    const resolved_vod_path got = resolve(c.request, c.vod_folder);
    EXPECT_EQ(c.status, got.status);
    // An empty path column is still compared, as for the run folder itself; only a refused row's
    // path is left unchecked.
    if (c.status != resolved_vod_path::refused) {
      // Relative results are relative to the run folder, where the server opens them.
      EXPECT_EQ(c.path, got.path.string());
    }
  }
}

// Migration looks names up without the share mapping, under the same folder rule.
TEST_F(VodPathResolver, MigrationNamesAreNotMappedFromShares) {
  EXPECT_EQ(resolved_vod_path::regular_file, resolve("media/c.ts", "", true).status);
  log_capture quiet(5);
  // Without the mapping, media is an ordinary folder name below run, and the tree has none there.
  EXPECT_EQ(resolved_vod_path::missing, resolve("media/c.ts", "", false).status);
  EXPECT_EQ(resolved_vod_path::regular_file, resolve("alias.ts", "vod", false).status);
  EXPECT_EQ(resolved_vod_path::refused, resolve("out.ts", "vod", false).status);
  EXPECT_EQ(resolved_vod_path::refused, resolve("link.ts", "", false).status);
}

TEST_F(VodPathResolver, RefusalsOfTheFileSystemAndOfTheFolderAreLogged) {
  log_capture log;
  // 5000 characters are more than Linux accepts in a name, so the lookup itself fails and gives
  // the [E] line; /etc/passwd is refused for where it lies, which gives the [W] line.
  resolve(std::string(5000, 'n'), "vod");
  resolve("/etc/passwd", "");
  EXPECT_EQ(1u, log.count_starting_with("[E] vod_path_resolver::resolve - cannot look at "));
  EXPECT_TRUE(log.contains(
      "[W] vod_path_resolver::resolve - outside the served folder: \"/etc/passwd\""));
}

}  // namespace
