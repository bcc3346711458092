#include "export/imap_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>

#include "platform/process.h"
#include "platform/text.h"

namespace export_ {

namespace {

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The server's words on the last command, if it said any.
std::string ServerWords(mailimap* s) {
    if (s == nullptr || s->imap_response == nullptr) return {};
    return s->imap_response;
}

// A response line's tag, state word and the text after them.
struct Tagged {
    std::string tag, state, text;
};

Tagged SplitTagged(const std::string& line) {
    Tagged t;
    const size_t a = line.find(' ');
    if (a == std::string::npos) return t;
    t.tag = line.substr(0, a);
    const size_t b = line.find(' ', a + 1);
    t.state = Upper(line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
    if (b != std::string::npos) t.text = line.substr(b + 1);
    return t;
}

// The length of a literal that ends a response line ("{123}"), else -1.
long long TrailingLiteral(const std::string& line) {
    if (line.size() < 3 || line.back() != '}') return -1;
    const size_t open = line.rfind('{');
    if (open == std::string::npos) return -1;
    long long n = 0;
    for (size_t i = open + 1; i + 1 < line.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
        n = n * 10 + (line[i] - '0');
        if (n > (1LL << 40)) return -1;
    }
    return n;
}

}  // namespace

ImapConnection::ImapConnection() = default;
ImapConnection::~ImapConnection() { Close(); }

void ImapConnection::Close() {
    if (session_ != nullptr) mailimap_free(session_);
    session_ = nullptr;
}

void ImapConnection::Logout() {
    if (session_ != nullptr) mailimap_logout(session_);
    Close();
}

bool ImapConnection::Fail(const std::wstring& what, int code) {
    lost_ = code == MAILIMAP_ERROR_STREAM || code == MAILIMAP_ERROR_CONNECTION_REFUSED ||
            code == MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION;
    std::wstring text = what;
    if (code == MAILIMAP_ERROR_STREAM) {
        text += L": the connection to " + W(host_) + L" was lost.";
    } else if (code == MAILIMAP_ERROR_CONNECTION_REFUSED) {
        text += L": " + W(host_) + L" cannot be reached.";
    } else if (code == MAILIMAP_ERROR_PARSE || code == MAILIMAP_ERROR_PROTOCOL) {
        text += L": the server's answer could not be read.";
    } else if (const std::string said = ServerWords(session_); !said.empty()) {
        text += L": the server said \"" + W(said) + L"\"";
    } else {
        text += L".";
    }
    error_ = text;
    // A connection that broke, or whose state is no longer known, is not used again.
    if (lost_ || code == MAILIMAP_ERROR_PARSE || code == MAILIMAP_ERROR_PROTOCOL) Close();
    return false;
}

bool ImapConnection::HasCapability(const char* name) const { return capabilities_.count(Upper(name)) != 0; }

bool ImapConnection::ReadCapabilities() {
    capabilities_.clear();
    mailimap_capability_data* caps = nullptr;
    const int r = mailimap_capability(session_, &caps);
    if (r != MAILIMAP_NO_ERROR) return Fail(L"The server's capabilities could not be read", r);
    for (clistiter* it = clist_begin(caps->cap_list); it != nullptr; it = clist_next(it)) {
        const auto* c = static_cast<struct mailimap_capability*>(clist_content(it));
        if (c->cap_type == MAILIMAP_CAPABILITY_NAME && c->cap_data.cap_name != nullptr)
            capabilities_.insert(Upper(c->cap_data.cap_name));
        else if (c->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && c->cap_data.cap_auth_type != nullptr)
            capabilities_.insert("AUTH=" + Upper(c->cap_data.cap_auth_type));
    }
    mailimap_capability_data_free(caps);
    return true;
}

namespace {

struct TlsName {
    std::string host;
};

// Names the server in the handshake, so that a host serving several names
// presents the certificate of this one.
void SetServerName(mailstream_ssl_context* context, void* data) {
    mailstream_ssl_set_server_name(context, const_cast<char*>(static_cast<TlsName*>(data)->host.c_str()));
}

}  // namespace

bool ImapConnection::VerifyCertificate(const ImapAccountSettings& settings) {
    carray* chain = mailstream_get_certificate_chain(session_->imap_stream);
    if (chain == nullptr || carray_count(chain) == 0) {
        if (chain != nullptr) mailstream_certificate_chain_free(chain);
        error_ = L"The server " + W(settings.host) + L" showed no certificate.";
        Close();
        return false;
    }
    std::vector<gnutls_x509_crt_t> certs;
    bool readable = true;
    for (unsigned i = 0; i < carray_count(chain) && i < 16; ++i) {
        const auto* der = static_cast<MMAPString*>(carray_get(chain, i));
        gnutls_x509_crt_t crt = nullptr;
        if (gnutls_x509_crt_init(&crt) < 0) {
            readable = false;
            break;
        }
        gnutls_datum_t d{reinterpret_cast<unsigned char*>(der->str), static_cast<unsigned>(der->len)};
        if (gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER) < 0) {
            gnutls_x509_crt_deinit(crt);
            readable = false;
            break;
        }
        certs.push_back(crt);
    }
    mailstream_certificate_chain_free(chain);
    std::wstring problem;
    gnutls_x509_trust_list_t trust = nullptr;
    if (!readable) {
        problem = L"its certificate cannot be read";
    } else if (gnutls_x509_trust_list_init(&trust, 0) < 0) {
        problem = L"no list of trusted certificates could be made";
        trust = nullptr;
    } else if (settings.caFile.empty()) {
        if (gnutls_x509_trust_list_add_system_trust(trust, 0, 0) <= 0)
            problem = L"this system's certificate store holds no certificate (give a CA file)";
    } else {
        const std::string file = platform::WideToUtf8(platform::PathToWide(settings.caFile));
        int n = gnutls_x509_trust_list_add_trust_file(trust, file.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0);
        if (n <= 0) n = gnutls_x509_trust_list_add_trust_file(trust, file.c_str(), nullptr, GNUTLS_X509_FMT_DER, 0, 0);
        if (n <= 0) problem = L"the CA file " + platform::PathToWide(settings.caFile) + L" holds no certificate";
    }
    if (problem.empty()) {
        gnutls_typed_vdata_st data[2] = {};
        data[0].type = GNUTLS_DT_DNS_HOSTNAME;
        data[0].data = reinterpret_cast<unsigned char*>(const_cast<char*>(settings.host.c_str()));
        data[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
        data[1].data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
        unsigned status = 0;
        const int r = gnutls_x509_trust_list_verify_crt2(trust, certs.data(), static_cast<unsigned>(certs.size()), data,
                                                         2, 0, &status, nullptr);
        if (r < 0) {
            problem = L"its certificate could not be checked (" + W(gnutls_strerror(r)) + L")";
        } else if (status != 0) {
            gnutls_datum_t words{};
            if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &words, 0) >= 0) {
                std::string said = reinterpret_cast<const char*>(words.data);
                while (!said.empty() && (said.back() == ' ' || said.back() == '.')) said.pop_back();
                problem = L"its certificate does not verify: " + W(said);
                gnutls_free(words.data);
            } else {
                problem = L"its certificate does not verify";
            }
        }
    }
    if (trust != nullptr) gnutls_x509_trust_list_deinit(trust, 1);
    for (gnutls_x509_crt_t c : certs) gnutls_x509_crt_deinit(c);
    if (problem.empty()) return true;
    error_ = L"The server " + W(settings.host) + L" cannot be trusted: " + problem + L". Nothing was sent to it.";
    Close();
    return false;
}

