// Saving into an IMAP account where no real server is at hand (as in the
// Windows build's tests under Wine): the real libetpan and GnuTLS against an
// address nobody listens at, and against a loopback listener of the test's
// that speaks too little IMAP. Each gives a clear error, no success, and
// neither the password nor a login ever goes out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "export/imap_client.h"
#include "platform/text.h"
#include "tests/test_support.h"

using namespace testing_support;
using export_::ImapAccountSettings;
using export_::ImapConnection;
using export_::ImapSecurity;

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { ::closesocket(s); }
struct Winsock {
    Winsock() {
        WSADATA d;
        ::WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~Winsock() { ::WSACleanup(); }
};
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) { ::close(s); }
struct Winsock {};
#endif

const char* const kPassword = "Quince-Harbour-7431";

// A socket listening on a free loopback port.
Socket Listen(uint16_t& port) {
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return kNoSocket;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        CloseSocket(s);
        return kNoSocket;
    }
    port = ntohs(a.sin_port);
    return s;
}

bool Readable(Socket s, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms) > 0;
#else
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
#endif
}

// One connection, answered by `script` from what the client sent so far;
// everything the client sent is kept.
class LoopbackServer {
public:
    // Given the bytes received so far, what to send (may be empty); sets
    // `done` to close the connection after sending.
    using Script = std::function<std::string(const std::string& received, bool& done)>;

    explicit LoopbackServer(Script script) : script_(std::move(script)) {
        listener_ = Listen(port_);
        if (listener_ != kNoSocket) thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ != kNoSocket) CloseSocket(listener_);
    }
    bool ok() const { return listener_ != kNoSocket; }
    uint16_t port() const { return port_; }
    // Once the client is done (the server's thread has ended).
    std::string Received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop_ && !Readable(listener_, 50))
            if (std::chrono::steady_clock::now() > deadline) return;
        if (stop_) return;
        const Socket c = ::accept(listener_, nullptr, nullptr);
        if (c == kNoSocket) return;
        bool done = false;
        for (;;) {
            const std::string out = script_(received_, done);
            if (!out.empty()) ::send(c, out.data(), static_cast<int>(out.size()), 0);
            if (done) break;
            // The client's next bytes, or its end.
            bool got = false;
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                if (!Readable(c, 50)) continue;
                char buf[4096];
                const auto n = ::recv(c, buf, sizeof buf, 0);
                if (n > 0) {
                    received_.append(buf, static_cast<size_t>(n));
                    got = true;
                }
                break;
            }
            if (!got) break;
        }
        CloseSocket(c);
    }

    Script script_;
    Socket listener_ = kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::string received_;
};

// The tag of the last command line received, when it is `command`.
std::string TagOf(const std::string& received, const std::string& command) {
    const size_t end = received.rfind("\r\n");
    if (end == std::string::npos) return {};
    const size_t start = received.rfind("\r\n", end == 0 ? 0 : end - 1);
    const std::string line = received.substr(start == std::string::npos ? 0 : start + 2,
                                             end - (start == std::string::npos ? 0 : start + 2));
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space + 1, command.size(), command) != 0) return {};
    return line.substr(0, space);
}

ImapAccountSettings Account(uint16_t port, ImapSecurity security) {
    ImapAccountSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = "ann";
    s.security = security;
    return s;
}

#ifdef MORVANE_HAVE_IMAP
#define SKIP_WITHOUT_IMAP()
#else
#define SKIP_WITHOUT_IMAP() GTEST_SKIP() << "built without IMAP accounts"
#endif

}  // namespace

