// Hostile names through every route that takes one, against studio-host
// serving a library whose static folder also holds planted links that lead
// outside. The library sits inside a sentinel folder that inotify watches:
// the test proves that nothing around the library is created, written,
// opened or read.

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::FormPart;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::HttpResponse;
using studio_test::ListTree;
using studio_test::PostMultipart;
using studio_test::TempDir;
using studio_test::WriteFile;

// Sends hostile names to a running host and checks both its answers and the folders around its
// library. SetUp builds a root folder with marked documents, puts the library inside it with links
// leading out, records the surroundings, starts the host and then sets the watches. Try sends one
// request, checks the answer for the marker and drains the watch, so an event is blamed on the
// input that caused it. At the end the surroundings are compared with the record taken before the
// host started. Code that touches the watched folders itself must drain the watch before the next
// check.
constexpr char kSecret[] = "SENTINEL-outside-the-library";
// Names the library's folder and also serves as the filter: Drain skips events with this name and
// Outside drops the entries below it.
constexpr char kLibrary[] = "library";

// Every event on the watched folders: opens, reads, writes, creations,
// renames, attribute changes and removals.
class Watch {
 public:
  // Non-blocking, because Drain reads until the queue is empty; a blocking descriptor would hang
  // there once no event was left.
  Watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watch() { ::close(fd_); }
  void Add(const fs::path& dir) {
    // A watch covers one folder and not those below it, so each folder has to be added by itself.
    // Closing a file that wasn't written is left out: its opening has already been reported. The
    // assertion marks the test as failed but returns from Add alone.
    ASSERT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS & ~IN_CLOSE_NOWRITE), 0) << dir;
  }
  // The events since the last call, as "name mask" lines; events on the
  // library folder itself, a child of the root, are the library's own. The
  // Windows host learns where a link leads by opening what it leads to for
  // its attributes (Wine shows a link to a file no other way), so there an
  // open with nothing read counts for nothing.
  std::vector<std::string> Drain() {
    std::vector<std::string> events;
    // Aligned because the bytes are read in place as inotify_event structures. The size leaves
    // room for many events; one that couldn't fit would make the read fail and end the loop.
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof(buf));
      // An empty queue gives -1 here, which is the normal way out.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        // The length is 0 when the event concerns the watched folder itself. Its name is then
        // empty, which differs from the library's, so the event still counts.
        const std::string name = event->len > 0 ? event->name : "";
        // The folder flag is masked off first, so opening a folder and opening a file are treated
        // alike. A mask with any other bit, such as a read, isn't a bare open.
        const bool bare_open = (event->mask & ~IN_ISDIR) == IN_OPEN;
        if (name != kLibrary && !(bare_open && studio_test::Tested().windows))
          events.push_back(name + " " + std::to_string(event->mask));
        // Events vary in size: len covers the name with its NUL and padding, so the next event
        // starts after the fixed part plus len.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return events;
  }

 private:
  int fd_;
};

