// The Maildir writer through the platform layer alone: non-ASCII folder
// names on the way in and out, messages delivered and marked read, the
// folder ids kept across openings, and a store given as a link refused.
// Runs on Windows as well, where mail_store_test (POSIX calls) does not.
#include <gtest/gtest.h>

#include <algorithm>

#include "export/oe_store.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "tests/test_support.h"

using namespace testing_support;
using namespace export_;
namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::wstring, OeFolderId>> Children(OeStore& store, OeFolderId parent) {
    std::vector<std::pair<std::wstring, OeFolderId>> out;
    OeFolderProps props;
    uint32_t handle = 0;
    if (store.GetFirstSubFolder(parent, props, handle) != OeResult::Ok) return out;
    do out.emplace_back(props.name, props.folderId);
    while (store.GetNextSubFolder(handle, props) == OeResult::Ok);
    store.GetSubFolderClose(handle);
    return out;
}

size_t EntriesIn(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

}  // namespace

TEST(MailStorePaths, NonAsciiFoldersMessagesAndIdsThroughThePlatformLayer) {
    ScratchDir dir;
    // Missing, with a missing parent: made.
    const fs::path root = dir.path() / platform::PathFromWide(L"\u65e5\u672c\u8a9e") / "Maildir";
    const std::wstring french = L"Donn\u00e9es \u00e9t\u00e9", japanese = L"\u53d7\u4fe1\u30c8\u30ec\u30a4";
    OeFolderId frId = 0, jpId = 0;
    uint32_t mid = 0;
    fs::path delivered;
    {
        OeStore store(root);
        ASSERT_TRUE(store.Create()) << platform::WideToUtf8(store.errorText);
        ASSERT_TRUE(store.Initialize()) << platform::WideToUtf8(store.errorText);
        ASSERT_TRUE(store.CreateFolder(kOeRootFolder, french, 0, frId)) << platform::WideToUtf8(store.errorText);
        ASSERT_TRUE(store.CreateFolder(frId, japanese, 0, jpId)) << platform::WideToUtf8(store.errorText);

        std::unique_ptr<OeStoreFolder> folder;
        ASSERT_TRUE(store.OpenFolder(jpId, folder));
        std::unique_ptr<OeStream> stream;
        ASSERT_TRUE(folder->CreateStream(0, stream, mid));
        const std::string text = "Subject: x\r\n\r\nbody\r\n";
        ASSERT_TRUE(stream->Write(text.data(), text.size()));
        ASSERT_TRUE(folder->CommitStream(0, 0, 0, stream, mid));
        delivered = folder->MessagePath(mid);
        EXPECT_EQ(delivered.parent_path(), folder->Directory() / "new");
        EXPECT_EQ(ReadFileBytes(delivered), std::vector<uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(EntriesIn(folder->Directory() / "tmp"), 0u);

        ASSERT_TRUE(folder->MarkMessagesAsRead(true, {mid}));
        const std::string name = platform::PathToUtf8(folder->MessagePath(mid).filename());
        EXPECT_TRUE(name.ends_with(platform::kColonInFileNames ? ":2,S" : ";2,S")) << name;
        EXPECT_FALSE(fs::exists(delivered));
        OeFolderProps props;
        ASSERT_TRUE(folder->GetFolderProperties(props));
        EXPECT_EQ(props.messageCount, 1u);
        EXPECT_EQ(props.unreadCount, 0u);
        EXPECT_EQ(props.name, japanese);
    }
    // Opened again: the same names under the same ids.
    OeStore again(root);
    ASSERT_TRUE(again.Create());
    ASSERT_TRUE(again.Initialize());
    const auto top = Children(again, kOeRootFolder);
    const auto it = std::find_if(top.begin(), top.end(), [&](const auto& f) { return f.first == french; });
    ASSERT_NE(it, top.end());
    EXPECT_EQ(it->second, frId);
    const auto below = Children(again, frId);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].first, japanese);
    EXPECT_EQ(below[0].second, jpId);

    // A store given as a link to a folder is refused, nothing written there.
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::error_code ec;
    fs::create_directory_symlink(elsewhere, dir.path() / "link", ec);
    if (ec) GTEST_SKIP() << "links cannot be made here";
    OeStore linked(dir.path() / "link");
    EXPECT_FALSE(linked.Create());
    EXPECT_NE(linked.errorText.find(L"link"), std::wstring::npos) << platform::WideToUtf8(linked.errorText);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}
