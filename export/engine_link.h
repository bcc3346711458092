#pragma once

#include <filesystem>
#include <string>

namespace export_ {

extern const wchar_t* const kEngineMissingText;

// The link to the companion program that writes PST and MSG files. Until
// that program exists beside ours, connecting fails with its error text and
// a PST or MSG save saves nothing.
class C1PelkoOutlookComunicator {
public:
    virtual ~C1PelkoOutlookComunicator() = default;

    // Where the engine program is looked for: beside our own executable.
    static std::filesystem::path EnginePath();

    bool ConnectEngine(const std::wstring& storeFolder, const std::wstring& storeName);
    bool CreateEngineFolder(const std::wstring& relativePath, int classCode);
    bool SaveEngineItem(const std::filesystem::path& itemFolder, const std::filesystem::path& target);
    void CloseEngine();

    std::wstring errorText;
    std::wstring windowName;
    bool connected = false;
};

}  // namespace export_
