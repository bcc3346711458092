/*
 * Builds a working IMAP server on loopback for a test and lets the test disturb the line to it.
 * TestImapAccount's constructor makes the password, the certificates and the mail folder before it
 * starts the server, so a test checks Started() before it uses a port. A client connects to
 * TlsPort() directly, or to a CuttingRelay that was given that port and copies bytes both ways on
 * its own thread. The test steers a running relay through atomic members, and reads what reached
 * the account with Dump().
 */
#pragma once

// A throw-away IMAP account for the tests of saving into one: a Dovecot on
// loopback with TLS (a certificate authority and a server certificate made
// for the test), a password login with a random password that only its
// SHA-256 reaches the server's files, and a relay in front of it that the
// test can cut.
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include "tests/dovecot_server.h"
#include "tests/test_support.h"

namespace testing_support {

inline bool OpensslAvailable() { return ::access("/usr/bin/openssl", X_OK) == 0; }

// A certificate authority and a certificate it signed for "localhost"
// (and no other name), in `dir`.
inline bool MakeTestCertificates(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    {
        // The inner block closes the stream, so the extension file is complete on disk before
        // openssl reads it.
        std::ofstream ext(dir / "server.ext");
        ext << "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
    }
    const std::string d = Quote(dir.string());
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The cd lets every file name stay relative. -nodes leaves the keys without a passphrase, so
    // nothing waits for one to be typed. The && chain stops at the first step that fails: the
    // authority signs itself, the server's key gets a request, and the authority signs that
    // request.
    const std::string cmd = "cd " + d + " && openssl req -x509" + ec +
                            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Morvane test CA' >/dev/null 2>&1 && "
                            "openssl req" + ec + "-keyout server.key -out server.csr -subj '/CN=localhost' >/dev/null 2>&1 && "
                            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
                            "-days 2 -extfile server.ext >/dev/null 2>&1";
    return RunCommand(cmd).exitCode == 0 && std::filesystem::exists(dir / "server.pem");
}

// The password is 24 characters: "Pw" and 22 drawn ones. Letters and digits alone need no quoting
// or escaping, and the length makes a chance match practically impossible when a test searches
// files and output for it.
inline std::string RandomPassword() {
    static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string p = "Pw";
    // The - 1 leaves out the array's closing zero byte, which would otherwise be drawn now and
    // then and end the password early as a C string.
    for (int i = 0; i < 22; ++i) p += kChars[rd() % (sizeof kChars - 1)];
    return p;
}

inline std::string Sha256Base64(const std::string& text) {
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest);
    // GLib allocates the text, so it is copied into the string before g_free. The 32 digest bytes
    // give 44 characters, padding included.
    gchar* b64 = g_base64_encode(digest, sizeof digest);
    std::string out = b64;
    g_free(b64);
    return out;
}

