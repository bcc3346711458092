// The platform layer's Windows side: what only Windows has (share modes,
// access lists, wide paths, named pipes). Empty elsewhere, where
// store_open_test, private_temp_test and engine_link_test cover the same.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <thread>

#include "platform/engine_records.h"
#include "platform/native_file.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "store/pst_store.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::wstring OwnSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), size, &size));
    wchar_t* text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text));
    std::wstring out = text;
    LocalFree(text);
    CloseHandle(token);
    return out;
}

// The folder's access list in SDDL form, "D:..." only.
std::wstring DaclOf(const fs::path& p) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return L"(unreadable)";
    wchar_t* text = nullptr;
    std::wstring out = L"(none)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

// Wine keeps no access lists on files here: it shows one made from the
// Unix mode bits, whatever was set.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

TEST(WindowsPlatform, ThePrivateFolderIsInTheUsersTempPathAndAdmitsTheUserAlone) {
    const fs::path p = platform::PrivateTempFolder();
    ASSERT_FALSE(p.empty());
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(p, fs::path(std::wstring(temp, n)) / L"morvane");
    if (UnderWine()) GTEST_SKIP() << "Wine keeps no access lists on files";
    const std::wstring dacl = DaclOf(p);
    // Protected (nothing inherited from the temp folder) and one entry: the user.
    EXPECT_EQ(dacl.rfind(L"D:P", 0), 0u) << dacl;
    EXPECT_NE(dacl.find(OwnSid()), std::wstring::npos) << dacl;
    EXPECT_EQ(std::count(dacl.begin(), dacl.end(), L'('), 1) << dacl;
    // Folders made inside (Temp, the parser's work folders) are private too.
    const fs::path temp2 = p / L"Temp";
    ASSERT_TRUE(platform::MakePrivateFolder(temp2));
    EXPECT_NE(DaclOf(temp2).find(OwnSid()), std::wstring::npos);
}

TEST(WindowsPlatform, AnOpenAccessListOnTheFolderIsClosedAgain) {
    if (UnderWine()) GTEST_SKIP() << "Wine keeps no access lists on files";
    const fs::path p = platform::PrivateTempFolder() / L"reopened";
    fs::remove_all(p);
    ASSERT_TRUE(CreateDirectoryW(p.c_str(), nullptr));  // inherits whatever is above
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL everyone = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &everyone, &defaulted));
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, everyone, nullptr),
              ERROR_SUCCESS);
    LocalFree(sd);
    ASSERT_NE(DaclOf(p).find(L";WD)"), std::wstring::npos);
    ASSERT_TRUE(platform::MakePrivateFolder(p));
    const std::wstring dacl = DaclOf(p);
    EXPECT_EQ(dacl.find(L";WD)"), std::wstring::npos) << dacl;
    EXPECT_NE(dacl.find(OwnSid()), std::wstring::npos) << dacl;
    fs::remove_all(p);
}

TEST(WindowsPlatform, AStoreUnderJapaneseAndFrenchFolderNamesOpensByItsWidePath) {
    ScratchDir dir;
    const fs::path folder = dir.path() / L"\u65e5\u672c\u8a9e" / L"Bo\u00eete de r\u00e9ception";
    fs::create_directories(folder);
    const fs::path store = folder / L"\u00e9t\u00e9 \u30c7\u30fc\u30bf.pst";
    fs::copy_file(StorePath("pstsdk-sample1-unicode.pst"), store);
    // The sample is read-only, and so would be the copy: Windows then
    // refuses to delete it with the scratch folder.
    fs::permissions(store, fs::perms::owner_write, fs::perm_options::add);
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(store)) << platform::WideToUtf8(st.lastError());
    EXPECT_EQ(platform::PathToWide(st.sourcePath()), store.wstring());
    EXPECT_TRUE(st.lastError().empty());
}