bool ImapConnection::Open(const ImapAccountSettings& settings, const std::string& password) {
    Close();
    error_.clear();
    lost_ = loginRefused_ = false;
    host_ = settings.host;
    platform::IgnoreBrokenPipes();
    session_ = mailimap_new(0, nullptr);
    if (session_ == nullptr) {
        error_ = L"Out of memory.";
        return false;
    }
    mailimap_set_timeout(session_, kTimeoutSeconds);
    TlsName name{settings.host};
    const uint16_t port = settings.EffectivePort();
    int r = settings.security == ImapSecurity::Tls
                ? mailimap_ssl_connect_with_callback(session_, settings.host.c_str(), port, SetServerName, &name)
                : mailimap_socket_connect(session_, settings.host.c_str(), port);
    if (r != MAILIMAP_NO_ERROR_AUTHENTICATED && r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
        const std::wstring where = W(settings.host) + L" port " + std::to_wstring(port);
        if (r == MAILIMAP_ERROR_SSL) {
            error_ = L"No TLS connection could be made with " + where + L".";
            lost_ = true;
            Close();
            return false;
        }
        return Fail(L"No connection to " + where, r == MAILIMAP_ERROR_STREAM ? MAILIMAP_ERROR_CONNECTION_REFUSED : r);
    }
    if (settings.security == ImapSecurity::StartTls) {
        if (!ReadCapabilities()) return false;
        if (!HasCapability("STARTTLS")) {
            error_ = L"The server " + W(settings.host) +
                     L" does not offer STARTTLS; use imaps:// (port 993), or plain text if you mean it.";
            Close();
            return false;
        }
        r = mailimap_socket_starttls_with_callback(session_, SetServerName, &name);
        if (r != MAILIMAP_NO_ERROR) return Fail(L"STARTTLS failed", r);
    }
    if (settings.security != ImapSecurity::PlainText && !VerifyCertificate(settings)) return false;
    if (!ReadCapabilities()) return false;
    if (HasCapability("LOGINDISABLED")) {
        error_ = L"The server " + W(settings.host) + L" takes no password on this connection (LOGINDISABLED).";
        Close();
        return false;
    }
    r = mailimap_login(session_, settings.user.c_str(), password.c_str());
    if (r != MAILIMAP_NO_ERROR) {
        loginRefused_ = r == MAILIMAP_ERROR_LOGIN;
        return Fail(L"The login as " + W(settings.user) + L" was refused", r);
    }
    // The capabilities may differ once logged in.
    if (!ReadCapabilities()) return false;
    delimiter_ = '/';
    prefix_.clear();
    bool fromNamespace = false;
    if (HasCapability("NAMESPACE")) {
        mailimap_namespace_data* ns = nullptr;
        if (mailimap_namespace(session_, &ns) == MAILIMAP_NO_ERROR && ns != nullptr) {
            if (ns->ns_personal != nullptr && ns->ns_personal->ns_data_list != nullptr) {
                clistiter* it = clist_begin(ns->ns_personal->ns_data_list);
                if (it != nullptr) {
                    const auto* info = static_cast<mailimap_namespace_info*>(clist_content(it));
                    if (info->ns_prefix != nullptr) prefix_ = info->ns_prefix;
                    if (info->ns_delimiter != 0) delimiter_ = info->ns_delimiter;
                    fromNamespace = info->ns_delimiter != 0;
                }
            }
            mailimap_namespace_data_free(ns);
        }
        if (session_ == nullptr) return false;
    }
    if (!fromNamespace) {
        clist* result = nullptr;
        r = mailimap_list(session_, "", "", &result);
        if (r != MAILIMAP_NO_ERROR) return Fail(L"The account's folders could not be listed", r);
        for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
            const auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
            if (mb->mb_delimiter != 0) delimiter_ = mb->mb_delimiter;
        }
        mailimap_list_result_free(result);
    }
    return true;
}

