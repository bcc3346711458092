#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace export_ {

// The choices of one save, in the order the save job hands them over.
struct SaveOptions {
    bool toOutlook = false;         // PST or MSG; else the mail store or EML
    bool primaryFormat = false;     // PST or the mail store; else MSG or EML
    bool removeIpmSubtree = false;  // paths start below IPM_SUBTREE / TOP OF PERSONAL FOLDERS
    std::wstring destinationPath;   // output folder; for the mail store, the chosen folder's name
    int32_t oeFolderId = 0;         // the mail store folder chosen in the picker
    int32_t splitIndex = 0;         // PST split choice 0-6
    std::wstring storePrefix;       // prefix of the PST store name, may be empty
};

}  // namespace export_