// Relays loopback connections to a port, and cuts them on request: all at
// once after so many bytes have gone to the server, and, while refusing,
// every new one as soon as it comes.
class CuttingRelay {
public:
    explicit CuttingRelay(int targetPort) : target_(targetPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero in the zeroed address, so the system picks a free one and
        // getsockname reads it back. If a step fails, Port() stays 0.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 16) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        // Started last, when the socket and the port are set, because the thread uses the socket
        // at once.
        thread_ = std::thread([this] { Run(); });
    }
    // The join comes before the closing: until the thread has ended it still polls and changes
    // these sockets.
    ~CuttingRelay() {
        quit_ = true;
        thread_.join();
        for (auto& p : pairs_) {
            ::close(p.first);
            ::close(p.second);
        }
        ::close(listen_);
    }
    int Port() const { return port_; }
    // Cuts every open connection once this many more bytes went upstream,
    // and with `thenRefuse` refuses every connection after that.
    void CutAfter(uint64_t bytes, bool thenRefuse = false) {
        // The refusal flag is stored before the threshold. The relay thread acts as soon as it
        // sees the threshold, and must find the right flag by then. With 1000 bytes already sent,
        // CutAfter(500) cuts at 1500.
        refuseAfterCut_ = thenRefuse;
        cutAt_ = upstream_.load() + bytes;
    }
    void Refuse(bool on) { refuse_ = on; }
    int Cuts() const { return cuts_; }
    int Accepted() const { return accepted_; }

private:
    void Run() {
        char buf[65536];
        while (!quit_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (auto& p : pairs_) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            // The wait of 50 ms bounds how long the destructor waits for an idle relay. After a
            // timeout the round ends here, so a cut happens only in a round with traffic.
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(listen_, nullptr, nullptr);
                if (c >= 0) {
                    ++accepted_;
                    // The connection is accepted first and then closed, so the client sees a
                    // server that hangs up, not a port that nobody listens on.
                    if (refuse_) {
                        ::close(c);
                    } else {
                        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
                        sockaddr_in a{};
                        a.sin_family = AF_INET;
                        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                        a.sin_port = htons(static_cast<uint16_t>(target_));
                        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                            pairs_.emplace_back(c, s);
                        } else {
                            ::close(c);
                            ::close(s);
                        }
                    }
                }
            }
            std::vector<size_t> dead;
            for (size_t i = 0; i < pairs_.size(); ++i) {
                const pollfd& from = fds[1 + 2 * i];
                const pollfd& to = fds[2 + 2 * i];
                bool gone = false;
                if (from.revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::read(pairs_[i].first, buf, sizeof buf);
                    // A read of 0 is the peer's normal close and a negative one an error; either
                    // ends the pair. MSG_NOSIGNAL turns a send to a closed socket into an error
                    // return, where a SIGPIPE would end the whole test program.
                    if (n <= 0 || ::send(pairs_[i].second, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) gone = true;
                    if (n > 0) upstream_ += static_cast<uint64_t>(n);
                }
                if (!gone && (to.revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::read(pairs_[i].second, buf, sizeof buf);
                    if (n <= 0 || ::send(pairs_[i].first, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) gone = true;
                }
                if (gone) dead.push_back(i);
            }
            // Zero means that no cut is armed. Clearing the threshold first makes each CutAfter()
            // cut once, however many bytes follow.
            if (cutAt_ != 0 && upstream_.load() >= cutAt_) {
                cutAt_ = 0;
                ++cuts_;
                if (refuseAfterCut_) refuse_ = true;
                // The list is built afresh, because a pair that had just ended by itself would
                // otherwise be in it twice and be closed twice.
                dead.clear();
                for (size_t i = 0; i < pairs_.size(); ++i) dead.push_back(i);
            }
            // Goes from the highest index down, so that erasing a pair does not move those still
            // to be erased.
            for (size_t k = dead.size(); k-- > 0;) {
                ::shutdown(pairs_[dead[k]].first, SHUT_RDWR);
                ::close(pairs_[dead[k]].first);
                ::close(pairs_[dead[k]].second);
                pairs_.erase(pairs_.begin() + static_cast<long>(dead[k]));
            }
        }
    }

    int target_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Client socket first, server socket second. Only the relay thread touches the list until the
    // destructor has joined it, so it needs no lock.
    std::vector<std::pair<int, int>> pairs_;
    std::atomic<bool> quit_{false}, refuse_{false}, refuseAfterCut_{false};
    std::atomic<uint64_t> upstream_{0}, cutAt_{0};
    std::atomic<int> cuts_{0}, accepted_{0};
};

// The account: Dovecot with TLS, user "tester", a random password.
class TestImapAccount {
public:
    explicit TestImapAccount(size_t maxMailSize = 0) {
        password_ = RandomPassword();
        if (!MakeTestCertificates(server_.Dir() / "tls")) return;
        DovecotServer::Options o;
        o.certFile = server_.Dir() / "tls" / "server.pem";
        o.keyFile = server_.Dir() / "tls" / "server.key";
        // The server is handed the digest alone, which lets a test search the server's folder for
        // the password itself.
        o.passwordSha256 = Sha256Base64(password_);
        o.maxMailSize = maxMailSize;
        std::filesystem::create_directories(server_.MaildirPath());
        started_ = server_.Start(o);
    }
    bool Started() const { return started_; }
    DovecotServer& server() { return server_; }
    const std::string& password() const { return password_; }
    std::filesystem::path CaFile() { return server_.Dir() / "tls" / "ca.pem"; }
    int TlsPort() const { return server_.TlsPort(); }
    int PlainPort() const { return server_.Port(); }

    // Every mailbox with its messages, read with Python's imaplib over TLS.
    std::string Dump() {
        ::setenv("IMAP_DUMP_PASSWORD", password_.c_str(), 1);
        // The password travels in the environment, set just for this one command, and so stays off
        // the command line.
        const std::string cmd = "/usr/bin/python3 " +
                                Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/imap_dump.py") + " imaps " +
                                std::to_string(TlsPort()) + " tester " + Quote(CaFile().string());
        const std::string out = RunCommand(cmd).out;
        ::unsetenv("IMAP_DUMP_PASSWORD");
        return out;
    }

private:
    DovecotServer server_;
    std::string password_;
    bool started_ = false;
};

}  // namespace testing_support
