#include "write.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kg::tool {

namespace fs = std::filesystem;

#ifndef _WIN32

FileStamp stamp_of(const struct ::stat& st) {
  FileStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
#ifdef __APPLE__
  s.mtime_sec = st.st_mtimespec.tv_sec;
  s.mtime_nsec = st.st_mtimespec.tv_nsec;
#else
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
#endif
  return s;
}

namespace {

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // The error of the last write may surface only here.
  bool close() {
    if (fd_ < 0) return true;
    return ::close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_;
};

Rewritten left_alone(std::string why) { return Rewritten{std::move(why), FileStamp{}}; }
Failure failed(std::string why) { return Failure(std::move(why)); }

const char* const kChanged = "it has changed since it was read";

std::string ticked(const std::string& s) { return "`" + s + "`"; }

// What is at `name` in `dir` may be replaced: one regular file with one
// link, not a link itself, writable, and the file that was read. Gives the
// rule that leaves it alone, empty when none does.
Expected<std::string> check_entry(int dir, const std::string& name, const FileStamp& read,
                                  struct ::stat* out = nullptr) {
  struct ::stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? failed(kChanged) : failed(std::strerror(errno));
  if (S_ISLNK(st.st_mode))
    return std::string("it is a symbolic link, and `--fix` follows no link: edit the file it points to by hand");
  if (!S_ISREG(st.st_mode)) return failed(kChanged);
  if (st.st_nlink > 1)
    return "it has " + std::to_string(st.st_nlink) +
           " hard links, which a rewrite would part from each other: edit it by hand";
  if (stamp_of(st) != read) return failed(kChanged);
  // Root may write anything; a file without write permission is still one
  // its owner meant to keep as it is.
  if ((st.st_mode & S_IWUSR) == 0 || ::faccessat(dir, name.c_str(), W_OK, 0) != 0)
    return failed("the file is read-only");
  if (out != nullptr) *out = st;
  return std::string();
}

// Whether the file at `name` in `dir` still holds `before`, read through a
// descriptor whose file is the one stamped `read`.
Expected<void> check_content(int dir, const std::string& name, const FileStamp& read, std::string_view before) {
  Fd f(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct ::stat st {};
  if (!f.ok() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || stamp_of(st) != read) return failed(kChanged);
  std::string now;
  now.reserve(before.size() + 1);
  char buf[1 << 16];
  while (now.size() <= before.size()) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::strerror(errno));
    if (n == 0) break;
    now.append(buf, static_cast<size_t>(n));
  }
  if (now != before) return failed(kChanged);
  return {};
}

// A name no one can have planted: the file's own, then 64 random bits.
std::string temporary_name(const std::string& name, std::random_device& random) {
  const uint64_t bits = (static_cast<uint64_t>(random()) << 32) ^ static_cast<uint64_t>(random());
  constexpr char digits[] = "0123456789abcdef";
  std::string out = name.substr(0, 128) + ".kestrelgate-";
  for (int shift = 60; shift >= 0; shift -= 4) out += digits[(bits >> shift) & 0xf];
  return out;
}

// The new file gets the old one's owner and group where that is permitted:
// root may give a file to anyone, others only to a group of their own. Past
// that, the rewritten file is the user's, as after an editor's save.
void take_owner(int fd, const struct ::stat& st) {
  if (::fchown(fd, st.st_uid, st.st_gid) == 0) return;
  const int group = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  static_cast<void>(group);
}