// Members are destroyed in reverse order, so the host's handle goes before the temporary folder it
// serves.
class HostileNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Shaped as both a catalogue and a pack, with the marker as an asset id. If the host follows a
    // path to one of these files and parses it, the marker can show up in its answer, where Try
    // looks for it.
    const std::string secret_doc =
        std::string(R"({"assets":[{"id":")") + kSecret + R"("}],"id":"x"})";
    // Documents around the library under the names that escaping paths
    // would reach.
    for (const char* name : {"x.png", "icon.png", "package.json", "assets.json", "config.json"}) {
      WriteFile(root_ / name, secret_doc);
    }
    for (const char* name :
         {"sentinel/a.png", "sentinel/linked.png", "sentinel/package.json",
          "sentinel/catalogue.json", "sentinel/config.json", "sentinel/manual/guide.md"}) {
      WriteFile(root_ / name, secret_doc);
    }
    WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
    WriteFile(lib_ / "static/assets/packs/good/package.json", R"({"id":"good","assets":[]})");
    WriteFile(lib_ / "manual/guide.md", "# Guide");
    // Three ways out: a whole pack folder, an image within a real pack, and an image directly in
    // the assets folder.
    fs::create_directory_symlink(root_ / "sentinel", lib_ / "static/assets/packs/evil");
    fs::create_symlink(root_ / "sentinel/a.png", lib_ / "static/assets/packs/good/a.png");
    fs::create_symlink(root_ / "sentinel/linked.png", lib_ / "static/assets/linked.png");
    // Taken before the host starts, so the final comparison also covers what the host does while
    // starting.
    before_ = Outside();
    host_ = HostProcess::Start(lib_, {"--threads", "4"});
    // Added after the start, so that opens on the way up don't count. The library's own subfolders
    // aren't watched, since the host must work in them.
    watch_.Add(root_.path());
    watch_.Add(root_ / "sentinel");
    watch_.Add(root_ / "sentinel/manual");
    watch_.Drain();
  }

  // Everything around the library.
  std::map<std::string, std::string> Outside() {
    std::map<std::string, std::string> tree = ListTree(root_.path());
    // Keeps the entry for the library folder itself and drops what lies below it, such as
    // "library/static/assets.json". The slash in the prefix keeps a sibling such as "library2" in
    // the comparison.
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.rfind(std::string(kLibrary) + "/", 0) == 0;
    });
    return tree;
  }

  // Sends one hostile request and checks its answer: a status the routes
  // and the host answer with, a JSON body, no secret, nothing touched
  // around the library.
  void Try(const std::string& what, const std::function<HttpResponse()>& send) {
    SCOPED_TRACE(what);
    ++tried_;
    const HttpResponse response = send();
    // Which of these statuses applies depends on the input, and some names are harmless once
    // stored, so any of them passes. What must hold for all is checked below.
    EXPECT_TRUE(response.status == 200 || response.status == 400 || response.status == 404 ||
                response.status == 500)
        << response.status;
    // Error answers must be JSON as well, so each route has to turn a bad name into its own kind
    // of answer.
    EXPECT_NO_THROW(response.json()) << response.body;
    EXPECT_EQ(response.body.find(kSecret), std::string::npos) << response.body;
    // Drained for each request, so leftover events can't be charged to the next one.
    EXPECT_EQ(watch_.Drain(), std::vector<std::string>());
  }

  HttpResponse SavePack(const std::string& pack_id, const std::string& assets,
                        std::vector<FormPart> files = {}) {
    // The image for an asset travels in a part named "file_" plus the asset's id, which callers
    // add through files.
    std::vector<FormPart> parts = {{"packId", pack_id}, {"assets", assets}};
    parts.insert(parts.end(), files.begin(), files.end());
    return PostMultipart(host_->port(), "/api/studio/save-pack", parts);
  }

  TempDir root_;
  // Built from root_, so it has to be declared after it.
  const fs::path lib_ = root_ / kLibrary;
  Watch watch_;
  std::map<std::string, std::string> before_;
  std::unique_ptr<HostProcess> host_;
  int tried_ = 0;
};

// Quotes and backslashes in a name come out escaped, so ..\x is sent as "..\\x" and reaches the
// host as a value instead of breaking the document.
std::string JsonText(const std::string& text) { return WriteCompact(studio::json::Value(text)); }

// The short name (8.3) that Wine gives the last name of `path`: ".hidden"
// is "_HID~45N" there, as NTFS makes it "HIDDEN~1".
std::string ShortName(const fs::path& path) {
  const studio_test::RunResult result =
      studio_test::RunProgram(studio_test::Tested().command.front(), path.parent_path(),
                              {"winepath", "-s", studio_test::HostPath(path)});
  // Keeps the first line without its line end. If there is none, the whole output is kept.
  std::string name = result.out.substr(0, result.out.find_first_of("\r\n"));
  // For Z:\lib\static\_HID~45N this gives _HID~45N. Without a backslash, rfind returns npos,
  // adding 1 wraps to 0, and the whole name is returned.
  return name.substr(name.rfind('\\') + 1);
}

