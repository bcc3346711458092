#include "mime/mime_builder.h"

#include "mime/nonmail_rewrite.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>
#include "platform/native_file.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>

#include "handoff/conventions.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "platform/trim.h"
#include "store/attachments.h"
#include "store/pst_store.h"

namespace fs = std::filesystem;

namespace mime {

namespace {

// A subnode id that never names an attachment.
constexpr uint64_t kNotAnAttachment = (uint64_t{34768} << 32) | 2427652u;

// Bytes of a file, up to the largest value a store can give.
bool ReadFileBytes(const fs::path& path, std::string& out) {
    out.clear();
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > store::kMaxValueBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<size_t>(size));
    return size == 0 || static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(size)));
}

// Header text as file bytes. ASCII passes as it is; anything else goes as
// UTF-8, which the parser reads first, rather than cut to its low byte.
// The header block always ends its last line: the fields the build adds
// after it would otherwise run on in the last one of the store's.
std::string HeaderBytes(const std::wstring& headers) {
    std::string out;
    out.reserve(headers.size() + 2);
    for (wchar_t c : headers) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += platform::WideToUtf8(std::wstring(1, c));
    }
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out;
}

bool WriteNewFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

std::wstring TrimSpaces(const std::wstring& s) {
    return platform::TrimmedBy(s, [](wchar_t c) { return c == L' '; });
}

std::wstring Escaped(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L'"' || c == L'\\') out += L'\\';
        out += c;
    }
    return out;
}

std::wstring EntryListText(const std::vector<RecipientEntry>& entries) {
    std::wstring out;
    for (const RecipientEntry& e : entries) {
        if (!out.empty()) out += L',';
        // A name without an address is an empty group: no address is made up.
        if (e.address.empty())
            out += L"\"" + Escaped(e.name) + L"\": ;";
        else
            out += L"\"" + Escaped(e.name) + L"\"<" + e.address + L">";
    }
    return out;
}

