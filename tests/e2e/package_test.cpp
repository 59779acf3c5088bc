// The Debian package: built from a clean copy of the sources as
// `dpkg-buildpackage -us -uc -b` builds it, with what an operator expects
// in it, and nothing lintian counts as an error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs `command` through the shell and returns all it printed. The redirection is appended to the
// text, so in a chain such as `cd X && tool` it covers `tool` alone. When the pipe cannot be
// opened, `status` keeps the caller's value, which is why callers start it at -1.
std::string Output(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int raw = ::pclose(pipe);
  // pclose gives a wait status, not an exit code: on Linux a command that exits with 2 arrives as
  // 512 and is turned back into 2 here. A shell ended by a signal gives -1, so it never passes for
  // success.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Single quotes keep spaces and `$` in a path from the shell. The path must hold no single quote
// of its own, which would end the quoting early.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The lines of `text` that start with `key` ("User="), without it.
std::vector<std::string> Values(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(text);
  // A key matches only at the start of a line, and its "=" is part of it: "StateDirectory=" takes
  // "ossmek" from "StateDirectory=ossmek" but passes over "StateDirectoryMode=0700". A repeated
  // key gives one value for each line, in file order.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key)) values.push_back(line.substr(key.size()));
  return values;
}

// The service runs as the FTN system's own account, which the package makes
// when it is missing, with new files closed to others and the file system
// read-only but for the spool, its state and its log.
void CheckServiceAccountAndSandbox(const fs::path& package, const fs::path& control, const fs::path& root) {
  const std::string unit = ossmek::testing::ReadBytes(root / "lib/systemd/system/ossmek.service");
  using Expected = std::pair<const char*, std::vector<std::string>>;
  // Whole lists are compared, so a key that is missing (an empty list) or set twice fails just as
  // a wrong value does.
  for (const auto& [key, values] :
       {Expected{"User=", {"ftn"}}, Expected{"Group=", {"ftn"}}, Expected{"UMask=", {"0022"}},
        Expected{"ProtectSystem=", {"strict"}}, Expected{"ProtectHome=", {"yes"}}, Expected{"PrivateTmp=", {"yes"}},
        Expected{"NoNewPrivileges=", {"yes"}}, Expected{"ReadWritePaths=", {"-/var/spool/ftn"}},
        Expected{"StateDirectory=", {"ossmek"}}, Expected{"StateDirectoryMode=", {"0700"}},
        Expected{"LogsDirectory=", {"ossmek"}},
        Expected{"Environment=", {"OSSMEK_STATE_DIR=/var/lib/ossmek"}}})
    EXPECT_EQ(Values(unit, key), values) << key << "\n" << unit;
  if (fs::exists("/usr/bin/systemd-analyze")) {
    int status = -1;
    // The exit status is not asserted; only the phrases below, looked for in the printed text,
    // fail the test.
    const std::string verify =
        Output("systemd-analyze verify --man=no " + Quoted(root / "lib/systemd/system/ossmek.service"), status);
    for (const char* complaint : {"Unknown key", "Unknown section", "Failed to parse", "Invalid", "ignoring"})
      EXPECT_EQ(verify.find(complaint), std::string::npos) << verify;
  }

  // The script is matched as literal text, line breaks and two-space indents included, so even a
  // change of layout in these blocks has to be made here too.
  const std::string postinst = ossmek::testing::ReadBytes(control / "postinst");
  EXPECT_NE(postinst.find("if [ \"$1\" = configure ] && ! getent passwd ftn >/dev/null; then\n"
                          "  adduser --system --quiet --group --home /var/spool/ftn ftn\n"),
            std::string::npos)
      << postinst;
  // The state directory the shipped configuration names is the account's alone.
  EXPECT_NE(postinst.find("if [ \"$1\" = configure ] && ! dpkg-statoverride --list /var/lib/ossmek >/dev/null; then\n"
                          "  chown ftn:ftn /var/lib/ossmek\n"
                          "  chmod 0700 /var/lib/ossmek\n"),
            std::string::npos)
      << postinst;
  const std::string config = ossmek::testing::ReadBytes(root / "etc/ossmek/ossmek.cfg");
  // The newlines on both sides demand a whole line: a commented-out setting or a longer path does
  // not count.
  EXPECT_NE(config.find("\nSTATEDIR /var/lib/ossmek\n"), std::string::npos) << config;
  int status = -1;
  // postinst calls adduser, so the package has to depend on it.
  EXPECT_NE(Output("dpkg-deb -f " + Quoted(package) + " Depends", status).find("adduser"), std::string::npos);
}

TEST(DebianPackage, BuildsWithTheProgramItsDocumentsAConffileAndUnitsNotEnabled) {
  for (const char* tool : {"/usr/bin/dpkg-buildpackage", "/usr/bin/dh", "/usr/bin/lintian"})
    if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool;
  // dpkg-buildpackage writes its results into the parent of the source tree. The sources therefore
  // go one level down, and the .deb and .changes turn up in the scratch directory itself.
  ossmek::testing::ScratchDir scratch;
  const fs::path source = scratch.path() / "ossmek";
  fs::create_directories(source);
  // The files of a checkout, without build trees.
  for (const auto& entry : fs::directory_iterator(OSSMEK_SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("build") || name.starts_with("obj-") || name == ".git") continue;
    fs::copy(entry.path(), source / name, fs::copy_options::recursive);
  }
  // Staging left by an earlier package build would otherwise be copied along. Nothing happens when
  // there is none.
  fs::remove_all(source / "debian" / "ossmek");
  int status = -1;
  // `nocheck` asks the package build to leave out its test step, so this test does not set off
  // another test run.
  const std::string build = Output("cd " + Quoted(source) +
                                       " && DEB_BUILD_OPTIONS='parallel=4 nocheck' dpkg-buildpackage -us -uc -b",
                                   status);
  ASSERT_EQ(status, 0) << build;
  fs::path package;
  // The underscore ends the package name, so a companion such as ossmek-dbgsym_*.deb is not taken
  // for the package.
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    if (entry.path().filename().string().starts_with("ossmek_") && entry.path().extension() == ".deb")
      package = entry.path();
  ASSERT_FALSE(package.empty()) << build;

  // Each line of the listing ends with the path, so the newline added to each name below rules out
  // longer paths that merely begin the same way.
  const std::string files = Output("dpkg-deb -c " + Quoted(package), status);
  for (const char* file : {"./usr/bin/ossmek", "./usr/share/man/man1/ossmek.1.gz", "./usr/share/doc/ossmek/guide.md.gz",
                           "./usr/share/doc/ossmek/copyright", "./usr/share/doc/ossmek/examples/demo.cfg",
                           "./usr/share/doc/ossmek/examples/cron.example", "./etc/ossmek/ossmek.cfg",
                           "./var/lib/ossmek/", "./lib/systemd/system/ossmek.service", "./lib/systemd/system/ossmek.timer"})
    EXPECT_NE(files.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << files;
  EXPECT_EQ(files.find("/etc/cron.d/"), std::string::npos) << "the cron example is installed as a cron job";

  const fs::path control = scratch.path() / "control";
  ASSERT_EQ(std::system(("dpkg-deb -e " + Quoted(package) + " " + Quoted(control)).c_str()), 0);
  EXPECT_EQ(ossmek::testing::ReadBytes(control / "conffiles"), "/etc/ossmek/ossmek.cfg\n");
  // Installing enables and starts nothing; an upgrade keeps what the operator enabled.
  const std::string postinst = fs::exists(control / "postinst") ? ossmek::testing::ReadBytes(control / "postinst") : "";
  EXPECT_EQ(postinst.find("deb-systemd-invoke"), std::string::npos) << postinst;
  // debhelper's scripts may carry an enable call for upgrades; it is accepted only along with the
  // was-enabled test.
  if (postinst.find("deb-systemd-helper enable") != std::string::npos) {
    EXPECT_NE(postinst.find("was-enabled"), std::string::npos) << postinst;
  }

  const fs::path root = scratch.path() / "root";
  // `-x` only unpacks the files: no maintainer script runs and the host system stays as it is.
  ASSERT_EQ(std::system(("dpkg-deb -x " + Quoted(package) + " " + Quoted(root)).c_str()), 0);
  CheckServiceAccountAndSandbox(package, control, root);
  EXPECT_EQ(Output(Quoted(root / "usr/bin/ossmek") + " --version", status), "Ossmek v0.4\n");
  EXPECT_NE(Output(Quoted(root / "usr/bin/ossmek") + " --help", status).find("/usr/share/doc/ossmek"),
            std::string::npos);
  // The shipped configuration does nothing, and checks clean.
  EXPECT_EQ(Output("cd " + Quoted(scratch.path()) + " && " + Quoted(root / "usr/bin/ossmek") + " --check -c " +
                       Quoted(root / "etc/ossmek/ossmek.cfg") + " >/dev/null",
                   status),
            "");
  EXPECT_EQ(status, 0);

  std::string changes;
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    if (entry.path().extension() == ".changes") changes = entry.path().string();
  // The .changes file lists what the build produced, so lintian looks at all of that and not just
  // the .deb picked above.
  const std::string lint = Output("lintian --fail-on error " + Quoted(changes), status);
  EXPECT_EQ(status, 0) << lint;
  EXPECT_EQ(lint.find("\nE: "), std::string::npos) << lint;
}

}  // namespace