bool write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Expected<Rewritten> rewrite_file(const fs::path& root, const fs::path& path, const FileStamp& read,
                                 std::string_view before, std::string_view after, const WriteHooks& hooks) {
  fs::path base = root.lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
  const fs::path rel = path.lexically_normal().lexically_relative(base);
  std::vector<std::string> names;
  for (const fs::path& part : rel) names.push_back(part.string());
  if (names.empty() ||
      std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n == "." || n == ".."; }))
    return left_alone("it is outside the package, and `--fix` writes only inside it: edit it by hand");
  // The system resolves a `..` after whatever link comes before it: made
  // lexical, it could name another file than the one that was read.
  if (std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; }))
    return left_alone(
        "its path goes up with `..`, which leads where the links before it lead, and `--fix` follows "
        "no link: edit it by hand");

  // Down from the package's folder one name at a time, so that no link
  // planted on the way leads the write out of it.
  Fd dir(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return failed("cannot open the package's folder: " + std::string(std::strerror(errno)));
  std::string walked;
  for (size_t k = 0; k + 1 < names.size(); ++k) {
    walked += (walked.empty() ? "" : "/") + names[k];
    Fd next(::openat(dir.get(), names[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!next.ok()) {
      const int error = errno;
      struct ::stat st {};
      if (::fstatat(dir.get(), names[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return left_alone("it is reached through the symbolic link " + ticked(walked) +
                          ", and `--fix` follows no link: edit it by hand");
      return failed("cannot open " + ticked(walked) + ": " + std::strerror(error));
    }
    dir = std::move(next);
  }
  // Root may write into any folder; one without write permission is still
  // one its owner meant to keep as it is, as a read-only file is.
  struct ::stat folder {};
  if (::fstat(dir.get(), &folder) != 0) return failed(std::strerror(errno));
  if ((folder.st_mode & S_IWUSR) == 0 || ::faccessat(dir.get(), ".", W_OK, 0) != 0)
    return failed("its folder is read-only");
  const std::string& name = names.back();
  struct ::stat st {};
  KG_TOOL_TRY(const std::string rule, check_entry(dir.get(), name, read, &st));
  if (!rule.empty()) return left_alone(rule);

  // A fresh name, created here and nowhere else: a link or file already at
  // it is never opened, only a reason to draw another name.
  std::random_device random;
  std::string temp;
  Fd out;
  for (int attempt = 0; attempt < 16 && !out.ok(); ++attempt) {
    temp = temporary_name(name, random);
    if (hooks.before_create) hooks.before_create(temp);
    out = Fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok() && errno != EEXIST) break;
  }
  if (!out.ok()) return failed("cannot create a temporary file beside it: " + std::string(std::strerror(errno)));
  auto abandon = [&](auto why) {
    out.close();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return Expected<Rewritten>(std::move(why));
  };

  bool written = write_all(out.get(), after);
  int error = errno;
  // The owner first, since a change of owner may clear the mode's set-id bits.
  if (written) take_owner(out.get(), st);
  if (written && ::fchmod(out.get(), st.st_mode & 07777) != 0) {
    written = false;
    error = errno;
  }
  if (written && ::fsync(out.get()) != 0) {
    written = false;
    error = errno;
  }
  // A rename keeps the inode, size and modification time.
  struct ::stat done {};
  if (written && ::fstat(out.get(), &done) != 0) {
    written = false;
    error = errno;
  }
  if (written && !out.close()) {
    written = false;
    error = errno;
  }
  if (!written) return abandon(failed("cannot write a temporary file beside it: " + std::string(std::strerror(error))));

  // The last look before the rename: the content through a descriptor, then
  // the entry itself. What cannot be closed is the window between that look
  // and the rename: a save that lands in it is replaced, as it would be by
  // `cargo fix` or an editor's own save. POSIX has no rename that is
  // conditional on the target.
  if (hooks.before_last_look) hooks.before_last_look();
  if (Expected<void> same = check_content(dir.get(), name, read, before); !same)
    return abandon(std::move(same).failure());
  Expected<std::string> last = check_entry(dir.get(), name, read);
  if (!last) return abandon(std::move(last).failure());
  if (!last->empty()) return abandon(left_alone(*last));
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
    return abandon(failed("cannot replace the file: " + std::string(std::strerror(errno))));
  // The rename is done; syncing the folder makes it last. Some file systems
  // cannot sync a folder, and the file is replaced either way.
  (void)::fsync(dir.get());
  return Rewritten{std::string(), stamp_of(done)};
}

#else

FileStamp stamp_of(const struct ::stat&) { return FileStamp{}; }

Expected<Rewritten> rewrite_file(const fs::path&, const fs::path&, const FileStamp&, std::string_view, std::string_view,
                                 const WriteHooks&) {
  // Without descriptors of folders, the rules above cannot be kept.
  return Failure("`--fix` does not rewrite files on this platform");
}

#endif

}  // namespace kg::tool