// Parses "D" digits from `s` at `i`; false when there are none.
bool Number(const std::wstring& s, size_t& i, int& value, int maxDigits) {
    const size_t start = i;
    value = 0;
    while (i < s.size() && i - start < static_cast<size_t>(maxDigits) && s[i] >= L'0' && s[i] <= L'9')
        value = value * 10 + (s[i++] - L'0');
    return i > start;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

int DayOfWeek(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

// Depth of embedded messages being built right now.
int& EmbeddedDepth() {
    thread_local int depth = 0;
    return depth;
}

constexpr int64_t kNoTime = INT64_MIN;

// Seconds since 1970 of a FILETIME after the year 1900 and before 10000;
// kNoTime for any other value.
int64_t UnixSeconds(uint64_t filetime) {
    if (filetime == 0 || filetime > static_cast<uint64_t>(INT64_MAX)) return kNoTime;
    const int64_t seconds = static_cast<int64_t>(filetime / 10000000) - 11644473600LL;
    if (seconds <= -2208988800LL || seconds >= 253402300800LL) return kNoTime;
    return seconds;
}

// A time as a Date field writes it, in the local zone.
std::wstring RfcDate(int64_t seconds) {
    GDateTime* dt = NewLocalDateTime(seconds);
    if (dt == nullptr) return {};
    char* text = g_mime_utils_header_format_date(dt);
    g_date_time_unref(dt);
    std::wstring out = text != nullptr ? platform::Utf8ToWide(text) : std::wstring();
    g_free(text);
    return out;
}

}  // namespace

const wchar_t* const kDeliveryTimeField = handoff::kDeliveryTimeFieldWide;

bool ParseDeliveryTimeText(const std::wstring& text, SystemTime& out) {
    std::wstring s = text;
    const size_t space = s.find(L' ');
    if (space != std::wstring::npos && space > 0) s = s.substr(space + 1);
    size_t i = 0;
    auto skipSpaces = [&] {
        while (i < s.size() && s[i] == L' ') ++i;
    };
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    skipSpaces();
    if (!Number(s, i, month, 2) || i >= s.size() || s[i++] != L'/') return false;
    if (!Number(s, i, day, 2) || i >= s.size() || s[i++] != L'/') return false;
    const size_t yearStart = i;
    if (!Number(s, i, year, 4) || i - yearStart != 4) return false;
    skipSpaces();
    if (!Number(s, i, hour, 2) || i >= s.size() || s[i++] != L':') return false;
    if (!Number(s, i, minute, 2)) return false;
    if (i < s.size() && s[i] == L':') {
        ++i;
        if (!Number(s, i, second, 2)) return false;
    }
    skipSpaces();
    if (i < s.size()) {
        const std::wstring marker = s.substr(i, 2);
        const bool am = marker == L"AM" || marker == L"am";
        const bool pm = marker == L"PM" || marker == L"pm";
        if (!am && !pm) return false;
        i += 2;
        // The hour is written on a 24-hour clock with the marker beside it;
        // a 12-hour reading gives the same time for every text written so.
        if (hour >= 1 && hour <= 12) {
            if (pm && hour < 12) hour += 12;
            if (am && hour == 12) hour = 0;
        }
        skipSpaces();
    }
    if (i != s.size()) return false;
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    out = SystemTime{};
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    out.dayOfWeek = static_cast<uint16_t>(DayOfWeek(year, month, day));
    out.hour = static_cast<uint16_t>(hour);
    out.minute = static_cast<uint16_t>(minute);
    out.second = static_cast<uint16_t>(second);
    return true;
}

fs::path CPelkoMimeHandler::BuildItemMime(const BuildRequest& request) {
    hasDeliveryTime = false;
    MimeKit kit;
    kit.SetBinaryParts(request.binaryParts);
    // A store marks a subject's "RE: " prefix with 0x01 and the prefix's
    // length; an 8-bit subject whose length the reader does not know keeps
    // the two characters, which are no part of the subject.
    std::wstring subject = request.subject;
    if (subject.size() >= 2 && subject.front() == L'\x01') subject.erase(0, 2);
    // Names the build's files; a build in memory may need none.
    std::wstring guid;
    auto guidText = [&guid]() -> const std::wstring& {
        if (guid.empty()) guid = platform::NewGuidText();
        return guid;
    };
    std::wstring charset;

    if (!request.headers.empty()) {
        // A header file that cannot be made is simply not used. A message
        // built in memory reads the headers straight from the text.
        bool loaded = false;
        if (request.output != nullptr) {
            loaded = kit.LoadEmlBytes(HeaderBytes(request.headers));
        } else {
            const fs::path headerFile = request.workFolder / (guidText() + L".eml");
            loaded = WriteNewFile(headerFile, HeaderBytes(request.headers)) && kit.LoadEml(headerFile);
        }
        if (loaded) {
            charset = kit.GetCharset();
            kit.DropAttachments();
            kit.KeepFirstRelatedPart();
            kit.RemoveHeaderField(L"Content-Type");
        }
    }

    // The From of the item's own headers stays as written; without one the
    // sender comes from the store's sender properties.
    if (request.model != nullptr) {
        ApplySender(kit, *request.model);
    } else if (!kit.HasHeaderField(L"From") && kit.GetFrom().empty() && !request.sender.empty()) {
        const std::vector<RecipientEntry> sender = RecipientEntries(request.sender);
        if (!sender.empty()) kit.SetFromEntry({sender.front().name, sender.front().address});
    }
    if (kit.GetSubject().empty()) kit.SetSubject(subject);

    if (request.textBodyMode == 1 && request.noTextAlternative == 0) {
        std::string bytes;
        if (request.bodyBytes)
            bytes = *request.bodyBytes;
        else
            ReadFileBytes(request.bodyFile, bytes);
        kit.AddPlainTextAlternativeBody(DecodeCharsetText(bytes, charset));
    }

    // Content read from files when the message is written: such a message
    // goes to a file, not through memory.
    bool hasFileContent = false;
    if (request.attachments != nullptr) {
        const AttachmentTable& t = *request.attachments;
        auto entry = [](const std::vector<std::wstring>& list, size_t i) {
            return i < list.size() ? list[i] : std::wstring();
        };
        for (size_t i = 0; i < t.filePaths.size(); ++i) {
            try {
                std::wstring derived;
                const SharedBytes held = i < t.contents.size() ? t.contents[i] : nullptr;
                if (held) {
                    if (!kit.AddMemoryAttachment(platform::PathToUtf8(t.filePaths[i].filename()), held, derived))
                        continue;
                } else {
                    hasFileContent = true;
                }
                bool added = held != nullptr || kit.AddFileAttachment(t.filePaths[i], derived);
                if (!added) {
                    kit.SetUtf8Mode(true);
                    added = kit.AddFileAttachment(platform::PathToUtf8(t.filePaths[i]), derived);
                }
                if (!added) continue;
                const size_t k = kit.GetNumAttachments() - 1;
                const std::wstring name = entry(t.displayNames, i);
                const std::wstring cid = entry(t.contentIds, i);
                kit.AddAttachmentHeader(k, L"content-type", entry(t.mimeTypes, i));
                kit.AddAttachmentHeader(k, L"content-iD", cid.empty() ? name : cid);
                kit.AddAttachmentHeader(k, L"Content-Disposition", L"attachment; filename=" + name);
            } catch (const std::exception&) {
                // This attachment is lost; the others still go in.
            }
        }
    }

    MimeBodyApplier applier;
    applier.charset = charset;
    applier.bodyFile = request.bodyFile;
    applier.bodyBytes = request.bodyBytes;
    applier.applyTextBody = request.noTextAlternative != 0;
    applier.applyHtmlBody = request.textBodyMode == 0;
    applier.subject = subject;
    // The body and the date go into the message in memory: the file is
    // written once, not once per step.
    applier.ApplyTo(kit);

    // The Date: the item's own from its headers, as written; else the time
    // it was sent, else the time it arrived, to the second. The arrival
    // time is kept in a field of its own, so that both survive.
    const int64_t submitted = UnixSeconds(request.submitTime);
    const int64_t delivered = UnixSeconds(request.deliveryTime);
    if (!kit.HasHeaderField(L"Date")) {
        if (submitted != kNoTime) {
            kit.SetDateFromUnixTime(submitted);
        } else if (delivered != kNoTime) {
            kit.SetDateFromUnixTime(delivered);
        } else if (request.submitTime == 0 && request.deliveryTime == 0 && !request.deliveryTimeText.empty()) {
            SystemTime when;
            if (ParseDeliveryTimeText(request.deliveryTimeText, when)) {
                deliveryTime = when;
                hasDeliveryTime = true;
                kit.put_EmailDate(when);
                kit.put_LocalDate(when);
            }
        }
    }
    if (delivered != kNoTime) kit.SetHeaderField(kDeliveryTimeField, RfcDate(delivered));
    if (request.model != nullptr && request.writeRecipients) {
        try {
            ApplyRecipients(kit, *request.model);
        } catch (const std::exception&) {
        }
    }
    if (request.nonMail != nullptr) {
        try {
            const std::function<fs::path()> folder =
                request.workFolderOnDemand ? request.workFolderOnDemand
                                           : std::function<fs::path()>([&] { return request.workFolder; });
            ApplyNonMailRewrite(kit, folder, request.nonMail->itemText, request.nonMail->deliveryTime,
                                request.nonMail->typeName);
        } catch (const std::exception&) {
        }
    }
    if (request.output != nullptr && !hasFileContent) {
        // Room for the bodies and for the attachments in base64, so that the
        // buffer rarely grows while the message is written into it.
        uint64_t estimate = 16384 + 2 * request.headers.size() + (request.bodyBytes ? 3 * request.bodyBytes->size() : 0);
        // Base64 makes 78 bytes (76 and CR LF) of every 57.
        if (request.attachments != nullptr)
            estimate += request.attachments->memoryBytes / 57 * 78 + 4096 * request.attachments->size();
        request.output->clear();
        request.output->reserve(static_cast<size_t>(std::min<uint64_t>(estimate, uint64_t{64} << 20)));
        if (!kit.AppendBytesTo(*request.output)) request.output->clear();
        return {};
    }
    const fs::path messageFile = request.workFolder / (guidText() + L".mht");
    if (!kit.SaveEml(messageFile)) return {};
    return messageFile;
}

fs::path BuildItemMime(const BuildRequest& request) {
    try {
        CPelkoMimeHandler handler;
        return handler.BuildItemMime(request);
    } catch (const std::exception&) {
        return {};
    }
}

bool MimeBodyApplier::ApplyTo(MimeKit& kit) const {
    if (!applyTextBody && !applyHtmlBody) return false;
    try {
        std::string bytes;
        if (bodyBytes)
            bytes = *bodyBytes;
        else if (!ReadFileBytes(bodyFile, bytes))
            return false;
        if (!applyHtmlBody) {
            if (!charset.empty()) kit.SetCharset(charset);
            kit.SetUtf8Mode(true);
        }
        // An item without a subject of its own keeps the one its headers gave.
        if (!subject.empty()) kit.SetSubject(subject);
        if (applyHtmlBody) {
            kit.SetUtf8Mode(true);
            kit.SetMbHtmlBody(L"utf-8", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } else {
            std::wstring text = platform::Utf16LeToWide(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                        bytes.size() & ~size_t{1});
            if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
            if (const size_t z = text.find(L'\0'); z != std::wstring::npos) text.resize(z);
            kit.SetTextBody(text, L"text/plain");
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::wstring AttachmentFileName(const std::wstring& displayName) {
    // Only a plain name of our own making: no separators, no control
    // characters, nothing that climbs out, not too long for the file system.
    std::wstring name;
    for (wchar_t c : displayName) {
        const bool bad = c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || c == L':' || c == L'*' || c == L'?' ||
                         c == L'"' || c == L'<' || c == L'>' || c == L'|' || (c >= 0xD800 && c <= 0xDFFF);
        name += bad ? L'_' : c;
    }
    size_t lead = 0;
    while (lead < name.size() && (name[lead] == L'.' || name[lead] == L' ')) ++lead;
    name.erase(0, lead);
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    constexpr size_t kMaxNameBytes = 120;
    if (platform::WideToUtf8(name).size() > kMaxNameBytes) {
        std::wstring ext;
        const size_t dot = name.rfind(L'.');
        if (dot != std::wstring::npos && name.size() - dot <= 12) ext = name.substr(dot);
        std::wstring stem = name.substr(0, name.size() - ext.size());
        while (!stem.empty() && platform::WideToUtf8(stem + ext).size() > kMaxNameBytes) stem.pop_back();
        name = stem + ext;
    }
    if (name.empty()) name = L"attachment";
    return name;
}

fs::path NewAttachmentFile(const fs::path& workFolder, const std::wstring& displayName) {
    if (workFolder.empty()) return {};
    const std::wstring name = AttachmentFileName(displayName);
    for (int n = 1; n <= 100; ++n) {
        const std::wstring candidate = n == 1 ? name : std::to_wstring(n) + L"_" + name;
        // Never through the locale: UTF-8 bytes on POSIX, wide on Windows.
        const fs::path path = workFolder / platform::PathFromWide(candidate);
        platform::NativeFile file;
        const platform::FileOpen r = file.CreateNew(path, /*privateToUser=*/true);
        if (r == platform::FileOpen::Ok) return path;
        if (r != platform::FileOpen::Exists) break;
    }
    const fs::path path = workFolder / platform::PathFromWide(platform::NewGuidText() + L".Bin");
    platform::NativeFile file;
    if (file.CreateNew(path, /*privateToUser=*/true) != platform::FileOpen::Ok) return {};
    return path;
}

fs::path ExtractAttachment(store::PstStore& st, uint64_t subnodeId, const store::SubnodeList& subnodes,
                           std::wstring& mimeType, std::wstring& displayName, std::wstring& contentId,
                           const EmbeddedBuilder& buildEmbedded) {
    return ExtractAttachment(st, subnodeId, subnodes, mimeType, displayName, contentId, buildEmbedded, 0).file;
}

ContentSource ExtractAttachment(store::PstStore& st, uint64_t subnodeId, const store::SubnodeList& subnodes,
                                std::wstring& mimeType, std::wstring& displayName, std::wstring& contentId,
                                const EmbeddedBuilder& buildEmbedded, uint64_t memoryBudget) {
    mimeType.clear();
    displayName.clear();
    contentId.clear();
    if (subnodeId == kNotAnAttachment) return {};
    try {
        store::AttachmentRecord record;
        if (!store::ReadAttachment(st, subnodeId, subnodes, record, true)) return {};
        mimeType = record.mimeType;
        contentId = record.contentId;
        displayName = record.name;

        if (record.embedded) {
            displayName += L".eml";
            // A store can make an embedded message hold itself; stop somewhere.
            if (!buildEmbedded || EmbeddedDepth() >= kMaxEmbeddedDepth) return {};
            struct DepthGuard {
                DepthGuard() { ++EmbeddedDepth(); }
                ~DepthGuard() { --EmbeddedDepth(); }
            } guard;
            return buildEmbedded(record.embeddedProps, record.embeddedSubnodes);
        }
        if (!record.hasData) return {};

        if (memoryBudget > 0 && record.dataFile.empty() && record.inlineData.size() <= memoryBudget) {
            // Named as its file would be: the name's extension gives the
            // content type when the store gives none.
            auto held = std::make_shared<const std::string>(std::move(record.inlineData));
            return ContentSource(platform::PathFromWide(AttachmentFileName(displayName)), std::move(held));
        }
        const fs::path target = NewAttachmentFile(st.GetWorkFolder(), displayName);
        if (!record.dataFile.empty()) {
            const fs::path data = record.TakeDataFile();
            std::error_code ec;
            if (!target.empty()) {
                fs::rename(data, target, ec);
                if (!ec) return target;
                fs::remove(target, ec);
            }
            // The value file is a file of its own in the working folder too.
            return data;
        }
        const std::string& bytes = record.inlineData;
        if (!target.empty() && WriteNewFile(target, bytes)) return target;
        std::error_code ec;
        if (!target.empty()) fs::remove(target, ec);
        const fs::path fallback = st.NewValueFilePath();
        if (!fallback.empty() && WriteNewFile(fallback, bytes)) return fallback;
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

void CollectAttachments(store::PstStore& st, const store::PropertyList& item, const store::SubnodeList& subnodes,
                        AttachmentTable& table, const EmbeddedBuilder& buildEmbedded, bool inMemory) {
    (void)item;
    for (uint64_t nid : store::AttachmentCandidates(subnodes)) {
        if (st.Stopped()) break;
        std::wstring mimeType, displayName, contentId;
        const uint64_t limit = inMemory ? st.memoryValueBytes() : 0;
        const uint64_t budget = table.memoryBytes < limit ? limit - table.memoryBytes : 0;
        const ContentSource source =
            ExtractAttachment(st, nid, subnodes, mimeType, displayName, contentId, buildEmbedded, budget);
        if (!source.empty()) table.Append(mimeType, displayName, source, contentId);
    }
}

std::vector<RecipientEntry> RecipientEntries(const std::wstring& input) {
    std::vector<RecipientEntry> out;
    if (input.empty()) return out;
    std::wstring text = input + L";";
    for (size_t at = text.find(L';'); at != std::wstring::npos && at > 0; at = text.find(L';')) {
        std::wstring entry = text.substr(0, at);
        text.erase(0, at + 1);
        entry = TrimSpaces(entry);
        // A blank entry names nobody.
        if (entry.empty()) continue;
        RecipientEntry e;
        const size_t open = entry.find(L'<');
        const size_t close = entry.rfind(L'>');
        if (open != std::wstring::npos && close != std::wstring::npos && close > open + 1 &&
            close == entry.size() - 1) {
            // "Name<address>", as the recipient table search writes them:
            // the address is there already.
            e.address = TrimSpaces(entry.substr(open + 1, close - open - 1));
            e.name = TrimSpaces(entry.substr(0, open));
            if (e.name.empty()) e.name = e.address;
        } else {
            // A name, kept whole ("Lee, Ann" is one name); an address only
            // when the entry is one.
            e.name = entry;
            if (IsInternetAddress(entry)) e.address = entry;
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::wstring FormatRecipientList(const std::wstring& text) { return EntryListText(RecipientEntries(text)); }

void RewriteRecipients(MimeKit& kit, const std::wstring& to, const std::wstring& cc, const std::wstring& bcc,
                       const std::vector<store::RecipientRow>& recipientTable) {
    ApplyRecipients(kit, BuildRecipientModel(to, cc, bcc, recipientTable));
}

std::wstring SenderFromTransportHeaders(const std::wstring& headers) {
    if (headers.empty()) return {};
    try {
        MimeKit kit;
        if (!kit.LoadEmlBytes(HeaderBytes(headers))) return {};
        return kit.GetFrom();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace mime
