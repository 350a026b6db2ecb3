// A tmpfs of a given size mounted over an existing folder for one test (a full disk on demand), unmounted at its end.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace plenatrix::testing {

class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& where, const std::string& size) : where_(where) {
    std::string options = "size=" + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  // False where mounting is refused (no privilege); tests then skip.
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

}  // namespace plenatrix::testing
