#pragma once

// A small file system of its own for a test that needs a full disk or a
// read-only one: a tmpfs of the size asked for, mounted on a scratch folder
// where the test may mount (as root, which CI runs as), unmounted at the
// end. Where it may not, mounted() is false and the test falls back on a
// file-size limit (FileSizeCommand) or is skipped.
#include <cerrno>
#include <string>

#include <sys/mount.h>

#include "tests/test_support.h"

namespace testing_support {

class SmallDisk {
public:
    explicit SmallDisk(size_t kilobytes, bool readOnly = false) {
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
        if (readOnly) flags |= MS_RDONLY;
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // Lazily: a file a test still holds open does not keep it mounted.
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

private:
    ScratchDir dir_;
    bool mounted_ = false;
};

// A command line run with files capped at `kilobytes` (writes past it fail
// with "File too large", as a full disk fails them), for where no small
// file system can be mounted. SIGXFSZ is ignored, so the programs see the
// failed write rather than being ended by it; the setting passes on to the
// engine they start.
inline std::string FileSizeCommand(size_t kilobytes, const std::string& commandLine) {
    // The shell counts the limit in blocks of 512 bytes.
    return "sh -c " + Quote("trap '' XFSZ; ulimit -f " + std::to_string(kilobytes * 2) + "; exec " + commandLine);
}

}  // namespace testing_support
