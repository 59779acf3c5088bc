// The whole chain on the loopback, with Debian's crashmail and binkd on two
// nodes: node B sends netmail for a user node A does not have; A tosses it,
// Ossmek bounces it with a plain BOUNCE, crashmail packs the bounce, binkd
// sends it, and B's crashmail tosses it into B's netmail area.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crashmail_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// A port nobody listens on now (the system's choice for port 0).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind lets the system choose; getsockname then tells which port it
  // chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Stays -1 when bind or getsockname fails, which the ASSERT_GT checks in SetUp turn into a
  // failure of the test.
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Finds out by making a real connection and closing it at once, so the server sees a caller that
// says nothing.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

struct Node {
  std::string name;     // directory below the scratch directory
  std::string address;  // zone:net/node
  // For both port and server, -1 means not set yet; TearDown relies on this to know which servers
  // to stop.
  int port = -1;
  pid_t server = -1;
};

// Two nodes that are each other's only link. SetUp finds both ports before it configures either
// node, since the binkd.conf of each holds the port of the other.
class Chain : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // A skip or a fatal failure in SetUp keeps the test body from running, but TearDown still
    // runs.
    if (std::string missing = CrashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
    if (std::system("command -v binkd > /dev/null 2>&1") != 0) GTEST_SKIP() << "binkd is not installed";
    a_ = {"a", "2:280/5", FreePort()};
    b_ = {"b", "2:280/6", FreePort()};
    ASSERT_GT(a_.port, 0);
    ASSERT_GT(b_.port, 0);
    // The first socket is closed before the second port is asked for, so the system may hand out
    // the same port twice.
    ASSERT_NE(a_.port, b_.port);
    Configure(a_, b_);
    Configure(b_, a_);
    StartServer(a_);
    StartServer(b_);
  }

  void TearDown() override {
    for (Node* node : {&a_, &b_}) {
      // True for a server that was never started, as after a skip. Passing -1 on to kill would
      // signal every process the user may signal.
      if (node->server <= 0) continue;
      ::kill(node->server, SIGTERM);
      // Waiting reaps the child, so the server has really ended when TearDown returns.
      int raw = 0;
      ::waitpid(node->server, &raw, 0);
      node->server = -1;
    }
  }

  std::string At(const Node& node, const std::string& name) const { return Path(node.name + "/" + name).string(); }

  // crashmail and binkd of one node, each with the other as its one link.
  void Configure(const Node& node, const Node& peer) {
    for (const char* sub : {"net", "bad", "inbound", "outbound", "tmp", "partial"})
      fs::create_directories(Path(node.name + "/" + sub));
    // Packets go straight into the outbound that binkd sends from.
    auto at = [&](const std::string& name) { return "\"" + At(node, name == "packets" ? "outbound" : name) + "\""; };
    // The settings want the point written out: node a gets its own address 2:280/5.0 and the link
    // 2:280/6.0.
    Write(node.name + "/cm.prefs", CrashmailSettings(at, CrashmailSystem{.own = node.address + ".0",
                                                                          .link = peer.address + ".0"}) +
                                       "AREA \"BAD\" " + node.address + ".0 MSG " + at("bad") + "\n");
    // Both inbound options name the same directory, so a packet lands where Packets looks
    // whichever kind of session brought it. The iport is the node's own port, while the node line
    // carries the port of the peer.
    Write(node.name + "/binkd.conf",
          "log " + At(node, "binkd.log") + "\nloglevel 6\nconlog 0\ndomain fidonet " + At(node, "outbound") +
              " 2\naddress " + node.address + "@fidonet\nsysname \"Node " + node.name +
              "\"\nlocation \"Loopback\"\nsysop \"Sysop\"\nnodeinfo 115200,TCP,BINKP\niport " +
              std::to_string(node.port) + "\ntry 1\nhold 0\npid-file " + At(node, "binkd.pid") + "\ninbound " +
              At(node, "inbound") + "\ninbound-nonsecure " + At(node, "inbound") + "\ntemp-inbound " +
              At(node, "partial") + "\nnode " + peer.address + "@fidonet 127.0.0.1:" + std::to_string(peer.port) +
              " -\n");
  }

  void StartServer(Node& node) {
    // Both names are built before the fork, so the child only has to redirect its output and start
    // binkd.
    const std::string config = At(node, "binkd.conf");
    const std::string console = At(node, "binkd.console");
    node.server = ::fork();
    if (node.server == 0) {
      // The child leaves through _exit, so it never returns into the test or runs the exit
      // handlers of the parent.
      if (!::freopen(console.c_str(), "w", stdout) || !::freopen(console.c_str(), "a", stderr)) ::_exit(127);
      ::execlp("binkd", "binkd", "-s", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(node.server, 0);
    // Waits at least 5 seconds in all (500 times 10 ms) before giving up, and goes on as soon as
    // the port answers. If binkd could not be started, nothing listens and the assertion below
    // fails.
    for (int i = 0; i < 500 && !Listening(node.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Listening(node.port)) << "binkd of node " << node.name << " does not listen";
  }

  int Crashmail(const Node& node, const std::string& arguments) {
    return RunCrashmail(Path(node.name).string(), At(node, "cm.prefs"), arguments);
  }

  // One session: `from` calls `to`, sends what it has for it, and quits.
  int Poll(const Node& from, const Node& to) {
    // With timeout, a session that hangs ends with a nonzero status instead of blocking the test.
    const std::string command = "timeout 60 binkd -p -P " + to.address + " '" + At(from, "binkd.conf") + "' > '" +
                                At(from, "poll.console") + "' 2>&1";
    const int raw = std::system(command.c_str());
    // A shell that did not exit normally gives -1, so it cannot be taken for the 0 of a good
    // session.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  std::vector<std::string> Packets(const Node& node) const {
    std::vector<std::string> names;
    // Files with other extensions in the inbound do not count as packets.
    for (const auto& entry : fs::directory_iterator(Path(node.name + "/inbound")))
      if (entry.path().extension() == ".pkt") names.push_back(entry.path().filename().string());
    return names;
  }

  std::string Diagnostics(const Node& node) const {
    std::string text;
    // A log may not exist yet when an early step fails, so those that are absent are left out.
    for (const char* file : {"cm.console", "cm.log", "binkd.log", "poll.console"})
      if (fs::exists(Path(node.name + "/" + file))) text += std::string("--- ") + file + "\n" + Read(node.name + "/" + file);
    return text;
  }

  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice
    // in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  Node a_, b_;
};

constexpr std::uint16_t kLocal = 0x0100;

TEST_F(Chain, NetmailToAnUnknownUserComesBackToItsSender) {
  // Bob at node B writes to someone node A has never heard of.
  // Named as crashmail names *.MSG files.
  Write("b/net/2.msg",
        MsgBytes(MsgFixture{.from = "Bob Miller", .to = "Nobody Here", .subject = "Are you there?",
                      .origNet = 280, .origNode = 6, .destNet = 280, .destNode = 5, .attribute = kLocal,
                      .text = "\x01INTL 2:280/5 2:280/6\r\x01MSGID: 2:280/6 abcd1234\rHello A\r"}));
  // Each step of the chain is asserted before the next, so a failure points at the leg that broke
  // and prints the logs of the nodes involved.
  ASSERT_EQ(Crashmail(b_, "SCAN"), 0) << Diagnostics(b_);
  ASSERT_EQ(Poll(b_, a_), 0) << Diagnostics(b_);
  ASSERT_EQ(Packets(a_).size(), 1u) << Diagnostics(b_) << Diagnostics(a_);

  // Node A: toss, Ossmek, pack, mail.
  ASSERT_EQ(Crashmail(a_, "TOSS NOSECURITY"), 0) << Diagnostics(a_);
  ASSERT_EQ(MsgNumbers("a/net").size(), 1u) << Diagnostics(a_);
  // Ossmek runs from beside the nodes' directories; its names are node A's.
  Write("a/ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nRULES nouser.rul\r\nSCAN NETMAIL\r\n");
  // The list holds only Sysop, so NOT TO IN is true for Nobody Here. The other two conditions hold
  // as well: it is netmail, and it is addressed to 2:280/5.
  Write("a/users.lst", "Sysop\r\n");
  Write("a/nouser.rul",
        "IF ISNETMAIL AND DEST @ME@ AND NOT TO IN \"users.lst\" THEN\r\n"
        "  BOUNCE (AREA=NETMAIL BODY=TRUE)\r\n"
        "  DELETEMSG\r\n"
        "END\r\n"
        "STOP\r\n");
  RunResult ossmek = Run({"-c", "a/ossmek.cfg"});
  ASSERT_EQ(ossmek.status, 0) << ossmek.console << ossmek.errors;
  // One message scanned, not two: the bounce written into the same area is not scanned in its
  // turn.
  ASSERT_NE(ossmek.console.find(SummaryLine("NETMAIL", {.scanned = 1, .deleted = 1, .bounced = 1})),
            std::string::npos)
      << ossmek.console;
  ASSERT_EQ(Crashmail(a_, "SCAN"), 0) << Diagnostics(a_);
  ASSERT_EQ(Poll(a_, b_), 0) << Diagnostics(a_);
  ASSERT_EQ(Packets(b_).size(), 1u) << "the bounce never left node A\n" << Diagnostics(a_) << Diagnostics(b_);

  // Node B tosses the bounce into its netmail area.
  ASSERT_EQ(Crashmail(b_, "TOSS NOSECURITY"), 0) << Diagnostics(b_);
  std::string bounce;
  // Chosen by the sender's name in the first 36 bytes, not by number, because Bob's own message
  // was written to this area too.
  for (int number : MsgNumbers("b/net"))
    if (GetField(MsgFile("b/net", number), 0, 36) == "Nobody Here") bounce = MsgFile("b/net", number);
  ASSERT_FALSE(bounce.empty()) << Diagnostics(b_);
  EXPECT_EQ(GetField(bounce, 36, 36), "Bob Miller");
  EXPECT_EQ(GetField(bounce, 72, 72), "Are you there?");
  // The order is origin net, origin node, destination net, destination node, though the header
  // stores them in another order.
  EXPECT_EQ(std::vector<int>({GetWord(bounce, 172), GetWord(bounce, 168), GetWord(bounce, 174), GetWord(bounce, 166)}),
            std::vector<int>({280, 5, 280, 6}));  // from A to B
  // The header of a *.MSG file is 190 bytes long; the text follows it.
  const std::string text = bounce.substr(190);
  // INTL names the destination first, so the two addresses stand the other way round than in Bob's
  // message.
  EXPECT_NE(text.find("\x01INTL 2:280/6 2:280/5\r"), std::string::npos) << text;
  // Bob's MSGID comes back in the text with @ in place of the control byte, so only the bounce's
  // own is counted. Two real MSGID lines would leave the identity of the bounce in doubt.
  EXPECT_EQ(Count(text, "\x01MSGID: "), 1u) << text;
  EXPECT_NE(text.find("\x01MSGID: 2:280/5 "), std::string::npos) << text;
  // REPLY carries the identifier of Bob's message, which ties the bounce to it.
  EXPECT_NE(text.find("\x01REPLY: 2:280/6 abcd1234\r"), std::string::npos) << text;
  EXPECT_NE(text.find("@MSGID: 2:280/6 abcd1234\r"), std::string::npos) << text;
  // BODY=TRUE brings the original text back, starting on a line of its own with no quote mark
  // before it.
  EXPECT_NE(text.find("\rHello A\r"), std::string::npos) << text;
}

}  // namespace
}  // namespace ossmek::e2e
