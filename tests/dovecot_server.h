#pragma once

// A throw-away Dovecot IMAP server on a loopback port, serving one Maildir,
// for the tests that read the mail store as a mail client does. Everything
// it needs lives in a folder of its own, removed with the object.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"
#include "tests/test_support.h"

namespace testing_support {

class DovecotServer {
public:
    static std::filesystem::path Binary() {
        for (const char* p : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"})
            if (::access(p, X_OK) == 0) return p;
        return {};
    }
    static bool Available() {
        // Python is needed by Dump(), not by the server itself.
        return !Binary().empty() && std::filesystem::exists("/usr/lib/dovecot/imap") && ::access("/usr/bin/python3", X_OK) == 0;
    }

    DovecotServer() {
        // Root's mail processes run as nobody, which must reach the
        // folder: so this one lies in /tmp, open to be passed through.
        char tmpl[] = "/tmp/morvane-dovecot-XXXXXX";
        // mkdtemp replaces the X's in tmpl itself. If it fails, dir_ stays empty, which makes
        // Start() return false and the destructor delete nothing.
        if (::mkdtemp(tmpl) != nullptr) {
            dir_ = tmpl;
            ::chmod(tmpl, 0755);
            std::filesystem::create_directories(dir_ / "run");
            std::filesystem::create_directories(dir_ / "state");
            std::filesystem::create_directories(dir_ / "home");
        }
    }
    ~DovecotServer() {
        Stop();
        // With an error code remove_all reports a failed delete there instead of throwing out of
        // the destructor.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // A copy would stop the same daemon and delete the same folder a second time.
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Where the Maildir to serve goes (made by the test before Start).
    std::filesystem::path MaildirPath() const { return dir_ / "Maildir"; }
    int Port() const { return port_; }
    // The implicit-TLS port (0 without TLS).
    int TlsPort() const { return tlsPort_; }
    std::filesystem::path Dir() const { return dir_; }
    std::string LastLog() const {
        const auto b = ReadFileBytes(dir_ / "dovecot.log");
        return std::string(b.begin(), b.end());
    }

    // How the server is set up beyond a plain loopback IMAP port.
    struct Options {
        // TLS: the server's certificate and key (PEM files). The plain port
        // then offers STARTTLS, and an implicit-TLS port opens as well.
        std::filesystem::path certFile, keyFile;
        // The account's password, given to Dovecot only as its SHA-256
        // (base64), so no file of the server's holds it; empty: "secret".
        std::string passwordSha256;
        // Messages larger than this are refused (0: no limit).
        size_t maxMailSize = 0;
    };

    bool Start() { return Start(Options{}); }

    bool Start(const Options& options) {
        if (dir_.empty()) return false;
        port_ = FreePort();
        if (port_ <= 0) return false;
        const bool tls = !options.certFile.empty();
        tlsPort_ = tls ? FreePort() : 0;
        if (tls && (tlsPort_ <= 0 || tlsPort_ == port_)) return false;
        const bool root = ::geteuid() == 0;
        std::string user = "nobody", uidgid = "uid=65534 gid=65534";
        std::string internal = "dovecot", login = "dovenull";
        if (!root) {
            const passwd* pw = ::getpwuid(::getuid());
            if (pw == nullptr) return false;
            user = internal = login = pw->pw_name;
            uidgid = "uid=" + std::to_string(::getuid()) + " gid=" + std::to_string(::getgid());
        } else {
            // Dovecot refuses root as a mail user: hand the store to nobody.
            OwnTree(MaildirPath(), 65534, 65534);
            OwnTree(dir_ / "home", 65534, 65534);
        }
        const std::string d = dir_.string();
        std::ofstream conf(dir_ / "dovecot.conf");
        conf << "base_dir = " << d << "/run\n"
             << "state_dir = " << d << "/state\n"
             << "log_path = " << d << "/dovecot.log\n"
             << "protocols = imap\nlisten = 127.0.0.1\n"
             << (tls ? "ssl = yes\nssl_cert = <" + options.certFile.string() + "\nssl_key = <" + options.keyFile.string() +
                           "\n"
                     : std::string("ssl = no\n"))
             << "disable_plaintext_auth = no\nauth_mechanisms = plain login\n"
             << "default_internal_user = " << internal << "\ndefault_login_user = " << login << "\n"
             << (root ? "" : "default_internal_group = " + std::to_string(::getgid()) + "\n")
             << "mail_plugins = listescape" << (options.maxMailSize != 0 ? " quota" : "") << "\n"
             << (options.maxMailSize != 0 ? "plugin {\n  quota = count:User quota\n  quota_vsizes = yes\n  quota_max_mail_size = " +
                                                std::to_string(options.maxMailSize) + "\n}\n"
                                          : std::string())
             << "namespace inbox {\n  inbox = yes\n  separator = /\n}\n"
             << (options.passwordSha256.empty()
                     ? std::string("passdb {\n  driver = static\n  args = password=secret\n}\n")
                     : "passdb {\n  driver = static\n  args = password={SHA256.b64}" + options.passwordSha256 + "\n}\n")
             << "userdb {\n  driver = static\n  args = " << uidgid << " home=" << d
             << "/home mail=maildir:" << MaildirPath().string() << "\n}\n"
             << "service imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n    port = "
             << port_ << "\n  }\n  inet_listener imaps {\n"
             << (tls ? "    address = 127.0.0.1\n    port = " + std::to_string(tlsPort_) + "\n    ssl = yes\n"
                     : std::string("    port = 0\n"))
             << "  }\n}\n"
             << "service anvil {\n  chroot =\n}\n";
        conf.close();
        // The server keeps none of the test's output open: a test that ends
        // early leaves no one holding the pipe its runner reads.
        const std::string cmd =
            Binary().string() + " -c " + Quote((dir_ / "dovecot.conf").string()) + " </dev/null >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
        started_ = true;
        // Ready when the port answers; a server that never answers fails
        // the test through its client, so this only waits so long.
        for (int i = 0; i < 200; ++i) {
            if (Answers()) return true;
            ::usleep(50 * 1000);
        }
        return false;
    }

    void Stop() {
        if (!started_) return;
        started_ = false;
        const auto pidText = ReadFileBytes(dir_ / "run" / "master.pid");
        // atol stops at the newline after the number and gives 0 for empty text. The check below
        // matters because kill() with 0 or a negative pid signals whole process groups.
        const pid_t pid = static_cast<pid_t>(std::atol(std::string(pidText.begin(), pidText.end()).c_str()));
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // Signal 0 only tests whether the process still exists. The wait ends after about ten
        // seconds even if it does.
        for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) ::usleep(50 * 1000);
    }

    // Runs the IMAP reader; its JSON output.
    std::string Dump() const {
        const std::string cmd = "/usr/bin/python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/imap_dump.py") +
                                " imap " + std::to_string(port_) + " tester secret";
        return RunCommand(cmd).out;
    }

private:
    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        // The zeroed port asks the kernel to choose a free one, which getsockname then reads back.
        // A failure leaves -1, which Start() refuses.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = -1;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }
    bool Answers() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
    static void OwnTree(const std::filesystem::path& p, uid_t uid, gid_t gid) {
        // nftw takes a plain function pointer, so the lambda cannot capture and the ids reach it
        // through statics; calls must not overlap. The lambda returns 0 whatever lchown gives, so
        // the walk goes on past a failure. FTW_PHYS and lchown keep it from following symbolic
        // links.
        static uid_t u;
        static gid_t g;
        u = uid;
        g = gid;
        ::nftw(
            p.c_str(), [](const char* f, const struct stat*, int, FTW*) { return ::lchown(f, u, g), 0; }, 16,
            FTW_PHYS);
    }

    std::filesystem::path dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    bool started_ = false;
};

// A folder's display path from the store ("A\\B\\") as the account names it
// below `top` ("top/A/B"), a "/" inside a name shown as the store shows it.
inline std::string ImapName(const std::string& top, const std::wstring& displayPath) {
    std::wstring out = platform::Utf8ToWide(top);
    std::wstring part;
    for (wchar_t c : displayPath) {
        if (c == L'\\') {
            out += L"/" + part;
            part.clear();
        } else {
            part += c == L'/' ? L'\u2215' : c;
        }
    }
    return platform::WideToUtf8(out);
}

}  // namespace testing_support