TEST(WindowsPlatform, AStoreAnotherProcessHoldsIsRefusedAndOpensOnceLetGo) {
    ScratchDir dir;
    const fs::path store = dir.path() / L"held.pst";
    fs::copy_file(StorePath("pstsdk-sample1-unicode.pst"), store);
    // The sample is read-only, and so would be the copy: Windows then
    // refuses to delete it with the scratch folder.
    fs::permissions(store, fs::perms::owner_write, fs::perm_options::add);
    // Another program, not a handle of ours: ping keeps the file open as its
    // standard input until it is ended.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE in = CreateFileW(store.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = si.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"ping.exe -n 30 127.0.0.1";
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    CloseHandle(in);  // only the other process holds it now
    store::PstStore st;
    EXPECT_FALSE(st.OpenStore(store));
    EXPECT_EQ(st.lastError(), L"Unable to open source file. Please make sure that file is not shared.");
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_TRUE(st.OpenStore(store)) << platform::WideToUtf8(st.lastError());
}

TEST(WindowsPlatform, TheEnginePipeIsTheUsersAndTakesOneServerOnly) {
    const std::wstring name = L"<GUID>" + platform::NewGuidText();
    const fs::path pipeName = platform::EngineSocketPath(name);
    ASSERT_FALSE(pipeName.empty());
    EXPECT_EQ(pipeName.wstring().rfind(L"\\\\.\\pipe\\morvane-" + OwnSid() + L"-", 0), 0u);
    EXPECT_TRUE(platform::EngineSocketPath(L"<GUID>..\\..\\x").empty());
    const platform::LinkHandle server = platform::CreateEnginePipe(pipeName);
    ASSERT_NE(server, platform::kNoLink);
    // A second engine of the same name is refused: the first instance wins.
    EXPECT_EQ(platform::CreateEnginePipe(pipeName), platform::kNoLink);
    // A client that expects another server process does not stay connected.
    EXPECT_EQ(platform::ConnectEnginePipe(pipeName, GetCurrentProcessId() + 4), platform::kNoLink);
    platform::CloseLink(server);
}

TEST(WindowsPlatform, FramesCrossThePipeBothWaysAndTimeOutWhenNothingComes) {
    const fs::path pipeName = platform::EngineSocketPath(L"<GUID>" + platform::NewGuidText());
    const platform::LinkHandle server = platform::CreateEnginePipe(pipeName);
    ASSERT_NE(server, platform::kNoLink);
    platform::LinkHandle client = platform::kNoLink;
    std::thread t([&] { client = platform::ConnectEnginePipe(pipeName, GetCurrentProcessId()); });
    EXPECT_TRUE(platform::AwaitEngineClient(server, 10000));
    t.join();
    ASSERT_NE(client, platform::kNoLink);
    std::vector<uint8_t> big(platform::kFolderRecordSize, 0x5A);
    ASSERT_EQ(platform::WriteFrame(client, {platform::FrameKind::Record, 1125, big}, 5000), platform::IoStatus::Ok);
    EXPECT_EQ(platform::WaitReadable(server, 5000), platform::IoStatus::Ok);
    platform::Frame f;
    ASSERT_EQ(platform::ReadFrame(server, f, 5000), platform::IoStatus::Ok);
    EXPECT_EQ(f.dwData, 1125u);
    EXPECT_EQ(f.block, big);
    ASSERT_EQ(platform::WriteFrame(server, {platform::FrameKind::Result, 1, {}}, 5000), platform::IoStatus::Ok);
    ASSERT_EQ(platform::ReadFrame(client, f, 5000), platform::IoStatus::Ok);
    EXPECT_EQ(f.kind, platform::FrameKind::Result);
    EXPECT_EQ(platform::ReadFrame(client, f, 200), platform::IoStatus::TimedOut);
    platform::CloseLink(server);
    EXPECT_EQ(platform::ReadFrame(client, f, 5000), platform::IoStatus::Closed);
    platform::CloseLink(client);
}

#endif