bool ImapConnection::List(std::vector<ImapMailbox>& out) {
    out.clear();
    if (session_ == nullptr) return false;
    clist* result = nullptr;
    const int r = mailimap_list(session_, "", "*", &result);
    if (r != MAILIMAP_NO_ERROR) return Fail(L"The account's folders could not be listed", r);
    for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
        const auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
        ImapMailbox box;
        box.wire = mb->mb_name != nullptr ? mb->mb_name : "";
        box.delimiter = mb->mb_delimiter;
        box.selectable = !(mb->mb_flag != nullptr && mb->mb_flag->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
                           mb->mb_flag->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT);
        if (mb->mb_flag != nullptr && mb->mb_flag->mbf_oflags != nullptr)
            for (clistiter* o = clist_begin(mb->mb_flag->mbf_oflags); o != nullptr; o = clist_next(o)) {
                const auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(o));
                if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && flag->of_flag_ext != nullptr &&
                    Upper(flag->of_flag_ext) == "NONEXISTENT")
                    box.selectable = false;
            }
        if (!box.wire.empty()) out.push_back(std::move(box));
    }
    mailimap_list_result_free(result);
    return true;
}

bool ImapConnection::Create(const std::string& wire) {
    if (session_ == nullptr) return false;
    const int r = mailimap_create(session_, wire.c_str());
    if (r != MAILIMAP_NO_ERROR) return Fail(L"The folder " + W(wire) + L" could not be made", r);
    return true;
}

