#include "export/eml_writer.h"

#include <vector>

#include <cwchar>
#include <system_error>

#include "export/output_naming.h"
#include "platform/native_file.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace export_ {

// Writes `bytes` as the file `target`, replacing any file of that name as a
// copy would, but never writing through what is there: the bytes go into a
// new file beside it, which is then renamed over it.
bool WriteFileInPlace(const fs::path& target, const std::string& bytes) {
    // A file with no name until it is whole, where the system has them;
    // else (and over a name already taken, which is written over) a
    // ".part" file renamed when complete.
    switch (platform::WriteWholeNewFile(target, bytes.data(), bytes.size())) {
        case platform::WholeFile::Done: return true;
        case platform::WholeFile::Failed: return false;
        case platform::WholeFile::Exists:
        case platform::WholeFile::Unsupported: break;
    }
    fs::path part = target;
    part += ".part";
    platform::NativeFile file;
    platform::FileOpen opened = file.CreateNew(part, /*privateToUser=*/false);
    std::error_code ec;
    if (opened == platform::FileOpen::Exists) {
        // Left by a save that was cut short.
        fs::remove(part, ec);
        opened = file.CreateNew(part, /*privateToUser=*/false);
    }
    if (opened != platform::FileOpen::Ok) return false;
    const bool written = file.WriteAt(0, bytes.data(), bytes.size());
    if (!file.Close() || !written) {
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, target, ec);
    if (!ec) return true;
    fs::remove(part, ec);
    return false;
}

bool EmlWriter::Begin(SaveSession& session) {
    session_ = &session;
    currentFolderPath.clear();
    return true;
}

bool EmlWriter::BeginFolder(const SaveFolder& folder) {
    if (!PrepareOutputFolder(session_->options.destinationPath, RelativeFolderPath(folder.components),
                             currentFolderPath, session_->prompt))
        return false;
    // "N.eml.part" files a save cut short left here go: a file written as
    // a nameless one never meets its ".part" name to replace it.
    std::error_code ec;
    const fs::path here = platform::PathFromWide(session_->options.destinationPath + currentFolderPath);
    std::vector<fs::path> stale;
    for (auto it = fs::directory_iterator(here, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Compared in the system's own characters: a name in any script
        // is read without conversion.
        using Char = fs::path::value_type;
        const fs::path file = it->path().filename();
        const auto& name = file.native();
        static const auto suffix = fs::path(".eml.part").native();
        size_t digits = 0;
        while (digits < name.size() && name[digits] >= Char('0') && name[digits] <= Char('9')) ++digits;
        if (digits == 0 || name.size() != digits + suffix.size() || name.compare(digits, suffix.size(), suffix) != 0)
            continue;
        std::error_code kind;
        if (fs::is_regular_file(fs::symlink_status(it->path(), kind))) stale.push_back(it->path());
    }
    for (const fs::path& f : stale) fs::remove(f, ec);
    return true;
}

void EmlWriter::WriteItemForOutlookExpress(const PreparedItem& item) {
    wchar_t name[32];
    std::swprintf(name, 32, L"%d.eml", static_cast<int>(item.number));
    const fs::path target = platform::PathFromWide(session_->options.destinationPath + currentFolderPath + name);
    if (item.file.empty()) {
        // Built in memory: one write.
        if (WriteFileInPlace(target, item.message)) session_->itemSaved(target);
        return;
    }
    // The built file is not needed after this (the working folder is
    // cleared before the next item), so it is moved when it can be, and
    // copied only across file systems.
    std::error_code ec;
    fs::rename(item.file, target, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(item.file, target, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec) session_->itemSaved(target);
}

}  // namespace export_
