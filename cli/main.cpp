// morvane-cli: the command-line front end for batch work.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "platform/process.h"
#include "platform/temp_paths.h"

namespace {
void Usage() {
    std::cerr << "usage: morvane-cli COMMAND STORE [options]\n"
                 "  --version                          the program's version\n"
                 "  info STORE [--json] [--messages]   header facts and folder nodes\n"
                 "  list STORE --folder NID [--advanced] [--json]  a folder's rows, cards and appointments\n"
                 "  save STORE --format eml|msg|pst|oe --dest DIR [--advanced] [--folders NID,...|--all]\n"
                 "       [--remove-ipm-subtree|--keep-ipm-subtree] [--split 0-6] [--prefix TEXT] [--json]\n"
                 "       exit 0 all saved, 3 saved in part, 1 nothing saved, 130 stopped\n"
                 "       --format oe saves into the mail store (a Maildir): [--mail-store DIR]\n"
                 "       [--oe-folder PATH] (the folder to save under, \"/\"-separated; default the top)\n"
                 "       --format oe --imap imaps://user@host[:port]/[folder] saves into an IMAP account\n"
                 "       [--imap-security tls|starttls|plain-text] [--ca-file FILE]; the password is read\n"
                 "       from MORVANE_IMAP_PASSWORD, else asked for at the terminal\n"
                 "  mail-store-folders [--mail-store DIR|--imap URL ...] [--json]  the mail store's folders\n"
                 "  show STORE --node NID [--out DIR] [--json]  prepares one item as the preview does\n"
                 "  scan STORE [--advanced] [--json]    scans and prints the folder tree\n"
                 "  dump STORE --node NID [--json] [--codepage NAME]\n"
                 "                                     one node's properties, subnodes, recipients,\n"
                 "                                     attachments and folder facts; 8-bit strings\n"
                 "                                     in NAME (default windows-1252)\n"
                 "  check FILE [--json]                strict structural check; exit 0 clean, 1 violations,\n"
                 "                                     2 not a readable store\n"
                 "Ids accept decimal or 0x-prefixed hexadecimal.\n";
}
}  // namespace

int main(int argc, char** argv) {
    // Output is UTF-8 with bare line feeds, byte for byte what other systems
    // print; the arguments are read as UTF-8, which is what the commands take
    // everywhere.
    // The account's password leaves the environment first thing, before
    // anything else could start a program that inherits it.
    cli::TakeImapPasswordFromEnvironment();
    platform::KeepHeapForLargeItems();
    platform::UseBinaryUtf8Output();
    std::vector<std::string> utf8Args = platform::Utf8Arguments(argc, argv);
    std::vector<char*> utf8Argv;
    for (std::string& a : utf8Args) utf8Argv.push_back(a.data());
    utf8Argv.push_back(nullptr);
    argc = static_cast<int>(utf8Args.size());
    argv = utf8Argv.data();
    if (argc < 2) {
        Usage();
        return 2;
    }
    cli::InstallCtrlCHandler();
    // What a run that was killed left in the private folder (work folders
    // holding mail, record lists) goes now that its process is gone.
    platform::RemoveLeftoversOfEndedRuns();
    const std::string cmd = argv[1];
    if (cmd == "--version") {
        std::cout << "morvane-cli " MORVANE_VERSION "\n";
        return 0;
    }
    if (cmd == "info") return cli::CmdInfo(cli::ParseArgs(argc, argv, 2, {}));
    if (cmd == "list") return cli::CmdList(cli::ParseArgs(argc, argv, 2, {"folder"}));
    if (cmd == "save")
        return cli::CmdSave(cli::ParseArgs(argc, argv, 2,
                                           {"format", "dest", "folders", "split", "prefix", "mail-store", "oe-folder",
                                            "imap", "imap-security", "ca-file"}));
    if (cmd == "mail-store-folders")
        return cli::CmdMailStoreFolders(cli::ParseArgs(argc, argv, 2, {"mail-store", "imap", "imap-security", "ca-file"}));
    if (cmd == "show") return cli::CmdShow(cli::ParseArgs(argc, argv, 2, {"node", "out"}));
    if (cmd == "scan") return cli::CmdScan(cli::ParseArgs(argc, argv, 2, {}));
    if (cmd == "check") return cli::CmdCheck(cli::ParseArgs(argc, argv, 2, {}));
    if (cmd == "dump") return cli::CmdDump(cli::ParseArgs(argc, argv, 2, {"node", "codepage"}));
    Usage();
    return 2;
}