TEST(ImapOffline, AnAddressNobodyListensAtIsAClearFailure) {
    SKIP_WITHOUT_IMAP();
    [[maybe_unused]] Winsock winsock;
    // A port that was free a moment ago, and is closed again.
    uint16_t port = 0;
    const Socket s = Listen(port);
    ASSERT_NE(s, kNoSocket);
    CloseSocket(s);
    for (const ImapSecurity security : {ImapSecurity::Tls, ImapSecurity::StartTls}) {
        SCOPED_TRACE(static_cast<int>(security));
        ImapConnection c;
        EXPECT_FALSE(c.Open(Account(port, security), kPassword));
        EXPECT_FALSE(c.IsOpen());
        const std::string error = platform::WideToUtf8(c.errorText());
        EXPECT_NE(error.find("127.0.0.1 port " + std::to_string(port)), std::string::npos) << error;
        EXPECT_EQ(error.find(kPassword), std::string::npos) << error;
        EXPECT_TRUE(c.connectionLost()) << error;
        EXPECT_FALSE(c.loginRefused());
    }
}

// A server that answers in plain text where TLS was asked for, or one that
// offers no STARTTLS: the connection is refused before any login, and the
// password never leaves the program.
TEST(ImapOffline, NoLoginGoesOutWithoutTheProtectionAskedFor) {
    SKIP_WITHOUT_IMAP();
    [[maybe_unused]] Winsock winsock;
    struct Case {
        ImapSecurity security;
        const char* error;  // part of the error
    };
    const Case cases[] = {
        {ImapSecurity::Tls, "No TLS connection could be made with 127.0.0.1 port "},
        {ImapSecurity::StartTls, "does not offer STARTTLS"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        LoopbackServer server([](const std::string& received, bool& done) -> std::string {
            if (received.empty()) return "* OK IMAP4rev1 ready\r\n";
            if (const std::string tag = TagOf(received, "CAPABILITY"); !tag.empty())
                return "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag + " OK done\r\n";
            if (const std::string tag = TagOf(received, "LOGOUT"); !tag.empty()) {
                done = true;
                return "* BYE\r\n" + tag + " OK bye\r\n";
            }
            // Anything else (a TLS hello) ends it.
            done = received.size() > 4096 || received.find("\r\n") == std::string::npos;
            return done ? "* BAD not IMAP\r\n" : std::string();
        });
        ASSERT_TRUE(server.ok());
        ImapConnection c;
        EXPECT_FALSE(c.Open(Account(server.port(), k.security), kPassword));
        EXPECT_FALSE(c.IsOpen());
        const std::string error = platform::WideToUtf8(c.errorText());
        EXPECT_NE(error.find(k.error), std::string::npos) << error;
        EXPECT_EQ(error.find(kPassword), std::string::npos) << error;
        EXPECT_FALSE(c.loginRefused());
        c.Close();
        const std::string sent = server.Received();
        EXPECT_EQ(sent.find(kPassword), std::string::npos);
        EXPECT_EQ(sent.find("LOGIN"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("AUTHENTICATE"), std::string::npos) << sent;
    }
}

// The command line of this build speaks IMAP: an account it cannot reach
// fails the save with the reason, saves nothing and never shows the
// password.
TEST(ImapOffline, TheCommandLineSaysWhyAnAccountCannotBeReached) {
    SKIP_WITHOUT_IMAP();
    [[maybe_unused]] Winsock winsock;
    uint16_t port = 0;
    const Socket s = Listen(port);
    ASSERT_NE(s, kNoSocket);
    CloseSocket(s);
    ScopedEnv password("MORVANE_IMAP_PASSWORD", kPassword);
    const std::string url = "imaps://ann@127.0.0.1:" + std::to_string(port) + "/Saved";
    const CommandResult r = RunCommand(Quote(MORVANE_CLI_PATH) + " save " + Quote(StorePath("enron.pst").string()) +
                                       " --format oe --all --imap " + Quote(url));
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("127.0.0.1 port " + std::to_string(port)), std::string::npos) << all;
    EXPECT_EQ(all.find(kPassword), std::string::npos) << all;
    EXPECT_EQ(all.find("built without IMAP"), std::string::npos) << all;
    EXPECT_NE(all.find("Nothing was saved."), std::string::npos) << all;
    EXPECT_NE(all.find(" 0 item(s) saved"), std::string::npos) << all;
}
