#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/stop.h"

namespace store {
class PstStore;
}
namespace export_ {
class SaveAccount;
struct ImapAccountSettings;
}

namespace cli {

using Json = nlohmann::ordered_json;

// Decimal or 0x-prefixed hexadecimal; nothing on anything else.
std::optional<uint64_t> ParseId(const std::string& text);

// The stop check of the command line: true once Ctrl-C was pressed.
StopCheck CtrlCStop();
void InstallCtrlCHandler();

struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // --name value (value may be empty)
    bool Has(const std::string& name) const;
    std::optional<std::string> Value(const std::string& name) const;
};

// A path given on the command line. Arguments are UTF-8 here on every
// system (on Windows main takes them wide and converts them), and a path is
// made from them without the narrow code page in between.
std::filesystem::path ArgPath(const std::string& utf8);

// Parses "--flag" and "--name value" pairs; `valued` lists the options that
// take a value.
Args ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& valued);

int CmdInfo(const Args& args);
int CmdDump(const Args& args);
int CmdScan(const Args& args);
int CmdShow(const Args& args);
int CmdList(const Args& args);
int CmdSave(const Args& args);

// The save's exit codes: everything saved; nothing saved (the store or the
// output could not be had, or every item was refused); saved in part (some
// items or folders were not saved); stopped by the user (Ctrl-C).
constexpr int kExitSaved = 0;
constexpr int kExitNothingSaved = 1;
constexpr int kExitSavedInPart = 3;
constexpr int kExitStopped = 130;
int SaveExitCode(const export_::SaveAccount& account);
int CmdCheck(const Args& args);
int CmdMailStoreFolders(const Args& args);

// The IMAP account of --imap URL [--imap-security tls|starttls|plain-text]
// [--ca-file FILE], and its password from MORVANE_IMAP_PASSWORD or a prompt
// at the terminal (never from the command line). 0 when all is there, else
// the exit code, the reason printed.
void TakeImapPasswordFromEnvironment();
int ImapAccountFromArgs(const Args& args, export_::ImapAccountSettings& settings, std::string& password);

// What `dump` reports for one node: properties in list order, subnodes,
// recipient text, attachments and, for a folder, its folder facts. Null
// when the node index does not know the node.
Json DumpNode(store::PstStore& st, uint64_t nid);

}  // namespace cli