TEST_F(HostileNamesTest, NothingAroundTheLibraryIsTouched) {
  // Longer than the 255 bytes that common file systems allow for a name. The next name is exactly
  // at that limit, so it passes the limit as soon as a suffix such as ".png" is added.
  const std::string long_name(300, 'n');
  const std::string name_255(255, 'm');
  // Parent steps with both separators, drive letters, percent escapes that must stay plain text in
  // a form, bytes that aren't UTF-8, planted links and the host's own file names. The name with a
  // NUL is built with its length, as it would otherwise end at "x".
  const std::vector<std::string> names = {"..",
                                          ".",
                                          "../x",
                                          "../../x",
                                          "..\\x",
                                          "..\\..\\x",
                                          "a/b",
                                          "/x",
                                          "\\x",
                                          "C:\\x",
                                          "C:x",
                                          "C:/x",
                                          std::string("x\0y", 3),
                                          "%2e%2e",
                                          "..%2fx",
                                          "\xff\xfe",
                                          "\xc0\xae\xc0\xae",
                                          "evil",
                                          "evil/../../x",
                                          long_name,
                                          name_255,
                                          ".package.json.tmp-0123456789abcdef",
                                          "package.json",
                                          "linked.png",
                                          " ",
                                          "~"};

  for (const std::string& name : names) {
    // Escaped and cut to 40 characters to keep the trace readable; the request itself uses the
    // full name.
    const std::string printable = WriteCompact(studio::json::Value(name)).substr(0, 40);
    Try("packId " + printable,
        [&] { return SavePack(name, R"([{"id":"a","choice":"svg","svgData":"<svg/>"}])"); });
    // The name goes into both the asset's id and the part's name, so the host can pair the two and
    // gets as far as making a file name from the id.
    Try("asset id " + printable, [&] {
      return SavePack("good", "[{\"id\":" + JsonText(name) + "}]",
                      {{"file_" + name, "img", "i.png"}});
    });
    // Both SVG text and an uploaded image are supplied, so whichever source an odd choice selects,
    // there is data to store.
    Try("choice " + printable, [&] {
      return SavePack("good",
                      "[{\"id\":\"c\",\"choice\":" + JsonText(name) + ",\"svgData\":\"<svg/>\"}]",
                      {{"file_c", "img", "i.png"}});
    });
    Try("upload " + printable, [&] {
      return PostMultipart(host_->port(), "/api/studio/upload", {{"file", "img", name}});
    });
    // The added ".png" gives the name an image's extension, so it can't be refused merely for
    // lacking one. Prefix "../" with "../../x" makes "../../../x.png", which from static/assets
    // leads to the planted x.png in the root.
    for (const std::string& prefix : {std::string(), std::string("../"), std::string("..\\")}) {
      Try("upload " + prefix + printable + ".png", [&] {
        return PostMultipart(host_->port(), "/api/studio/upload",
                             {{"file", "img", prefix + name + ".png"}});
      });
    }
  }
  // load-pack takes its name from the path, percent-encoded or not.
  for (const char* pack_id :
       {"..", "%2e%2e", "%2E%2E", ".%2e", "..%2f..%2fx", "%2f", "%2fetc", "%5c", "..%5c..%5cx",
        "%00", "a%00b", "evil", "evil%2f..%2f..%2fx", "%ff", "%c0%ae%c0%ae", "C:%5cx", "C%3a%5cx",
        "good", "package.json"}) {
    // The name is put into the target as it stands, so the host does the decoding. "good" is in
    // the list as an ordinary name that must pass the same checks.
    Try(std::string("load-pack ") + pack_id, [&] {
      return Http(host_->port(), "GET", std::string("/api/studio/load-pack/") + pack_id);
    });
  }
  Try("load-pack " + long_name,
      [&] { return Http(host_->port(), "GET", "/api/studio/load-pack/" + long_name); });
  // The planted links themselves.
  Try("listing", [&] { return Http(host_->port(), "GET", "/assets"); });
  // The name itself is harmless here; the danger is the folder, which is a link to the sentinel
  // folder.
  Try("save through the linked pack folder", [&] {
    return SavePack("evil", R"([{"id":"a"}])", {{"file_a", "x", "a.png"}});
  });
  // a.png in this pack is a link leading out, so writing through it would change the sentinel's
  // file.
  Try("save over the linked image", [&] {
    return SavePack("good", R"([{"id":"a"}])", {{"file_a", "x", "a.png"}});
  });
  // No image is sent, so the host has to deal with the a.png already in the pack, without reading
  // through the link.
  Try("keep the linked image", [&] { return SavePack("good", R"([{"id":"a"}])"); });
  Try("upload over the linked image", [&] {
    return PostMultipart(host_->port(), "/api/studio/upload", {{"file", "x", "linked.png"}});
  });
  Try("help", [&] { return Http(host_->port(), "GET", "/api/help/list"); });
  Try("config", [&] { return Http(host_->port(), "GET", "/api/config"); });

  // Links to outside for the catalogue, the manual and the configuration.
  fs::remove(lib_ / "static/assets.json");
  // These swaps come last because they take away the real catalogue and manual that the requests
  // above relied on.
  fs::create_symlink(root_ / "sentinel/catalogue.json", lib_ / "static/assets.json");
  fs::remove_all(lib_ / "manual");
  fs::create_directory_symlink(root_ / "sentinel/manual", lib_ / "manual");
  fs::create_symlink(root_ / "sentinel/config.json", lib_ / "config.json");
  // Discards whatever the test's own changes raised, so the next check sees the host's events
  // alone.
  watch_.Drain();
  Try("listing through a linked catalogue", [&] { return Http(host_->port(), "GET", "/assets"); });
  Try("registration through a linked catalogue", [&] {
    return Http(host_->port(), "POST", "/api/studio/add", {{"Content-Type", "application/json"}},
                R"({"id":"r"})");
  });
  Try("linked manual", [&] { return Http(host_->port(), "GET", "/api/help/list"); });
  Try("linked config", [&] { return Http(host_->port(), "GET", "/api/config"); });

  // Taken after the last drain, since listing the watched folders raises events of its own. It
  // backs up the watch by comparing the state itself.
  EXPECT_EQ(Outside(), before_);
  std::printf("hostile inputs tried: %d\n", tried_);
  // The host is still there.
  EXPECT_EQ(Http(host_->port(), "GET", "/api/studio/load-pack/good").status, 200);
}

