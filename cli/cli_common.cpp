/*
 * Turns command-line words into options, positional arguments, ids and paths, and carries Ctrl-C
 * to running work. ParseArgs builds the Args that Has and Value search afterwards.
 * InstallCtrlCHandler registers a callback that sets one process-wide flag, which the check from
 * CtrlCStop reads when polled. Nothing here resets the flag, so a stop stays requested until the
 * process ends.
 */
#include "cli/cli_common.h"

#include "platform/file_system.h"
#include "platform/text.h"

#include <atomic>
#include <cstdlib>

namespace cli {

namespace {
std::atomic<bool> g_stop{false};

unsigned char StopFlag(void*) { return g_stop.load() ? 1 : 0; }

void OnInterrupt() { g_stop.store(true); }
}  // namespace

std::optional<uint64_t> ParseId(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int base = 10;
    std::string digits = text;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    // strtoull would accept a sign or leading blanks and wrap "-1" to the largest value, so
    // nothing but digits may reach it.
    for (char c : digits) {
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                   : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) return std::nullopt;
    }
    // Sixteen hex digits always fit 64 bits, but 20 decimal digits may not: 99999999999999999999
    // passes here and is refused by the errno test below.
    if (digits.empty() || digits.size() > (base == 16 ? 16u : 20u)) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(v);
}

StopCheck CtrlCStop() { return StopCheck{&StopFlag, nullptr}; }

void InstallCtrlCHandler() { platform::OnInterrupt(&OnInterrupt); }

bool Args::Has(const std::string& name) const {
    for (const auto& o : options)
        if (o.first == name) return true;
    return false;
}

std::optional<std::string> Args::Value(const std::string& name) const {
    for (const auto& o : options)
        if (o.first == name) return o.second;
    return std::nullopt;
}

std::filesystem::path ArgPath(const std::string& utf8) { return platform::PathFromWide(platform::Utf8ToWide(utf8)); }

Args ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& valued) {
    Args a;
    for (int i = first; i < argc; ++i) {
        std::string s = argv[i];
        if (s.size() > 2 && s.rfind("--", 0) == 0) {
            std::string name = s.substr(2);
            std::string value;
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            } else {
                // The next argument is consumed even if it starts with "--"; in last place the
                // option keeps an empty value.
                for (const auto& v : valued) {
                    if (v == name && i + 1 < argc) {
                        value = argv[++i];
                        break;
                    }
                }
            }
            a.options.emplace_back(name, value);
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

}  // namespace cli
