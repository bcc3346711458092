// A build without an IMAP library: every account is out of reach, and says
// so.
#include "export/imap_client.h"

namespace export_ {

ImapConnection::ImapConnection() = default;
ImapConnection::~ImapConnection() = default;

// session_ is left null, so IsOpen() stays false. lost_ is set false on purpose: connectionLost()
// tells a caller that a retry is worth it, and here a retry could only fail the same way.
bool ImapConnection::Open(const ImapAccountSettings&, const std::string&) {
    error_ = L"This build of the program cannot reach IMAP accounts.";
    lost_ = false;
    return false;
}
void ImapConnection::Close() {}
void ImapConnection::Logout() {}
bool ImapConnection::HasCapability(const char*) const { return false; }
bool ImapConnection::List(std::vector<ImapMailbox>&) { return false; }
bool ImapConnection::Create(const std::string&) { return false; }
bool ImapConnection::Examine(const std::string&, uint32_t& exists) {
    exists = 0;
    return false;
}
bool ImapConnection::FetchHeaderValues(const std::string&, std::set<std::string>&) { return false; }
// Gives one Unanswered result per message, so a caller that walks the results by message index
// stays in range and counts none as stored or refused.
bool ImapConnection::Append(const std::string&, const std::vector<const ImapAppend*>& messages,
                            std::vector<ImapAppendResult>& results) {
    results.assign(messages.size(), {});
    return false;
}
bool ImapConnection::AppendWaiting(const std::string&, const ImapAppend&, ImapAppendResult& result) {
    result = {};
    return false;
}

}  // namespace export_
