// Small disks of a test's own: a file system made in a file and mounted
// through a loop device, mounts kept to a child of the test, and a disk
// filled up.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "test_support.h"

namespace testsupport {

// Writes zeros to `file` until the disk (or the writer's quota) takes no
// more: the system's reason then.
inline std::string FillUp(const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  static const char zeros[4096] = {};
  while (write(fd, zeros, sizeof zeros) > 0) {
  }
  const int why = errno;
  close(fd);
  return std::strerror(why);
}

// In a child of the test with mounts of its own (a mount namespace of its
// own, made private): `mount` mounts what `step` needs and answers "" or
// why it could not. Status 77, with why, where the test is not root (the
// mounts here, a tmpfs with quotas and a disk of a file, are root's alone)
// or the mounts could not be made.
inline AsPlayerResult WithMountsOfItsOwn(const std::function<std::string()>& mount,
                                         const std::function<std::string()>& step) {
  return InChild(
      [&mount] {
        if (geteuid() != 0) CannotInChild("only root may mount what the test needs");
        if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          CannotInChild(std::string("no mount namespace of its own (") + std::strerror(errno) + ")");
        const std::string why = mount();
        if (!why.empty()) CannotInChild(why);
        return true;
      },
      step);
}

// Makes a file system of `type` ("ext4", "btrfs" or "xfs") and `mib` MiB
// in the file `image`, and mounts it on `folder` with `options` through a
// loop device (`device`, "/dev/loopN"), which lets it go once it is
// unmounted. "" or why it could not be made.
inline std::string MountImage(const std::string& type, const std::string& image, const std::string& folder,
                              const std::string& options, int mib, std::string& device) {
  const std::string package = type == "ext4" ? "e2fsprogs" : type == "btrfs" ? "btrfs-progs" : "xfsprogs";
  std::string mkfs;
  for (const char* at : {"/usr/sbin/mkfs.", "/sbin/mkfs."})
    if (access((at + type).c_str(), X_OK) == 0) mkfs = at + type;
  if (mkfs.empty()) return "no mkfs." + type + " (the package " + package + ")";
  const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, off_t{mib} << 20) != 0) return "no disk image: " + std::string(std::strerror(errno));
  const pid_t made = fork();
  if (made == 0) {
    const int none = open("/dev/null", O_WRONLY);
    dup2(none, 1);
    dup2(none, 2);
    execl(mkfs.c_str(), mkfs.c_str(), "-q", type == "ext4" ? "-F" : "-f", image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  if (made < 0 || waitpid(made, &status, 0) != made || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    close(fd);
    return "mkfs." + type + " " + image + " failed";
  }
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    close(fd);
    return "no loop devices: /dev/loop-control: " + std::string(std::strerror(errno));
  }
  std::string why = "no free loop device";
  device.clear();
  for (int tries = 0; tries < 10 && device.empty(); ++tries) {  // another may take the free one first
    const int n = ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) break;
    const std::string name = "/dev/loop" + std::to_string(n);
    const int loop = open(name.c_str(), O_RDWR | O_CLOEXEC);
    loop_config config{};
    config.fd = static_cast<uint32_t>(fd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (loop >= 0 && ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
      if (::mount(name.c_str(), folder.c_str(), type.c_str(), 0, options.c_str()) == 0) device = name;
      else
        why = "no " + type + " mounted from " + name + (options.empty() ? "" : " with " + options) + ": " +
              std::strerror(errno);
      close(loop);
      break;
    }
    why = name + ": " + std::strerror(errno);
    if (loop >= 0) close(loop);
  }
  close(control);
  close(fd);
  return device.empty() ? why : "";
}

}  // namespace testsupport
