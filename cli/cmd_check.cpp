// morvane-cli check: the strict structural check of a store, one line per
// violation. Exit 0 clean, 1 with violations, 2 when the file is no store.
#include <cstdio>
#include <iostream>

#include "check/pst_check.h"
#include "cli/cli_common.h"

namespace cli {

int CmdCheck(const Args& args) {
    if (args.positional.empty()) {
        std::cerr << "usage: morvane-cli check FILE [--json]\n";
        return 2;
    }
    const std::string file = args.positional[0];
    // No options are passed, so the default limit of 10000 kept violations applies; further ones
    // only raise violationsDropped.
    const check::CheckReport rep = check::CheckStoreFile(ArgPath(file));
    if (args.Has("json")) {
        Json out;
        out["file"] = file;
        out["readable"] = rep.readable;
        // The error key appears only for an unreadable file; the other keys are written either
        // way.
        if (!rep.readable) out["error"] = rep.error;
        out["variant"] = rep.variant;
        Json list = Json::array();
        for (const auto& v : rep.violations) list.push_back(Json{{"kind", v.kind}, {"where", v.where}, {"detail", v.detail}});
        out["violations"] = std::move(list);
        Json counts = Json::object();
        for (const auto& [k, n] : rep.counts) counts[k] = n;
        // Set after the loop, so these two totals replace any checker count stored under the same
        // key.
        counts["violations"] = rep.ViolationCount();
        counts["violationsNotListed"] = rep.violationsDropped;
        out["counts"] = std::move(counts);
        std::cout << out.dump(1) << "\n";
    } else if (rep.readable) {
        for (const auto& v : rep.violations) std::printf("%s\t%s\t%s\n", v.kind.c_str(), v.where.c_str(), v.detail.c_str());
        if (rep.violationsDropped)
            std::printf("... %llu more violation(s) not listed\n", static_cast<unsigned long long>(rep.violationsDropped));
        std::printf("%s: %s store, %llu violation(s)\n", file.c_str(), rep.variant.c_str(),
                    static_cast<unsigned long long>(rep.ViolationCount()));
    }
    // Comes after both output branches: with --json an unreadable file still yields a whole
    // document on stdout before the message goes to stderr.
    if (!rep.readable) {
        std::cerr << file << ": " << rep.error << "\n";
        return 2;
    }
    // Dropped violations count too: 10000 kept and 5 dropped make 10005.
    return rep.ViolationCount() == 0 ? 0 : 1;
}

}  // namespace cli
