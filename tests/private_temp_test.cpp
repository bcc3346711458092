// The private temporary folder is a folder of our own whatever TMPDIR says:
// never the shared folder itself, never one someone else planted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "export/output_naming.h"
#include "platform/temp_paths.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& value) {
        if (const char* v = std::getenv("TMPDIR")) old_ = v;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpDir() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

std::string OwnName() { return "morvane-" + std::to_string(::getuid()); }

TEST(PrivateTempFolder, IsAlwaysAClosedFolderOfOurOwnInsideTmpdir) {
    ScratchDir shared;
    // Like /tmp: everybody may write, sticky.
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    ScopedTmpDir env(shared.path().string());
    const fs::path p = platform::PrivateTempFolder();
    EXPECT_EQ(p, shared.path() / OwnName());
    EXPECT_TRUE(S_ISDIR(ModeOf(p)));
    EXPECT_EQ(ModeOf(p) & 0777, 0700u);
    // Nothing was made in the shared folder but our own.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(shared.path())) {
        EXPECT_EQ(e.path().filename(), OwnName());
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(PrivateTempFolder, APlantedLinkOrOpenFolderIsRefusedOrClosed) {
    {
        // A link of the expected name, to a folder the planter controls: refused,
        // and nothing is written into its target.
        ScratchDir shared, planted;
        ASSERT_EQ(::chmod(planted.path().c_str(), 0777), 0);
        fs::create_directory_symlink(planted.path(), shared.path() / OwnName());
        ScopedTmpDir env(shared.path().string());
        EXPECT_TRUE(platform::PrivateTempFolder().empty());
        EXPECT_TRUE(fs::is_empty(planted.path()));
    }
    {
        // A plain file in its place: refused.
        ScratchDir shared;
        WriteFileBytes(shared.path() / OwnName(), {'x'});
        ScopedTmpDir env(shared.path().string());
        EXPECT_TRUE(platform::PrivateTempFolder().empty());
    }
    {
        // Our own folder left open to others (an old version, a careless
        // umask): closed before use. A folder of another owner cannot be
        // made here without privileges; the owner check refuses it.
        ScratchDir shared;
        fs::create_directory(shared.path() / OwnName());
        ASSERT_EQ(::chmod((shared.path() / OwnName()).c_str(), 0777), 0);
        ScopedTmpDir env(shared.path().string());
        EXPECT_EQ(platform::PrivateTempFolder(), shared.path() / OwnName());
        EXPECT_EQ(ModeOf(shared.path() / OwnName()) & 0777, 0700u);
    }
    {
        // A relative or missing TMPDIR is not trusted: /tmp's own folder.
        ScopedTmpDir env("relative/dir");
        EXPECT_EQ(platform::PrivateTempFolder(), fs::path("/tmp") / OwnName());
    }
}

}  // namespace
