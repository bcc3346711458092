#pragma once

// A connection to an IMAP4rev1 account: libetpan speaks the protocol and
// carries the TLS; GnuTLS checks the server's certificate against the
// system's store (or a CA file) before anything of ours is sent. Errors are
// told in words for the user, with the server's own words where it gave
// some, and never carry the password.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

struct mailimap;

namespace export_ {

// How the connection is protected: TLS from the first byte (port 993),
// STARTTLS on the plain port (143), or not at all (only when asked for in
// so many words).
enum class ImapSecurity { Tls, StartTls, PlainText };

// Where and who: everything about an account but its password, which is
// never kept with it.
struct ImapAccountSettings {
    std::string host;
    uint16_t port = 0;  // 0: the security's usual port
    std::string user;
    ImapSecurity security = ImapSecurity::Tls;
    std::filesystem::path caFile;  // empty: the system's certificate store
    // The folder to save under, its names as the user wrote them,
    // "/"-separated; empty for the top of the account.
    std::wstring folder;

    uint16_t EffectivePort() const { return port != 0 ? port : security == ImapSecurity::Tls ? 993 : 143; }
    // imaps://user@host:port/ (no password, ever).
    std::string Url() const;
};

// Reads imaps://user@host[:port]/[folder] or imap://... (STARTTLS unless the
// security is then set otherwise). User and folder may be %-encoded.
bool ParseImapUrl(const std::string& url, ImapAccountSettings& out, std::wstring& error);

// A mailbox as LIST gives it.
struct ImapMailbox {
    std::string wire;  // the name as sent (modified UTF-7)
    char delimiter = 0;
    bool selectable = true;
};

// One message to append.
struct ImapAppend {
    std::string bytes;  // the whole message, CR LF line ends
    bool seen = false;
    bool flagged = false;
    uint64_t internalDate = 0;  // FILETIME; 0: the server's clock
};

struct ImapAppendResult {
    enum class State { Unanswered, Stored, Refused } state = State::Unanswered;
    std::string serverText;  // the server's words on a refusal
};

class ImapConnection {
public:
    ImapConnection();
    ~ImapConnection();
    ImapConnection(const ImapConnection&) = delete;
    ImapConnection& operator=(const ImapConnection&) = delete;

    // Connects, checks the certificate, logs in and learns the account's
    // hierarchy delimiter and personal namespace.
    bool Open(const ImapAccountSettings& settings, const std::string& password);
    void Close();
    bool IsOpen() const { return session_ != nullptr; }

    // Why the last call failed, in words for the user.
    const std::wstring& errorText() const { return error_; }
    // Whether it failed because the connection went (worth a retry) rather
    // than because the server or the certificate said no.
    bool connectionLost() const { return lost_; }
    // The login itself was refused (a retry would only be refused again).
    bool loginRefused() const { return loginRefused_; }

    char delimiter() const { return delimiter_; }
    // The personal namespace's prefix ("INBOX." on some servers), wire form.
    const std::string& personalPrefix() const { return prefix_; }
    bool HasCapability(const char* name) const;

    bool List(std::vector<ImapMailbox>& out);
    bool Create(const std::string& wire);
    // Opens the mailbox read-only; `exists` is its message count.
    bool Examine(const std::string& wire, uint32_t& exists);
    // The values of one header field over every message of the examined
    // mailbox (a message without it gives none).
    bool FetchHeaderValues(const std::string& field, std::set<std::string>& values);
    // Appends the messages, in order. Where the server takes literals
    // without waiting (LITERAL+), they all go out at once and the answers
    // are read after; else one at a time. False when the connection went
    // before every message was answered (the results say which were).
    bool Append(const std::string& wire, const std::vector<const ImapAppend*>& messages,
                std::vector<ImapAppendResult>& results);
    // The same for one message, waiting for the server's go-ahead before
    // the message is sent: a server that cannot take it says so first.
    bool AppendWaiting(const std::string& wire, const ImapAppend& message, ImapAppendResult& result);
    void Logout();

    // How long one read or write may wait, in seconds.
    static constexpr int kTimeoutSeconds = 60;

private:
    bool Fail(const std::wstring& what, int code);
    bool VerifyCertificate(const ImapAccountSettings& settings);
    bool AppendPipelined(const std::string& wire, const std::vector<const ImapAppend*>& messages,
                         std::vector<ImapAppendResult>& results);
    bool ReadCapabilities();

    mailimap* session_ = nullptr;
    std::wstring error_;
    bool lost_ = false;
    bool loginRefused_ = false;
    char delimiter_ = '/';
    std::string prefix_;
    std::set<std::string> capabilities_;  // upper case
    uint32_t tag_ = 0;
    std::string host_;
};

// A FILETIME as a UTC calendar time (times before 1970 are 1970).
struct ImapUtc {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
ImapUtc ImapUtcOf(uint64_t fileTime);
// "dd-Mon-yyyy hh:mm:ss +0000" of a FILETIME, as APPEND takes it.
std::string ImapDate(uint64_t fileTime);
// A quoted string as IMAP takes it (the text must be 7-bit, no CR or LF).
std::string ImapQuoted(const std::string& text);
// Every lone LF made CR LF, as IMAP messages must end their lines.
std::string WithCrLf(std::string bytes);

}  // namespace export_
