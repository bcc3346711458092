#include "export/engine_link.h"

#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace export_ {

const wchar_t* const kEngineMissingText = L"Unable to open outlook engine";

fs::path C1PelkoOutlookComunicator::EnginePath() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / "morvane-outlook-engine";
}

bool C1PelkoOutlookComunicator::ConnectEngine(const std::wstring& /*storeFolder*/, const std::wstring& /*storeName*/) {
    connected = false;
    const fs::path engine = EnginePath();
    std::error_code ec;
    if (engine.empty() || !fs::is_regular_file(engine, ec) || ::access(engine.c_str(), X_OK) != 0) {
        errorText = kEngineMissingText;
        return false;
    }
    // The engine program and its socket protocol come with their own work;
    // until then a present but unanswering engine is as good as none.
    errorText = L"Can not comunicate with service";
    return false;
}

bool C1PelkoOutlookComunicator::CreateEngineFolder(const std::wstring& /*relativePath*/, int /*classCode*/) {
    return connected;
}

bool C1PelkoOutlookComunicator::SaveEngineItem(const fs::path& /*itemFolder*/, const fs::path& /*target*/) {
    return connected;
}

void C1PelkoOutlookComunicator::CloseEngine() {
    connected = false;
    windowName.clear();
}

}  // namespace export_
