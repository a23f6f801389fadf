// Helpers every test program shares: scratch folders, whole-file reads and
// writes, and pixel checks on read-back pictures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "deadlines.h"

namespace testsupport {

// A fresh folder under the system's temporary folder ("" when none could
// be made); `tag` shows which tests made it.
inline std::string MakeTempDir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("pibbo-" + tag + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made ? std::string(made) : std::string();
}

// Copies a run folder, or its Files/, as the build made it: the program,
// fonts, images, sounds and songs, and none of what the player's own runs
// wrote there (settings, log, screenshots, the score file with its spares,
// locks and temporary files), so that the tests find the same files
// before and after the game has been played from the build.
inline void CopyAsBuilt(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory()) {
      CopyAsBuilt(e.path(), to / name);
      continue;
    }
    const bool playersOwn = from.filename() == "Files" || name.rfind("nuscores.dat", 0) == 0 || name[0] == '.';
    if (!playersOwn) fs::copy_file(e.path(), to / name);
  }
}

// A fresh scratch folder, removed (whatever its permissions) on scope exit.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test") : path_(MakeTempDir(tag)) {}
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Rgb {
  int r, g, b;
};

// The pixel's colour within `tolerance` per channel, and opaque.
inline void ExpectPixel(const Pixmap& p, int x, int y, Rgb want, int tolerance = 3) {
  ASSERT_TRUE(p);
  ASSERT_TRUE(x >= 0 && y >= 0 && x < p->width && y < p->height) << x << "," << y << " is outside";
  const uint8_t* px = p->At(x, y);
  EXPECT_NEAR(px[0], want.r, tolerance) << "red at " << x << "," << y;
  EXPECT_NEAR(px[1], want.g, tolerance) << "green at " << x << "," << y;
  EXPECT_NEAR(px[2], want.b, tolerance) << "blue at " << x << "," << y;
  EXPECT_EQ(px[3], 255) << "alpha at " << x << "," << y;
}

}  // namespace testsupport

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "ends_with_test.h"

namespace testsupport {

// What a step run as another player answered.
struct AsPlayerResult {
  int status = -1;   // the step's exit code: 0 once it has run, 77 when no such player can be had
  std::string said;  // what the step gave back; with 77, why the child could not be made what it needs, when told
};

// In a child of InChild (below): the pipe that takes what it says.
inline int& ChildSaysTo() {
  static int fd = -1;
  return fd;
}

// In a child of InChild: ends it with status 77, as one that could not be
// made what its step needs, `why` being what it says.
[[noreturn]] inline void CannotInChild(const std::string& why) {
  if (write(ChildSaysTo(), why.data(), why.size()) < 0) {
    // Nothing more to tell.
  }
  _exit(77);
}

// Makes this process the user "nobody" (when it is root), in the extra
// group `group` when given (-1 for none); false when that cannot be done.
inline bool BecomeNobody(gid_t group = static_cast<gid_t>(-1)) {
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  const int groups = group == static_cast<gid_t>(-1) ? 0 : 1;
  return nobody && setgroups(groups, &group) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
}

// Runs `step` in a child process once `prepare` has made the child what
// the step needs (status 77 when it could not; it may say why with
// CannotInChild); the step answers text that comes back in `said`. The
// child ends with the test, should the test end first.
inline AsPlayerResult InChild(const std::function<bool()>& prepare, const std::function<std::string()>& step) {
  int out[2];
  AsPlayerResult result;
  if (pipe(out) != 0) return result;
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    EndWithTheTest(test);
    close(out[0]);
    ChildSaysTo() = out[1];
    if (!prepare()) _exit(77);
    StillEndWithTheTest(test);  // again: `prepare` may have made the child another user
    const std::string said = step();
    if (write(out[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(79);
    _exit(0);
  }
  close(out[1]);
  char buffer[1024];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.said.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Runs `step` in a child process as a player who is not root: as root the
// child becomes the user "nobody" (in the extra group `group`, when given;
// -1 for none); otherwise it stays the user we are.
inline AsPlayerResult AsPlayer(const std::function<std::string()>& step, gid_t group = static_cast<gid_t>(-1)) {
  return InChild([group] { return BecomeNobody(group); }, step);
}

// The mode (0555) of a folder no player of AsPlayer may write: its owner
// may not either, as a test that is not root plays as the folder's owner
// (root, who sets the test up, writes it all the same).
inline constexpr std::filesystem::perms kReadOnlyToPlayers =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

}  // namespace testsupport

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>

namespace testsupport {

// Makes this process, when it is not root, the holder of a user namespace
// of its own (its user and group stay what they are), in which it may make
// namespaces of the other kinds: false where the system lets no user have
// one. Root stays as it is.
inline bool UserNamespaceOfItsOwn() {
  if (geteuid() == 0) return true;
  const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  if (unshare(CLONE_NEWUSER) != 0) return false;
  const auto put = [](const char* file, const std::string& text) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return ok;
  };
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uid + " " + uid + " 1") &&
         put("/proc/self/gid_map", gid + " " + gid + " 1");
}

// Gives up every capability, such as those of a user namespace's holder,
// who may pass over the modes of its own user's files.
inline bool WithoutCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capset, &header, none) == 0;
}

// Runs `step` in a child process with mounts of its own: each folder of
// `disks` becomes, in the child only, an empty file system of the given
// size in KiB (a small full disk), the child's user's. Status 77 when the
// child cannot have them, with `said` telling why: only root may mount, or
// a user in a user namespace of its own (the step then runs with no
// capability, as the player); and the mounts are kept from the rest of the
// system by making "/" private in a mount namespace of the child's own,
// which cannot be done where "/" is no mount point (in a chroot, say).
inline AsPlayerResult OnSmallDisks(const std::vector<std::pair<std::string, int>>& disks,
                                   const std::function<std::string()>& step) {
  return InChild(
      [&disks] {
        const auto cannot = [](const std::string& why) { CannotInChild("no small disks of the test's own: " + why); };
        if (!UserNamespaceOfItsOwn())
          cannot(std::string("only root may mount them, and no user namespace of its own could be had (") +
                 std::strerror(errno) + ")");
        if (unshare(CLONE_NEWNS) != 0)
          cannot(std::string("no mount namespace of its own (") + std::strerror(errno) + ")");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          if (errno == EINVAL)
            cannot("/ is no mount point here (a chroot?), so its mounts could not be kept to itself");
          cannot(std::string("/ could not be made private to it (") + std::strerror(errno) + ")");
        }
        for (const auto& [folder, kb] : disks) {
          const std::string options = "size=" + std::to_string(kb) + "k,mode=0755";
          if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            cannot("no tmpfs could be mounted on " + folder + " (" + std::strerror(errno) + ")");
        }
        if (geteuid() != 0 && !WithoutCapabilities())
          cannot(std::string("its capabilities could not be given up (") + std::strerror(errno) + ")");
        return true;
      },
      step);
}

}  // namespace testsupport

#include <sys/wait.h>

#include <cstdio>

namespace testsupport {

// The output of a shell command (its error output too) and its exit status
// (-1 when it did not end of itself or could not be run).
inline std::string RunCommand(const std::string& command, int& status) {
  std::string out;
  status = -1;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

}  // namespace testsupport

#include <poll.h>

#include <chrono>

namespace testsupport {

// What comes from `fd` until `enough` says it is enough, the end comes, or
// `seconds` (times the tests' time scale) pass.
inline std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough, double seconds) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(LimitSeconds(seconds));
  while (!enough(got) && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace testsupport