bool ImapConnection::Examine(const std::string& wire, uint32_t& exists) {
    exists = 0;
    if (session_ == nullptr) return false;
    const int r = mailimap_examine(session_, wire.c_str());
    if (r != MAILIMAP_NO_ERROR) return Fail(L"The folder " + W(wire) + L" could not be opened", r);
    if (session_->imap_selection_info != nullptr) exists = session_->imap_selection_info->sel_exists;
    return true;
}

bool ImapConnection::FetchHeaderValues(const std::string& field, std::set<std::string>& values) {
    if (session_ == nullptr) return false;
    clist* names = clist_new();
    clist_append(names, strdup(field.c_str()));
    mailimap_section* section = mailimap_section_new_header_fields(mailimap_header_list_new(names));
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att(mailimap_fetch_att_new_body_peek_section(section));
    mailimap_set* set = mailimap_set_new_interval(1, 0);
    clist* result = nullptr;
    const int r = mailimap_fetch(session_, set, type, &result);
    mailimap_set_free(set);
    mailimap_fetch_type_free(type);
    if (r != MAILIMAP_NO_ERROR) return Fail(L"The folder's messages could not be read", r);
    const std::string lead = Upper(field) + ":";
    for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
        const auto* att = static_cast<mailimap_msg_att*>(clist_content(it));
        for (clistiter* a = clist_begin(att->att_list); a != nullptr; a = clist_next(a)) {
            const auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC ||
                item->att_data.att_static->att_type != MAILIMAP_MSG_ATT_BODY_SECTION)
                continue;
            const mailimap_msg_att_body_section* body = item->att_data.att_static->att_data.att_body_section;
            if (body == nullptr || body->sec_body_part == nullptr) continue;
            // Folded lines joined, then each field's value trimmed.
            std::string text(body->sec_body_part, body->sec_length);
            std::string unfolded;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
                    ++i;
                    continue;
                }
                unfolded += text[i];
            }
            size_t pos = 0;
            while (pos < unfolded.size()) {
                size_t end = unfolded.find('\n', pos);
                if (end == std::string::npos) end = unfolded.size();
                std::string line = unfolded.substr(pos, end - pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (Upper(line.substr(0, lead.size())) == lead) {
                    std::string v = line.substr(lead.size());
                    const size_t b = v.find_first_not_of(" \t");
                    const size_t e = v.find_last_not_of(" \t");
                    if (b != std::string::npos) values.insert(v.substr(b, e - b + 1));
                }
                pos = end + 1;
            }
        }
    }
    mailimap_fetch_list_free(result);
    return true;
}

namespace {

std::string FlagList(const ImapAppend& m) {
    std::string f;
    if (m.seen) f += "\\Seen";
    if (m.flagged) f += f.empty() ? "\\Flagged" : " \\Flagged";
    return "(" + f + ")";
}

}  // namespace

bool ImapConnection::Append(const std::string& wire, const std::vector<const ImapAppend*>& messages,
                            std::vector<ImapAppendResult>& results) {
    results.assign(messages.size(), {});
    if (session_ == nullptr) {
        lost_ = true;
        return false;
    }
    if (HasCapability("LITERAL+")) return AppendPipelined(wire, messages, results);
    for (size_t i = 0; i < messages.size(); ++i)
        if (!AppendWaiting(wire, *messages[i], results[i])) {
            if (lost_ || session_ == nullptr) return false;
        }
    return true;
}

