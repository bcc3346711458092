#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace export_ {

// What a save writes: a PST file (or several, split by size), MSG files,
// EML files, or messages in the mail store.
enum class OutputFormat { Pst, Msg, Eml, MailStore };

// The Outlook family (PST, MSG) goes through the engine; the other (the mail
// store, EML) is written here.
constexpr bool IsOutlookFormat(OutputFormat f) { return f == OutputFormat::Pst || f == OutputFormat::Msg; }
// The first format of each family: PST, the mail store.
constexpr bool IsPrimaryFormat(OutputFormat f) { return f == OutputFormat::Pst || f == OutputFormat::MailStore; }
constexpr OutputFormat FormatOf(bool toOutlook, bool primaryFormat) {
    if (toOutlook) return primaryFormat ? OutputFormat::Pst : OutputFormat::Msg;
    return primaryFormat ? OutputFormat::MailStore : OutputFormat::Eml;
}

// The choices of one save, in the order the save job hands them over.
struct SaveOptions {
    OutputFormat format = OutputFormat::Eml;
    bool removeIpmSubtree = false;  // paths start below IPM_SUBTREE / TOP OF PERSONAL FOLDERS
    std::wstring destinationPath;   // output folder; for the mail store, the chosen folder's name
    int32_t oeFolderId = 0;         // the mail store folder chosen in the picker
    int32_t splitIndex = 0;         // PST split choice 0-6
    std::wstring storePrefix;       // prefix of the PST store name, may be empty

    // The format as the options dialog chooses it, family and format apart:
    // PST or MSG (else the mail store or EML), and PST or the mail store
    // (else MSG or EML).
    bool toOutlook() const { return IsOutlookFormat(format); }
    bool primaryFormat() const { return IsPrimaryFormat(format); }
    void SetToOutlook(bool on) { format = FormatOf(on, primaryFormat()); }
    void SetPrimaryFormat(bool on) { format = FormatOf(toOutlook(), on); }
};

}  // namespace export_
