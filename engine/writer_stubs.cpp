// STAND-INS, to be deleted when the hand-off reader and the MSG and PST
// writers are merged: each fails with a text saying what is missing, so a
// save through the engine ends cleanly instead of writing nothing silently.
#include "engine/engine_writer.h"
#include "engine/handoff.h"

namespace engine {

namespace {

class NotBuiltWriter final : public IEngineWriter {
public:
    explicit NotBuiltWriter(const wchar_t* what) : what_(what) {}
    bool Open(const std::filesystem::path&, const std::wstring&, std::wstring& error) override {
        error = std::wstring(L"The ") + what_ + L" writer is not built into this engine";
        return false;
    }
    bool CreateFolder(const std::wstring&, FolderClass, std::wstring& error) override { return Open({}, {}, error); }
    bool AddItem(const Message&, const std::filesystem::path&, std::wstring& error) override {
        return Open({}, {}, error);
    }
    uint64_t CurrentSize() const override { return 0; }
    bool Close(std::filesystem::path&, std::wstring&, std::wstring&) override { return true; }

private:
    const wchar_t* what_;
};

}  // namespace

std::unique_ptr<IEngineWriter> MakeMsgWriter() { return std::make_unique<NotBuiltWriter>(L"MSG"); }
std::unique_ptr<IEngineWriter> MakePstWriter() { return std::make_unique<NotBuiltWriter>(L"PST"); }

bool ReadHandoff(const std::filesystem::path&, const std::filesystem::path&, Message&, std::wstring& error) {
    error = L"The hand-off reader is not built into this engine";
    return false;
}

}  // namespace engine