bool ImapConnection::AppendWaiting(const std::string& wire, const ImapAppend& message, ImapAppendResult& result) {
    result = {};
    if (session_ == nullptr) {
        lost_ = true;
        return false;
    }
    mailimap_flag_list* flags = mailimap_flag_list_new_empty();
    if (message.seen) mailimap_flag_list_add(flags, mailimap_flag_new_seen());
    if (message.flagged) mailimap_flag_list_add(flags, mailimap_flag_new_flagged());
    mailimap_date_time* date = nullptr;
    if (message.internalDate != 0) {
        const ImapUtc u = ImapUtcOf(message.internalDate);
        date = mailimap_date_time_new(u.day, u.month, u.year, u.hour, u.minute, u.second, 0);
    }
    const int r = mailimap_append(session_, wire.c_str(), flags, date, message.bytes.data(), message.bytes.size());
    mailimap_flag_list_free(flags);
    if (date != nullptr) mailimap_date_time_free(date);
    if (r == MAILIMAP_NO_ERROR) {
        result.state = ImapAppendResult::State::Stored;
        return true;
    }
    if (r == MAILIMAP_ERROR_APPEND) {
        result.state = ImapAppendResult::State::Refused;
        result.serverText = ServerWords(session_);
        return true;
    }
    return Fail(L"A message could not be sent", r);
}

bool ImapConnection::AppendPipelined(const std::string& wire, const std::vector<const ImapAppend*>& messages,
                                     std::vector<ImapAppendResult>& results) {
    mailstream* s = session_->imap_stream;
    const std::string box = ImapQuoted(wire);
    std::vector<std::string> tags(messages.size());
    bool sent = true;
    for (size_t i = 0; i < messages.size() && sent; ++i) {
        const ImapAppend& m = *messages[i];
        char tag[24];
        std::snprintf(tag, sizeof tag, "M%u", ++tag_);
        tags[i] = tag;
        std::string head = tags[i] + " APPEND " + box + " " + FlagList(m);
        if (m.internalDate != 0) head += " \"" + ImapDate(m.internalDate) + "\"";
        head += " {" + std::to_string(m.bytes.size()) + "+}\r\n";
        sent = mailstream_write(s, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
               mailstream_write(s, m.bytes.data(), m.bytes.size()) == static_cast<ssize_t>(m.bytes.size()) &&
               mailstream_write(s, "\r\n", 2) == 2;
    }
    if (!sent || mailstream_flush(s) != 0) return Fail(L"The messages could not be sent", MAILIMAP_ERROR_STREAM);
    size_t answered = 0;
    MMAPString* line = mmap_string_new("");
    std::string text;
    bool ok = true;
    while (answered < messages.size()) {
        char* got = mailstream_read_line_remove_eol(s, line);
        if (got == nullptr) {
            ok = false;
            break;
        }
        text.assign(got);
        // An untagged response may carry literals: read past them.
        for (long long n = TrailingLiteral(text); n >= 0; n = TrailingLiteral(text)) {
            std::string skip(static_cast<size_t>(std::min<long long>(n, 65536)), '\0');
            for (long long left = n; left > 0;) {
                const ssize_t k = mailstream_read(s, skip.data(), static_cast<size_t>(std::min<long long>(left, 65536)));
                if (k <= 0) {
                    left = -1;
                    ok = false;
                    break;
                }
                left -= k;
            }
            if (!ok) break;
            got = mailstream_read_line_remove_eol(s, line);
            if (got == nullptr) {
                ok = false;
                break;
            }
            text.assign(got);
        }
        if (!ok) break;
        if (text.rfind("* ", 0) == 0) {
            if (Upper(text.substr(0, 6)) == "* BYE ") {
                error_ = L"The server ended the connection: \"" + W(text.substr(6)) + L"\"";
            }
            continue;
        }
        if (text.rfind("+", 0) == 0) continue;  // a go-ahead nobody waits for
        const Tagged t = SplitTagged(text);
        const auto at = std::find(tags.begin(), tags.end(), t.tag);
        if (at == tags.end()) continue;
        ImapAppendResult& res = results[static_cast<size_t>(at - tags.begin())];
        if (res.state != ImapAppendResult::State::Unanswered) continue;
        if (t.state == "OK") {
            res.state = ImapAppendResult::State::Stored;
        } else {
            res.state = ImapAppendResult::State::Refused;
            res.serverText = t.text;
        }
        ++answered;
    }
    mmap_string_free(line);
    if (!ok) {
        const std::wstring bye = error_;
        Fail(L"The connection went while messages were being sent", MAILIMAP_ERROR_STREAM);
        if (bye.rfind(L"The server ended", 0) == 0) error_ = bye;
        return false;
    }
    return true;
}

}  // namespace export_