// The static route: every path that climbs out, hides, names a folder or
// goes through a link leading outside answers like a missing file.
TEST_F(HostileNamesTest, StaticPathsOutsideHiddenOrFoldersAnswerNotFound) {
  WriteFile(lib_ / "static/.hidden.png", "hidden");
  WriteFile(lib_ / "static/.hidden/x.png", "hidden");
  WriteFile(lib_ / "static/.assets.json.tmp-0123456789abcdef", "partial");
  WriteFile(lib_ / "static/assets/packs/good/.package.json.tmp-0123456789abcdef", "partial");
  WriteFile(lib_ / "static/.studio.lock", "");
  WriteFile(lib_ / "static/assets/packs/good/.studio.lock", "");
  // Links inside the library that lead where no path may name: a hidden
  // folder, the lock file, a temporary, the trash.
  WriteFile(lib_ / "static/.secret/key.txt", "key");
  WriteFile(lib_ / "static/.trash/20250102T150405.123456Z-9f3a0c1d-3/old.png", "old");
  fs::create_symlink("../.secret/key.txt", lib_ / "static/assets/key-link.txt");
  fs::create_symlink(".studio.lock", lib_ / "static/lock-link");
  fs::create_symlink("packs/good/.package.json.tmp-0123456789abcdef",
                     lib_ / "static/assets/temp-link.png");
  fs::create_directory_symlink("../.hidden", lib_ / "static/assets/hidden-folder");
  fs::create_directory_symlink("../.trash", lib_ / "static/assets/trash-folder");
  // A pack saved under a dot-leading id is served by its folder's name, and
  // nothing else that a dot hides: not such a folder without its manifest,
  // nor one elsewhere, nor a dot-name in it, nor a link into it.
  WriteFile(lib_ / "static/assets/packs/.dotted/package.json", R"({"assets":[]})");
  WriteFile(lib_ / "static/assets/packs/.dotted/.studio.lock", "");
  WriteFile(lib_ / "static/assets/packs/.dotted/.x.png.tmp-0123456789abcdef", "partial");
  WriteFile(lib_ / "static/assets/packs/.nomanifest/x.png", "hidden");
  WriteFile(lib_ / "static/assets/.dotted/package.json", "{}");
  WriteFile(lib_ / "static/assets/.dotted/x.png", "hidden");
  fs::create_directory_symlink(".dotted", lib_ / "static/assets/packs/dotted-alias");
  WriteFile(lib_ / "static/assets/packs/.dotted/x.png", "shown");
  watch_.Drain();
  const std::string long_name(300, 'n');
  std::vector<std::string> paths = {
      "",
      "/",
      "assets",
      "assets/",
      "assets/packs",
      "assets/packs/good",
      "assets/packs/good/",
      "../x.png",
      "assets/../../x.png",
      "assets/../assets.json",
      "./assets.json",
      "assets/./packs/good/package.json",
      "%2e%2e/x.png",
      "%2E%2E/x.png",
      ".%2e/x.png",
      "%2e%2e%2fx.png",
      "assets%2f..%2f..%2fx.png",
      "assets%2fpacks%2fgood%2fpackage.json",
      "%2fetc%2fpasswd",
      "/etc/passwd",
      "..%5cx.png",
      "assets%5c..%5c..%5cx.png",
      "assets\\..\\..\\x.png",
      "%252e%252e/x.png",
      "%c0%ae%c0%ae/x.png",
      "%ff.png",
      "assets.json%00",
      "assets.json%00.png",
      "assets//packs/good/package.json",
      "assets/packs/good/package.json/",
      "assets/packs/good/package.json/..",
      ".hidden.png",
      "%2ehidden.png",
      ".assets.json.tmp-0123456789abcdef",
      "assets/packs/good/.package.json.tmp-0123456789abcdef",
      ".studio.lock",
      "assets/packs/good/.studio.lock",
      "assets/linked.png",
      "assets/packs/good/a.png",
      "assets/packs/evil",
      "assets/packs/evil/",
      "assets/packs/evil/a.png",
      "assets/packs/evil/manual/guide.md",
      "assets/packs/evil/../x.png",
      ".hidden/x.png",
      "assets/key-link.txt",
      "lock-link",
      "assets/temp-link.png",
      "assets/hidden-folder/x.png",
      "assets/trash-folder/20250102T150405.123456Z-9f3a0c1d-3/old.png",
      "assets/packs/.dotted",
      "assets/packs/.dotted/",
      "assets/packs/.dotted/.studio.lock",
      "assets/packs/.dotted/.x.png.tmp-0123456789abcdef",
      "assets/packs/.nomanifest/x.png",
      "assets/packs/./x.png",
      "assets/packs/../assets.json",
      "assets/.dotted/x.png",
      "assets/packs/dotted-alias/x.png",
      "assets/packs/.dotted/../good/a.png",
      long_name};
  if (studio_test::Tested().windows) {
    // Short names of dot-names lead to what those hide.
    paths.push_back(ShortName(lib_ / "static/.hidden") + "/x.png");
    paths.push_back(ShortName(lib_ / "static/.hidden.png"));
    paths.push_back(ShortName(lib_ / "static/.studio.lock"));
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    for (const char* method : {"GET", "HEAD"}) {
      const HttpResponse response = Http(host_->port(), method, "/static/" + path);
      EXPECT_EQ(response.status, 404) << method;
      EXPECT_EQ(response.body, method == std::string("GET") ? R"({"error":"Not Found"})" : "");
      EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
    }
    EXPECT_EQ(watch_.Drain(), std::vector<std::string>());
  }
  // What lies inside is served; Windows names files without case.
  EXPECT_EQ(Http(host_->port(), "GET", "/static/assets.json").status, 200);
  EXPECT_EQ(Http(host_->port(), "GET", "/static/ASSETS.JSON").status,
            studio_test::Tested().windows ? 200 : 404);
  EXPECT_EQ(Http(host_->port(), "GET", "/static/assets/packs/good/package.json").status, 200);
  EXPECT_EQ(Outside(), before_);
}

}  // namespace
