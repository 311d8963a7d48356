/*
 * Names the rotated copies of a log file and thins them out. A backup's age comes from the time in
 * its name, not from the file system, so backupName and listBackups must agree on prefix, time
 * format and extension. cleanupBackups lists the directory once, then applies the count, the age
 * and the compression in that order, each step working on what the one before it kept. The steps
 * share one firstError, which later failures do not replace.
 */
#include "utils/logger/backup_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "utils/logger/writers.h"

namespace velmora::logger {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGz = ".gz";

struct Backup {
  fs::path path;
  // Equal for "app-T.log" and "app-T.log.gz", which lets the two count as one backup.
  std::string key;  // the name without ".gz"
  Clock::time_point time;
  bool compressed = false;
};

velmora::Error sysError(const std::string& op, const fs::path& p, int err) {
  return velmora::Error(op + " " + p.string() + ": " + errnoText(err));
}

// The backups of `file` in its directory, newest first.
std::vector<Backup> listBackups(const fs::path& file, velmora::Error& firstError) {
  std::string prefix = file.stem().string() + "-";
  std::string ext = file.extension().string();
  // A bare file name has an empty parent path, which can't be opened as a directory.
  fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so an entry whose type can't be read is skipped without ending the
    // scan.
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    std::string name = it->path().filename().string();
    Backup b{it->path(), name, {}, false};
    if (name.size() > kGz.size() && name.ends_with(kGz)) {
      b.compressed = true;
      b.key = name.substr(0, name.size() - kGz.size());
    }
    // The length test keeps prefix and extension from overlapping in a short name; the length of
    // the middle part below would otherwise wrap around.
    if (!b.key.starts_with(prefix) || !b.key.ends_with(ext) || b.key.size() < prefix.size() + ext.size()) {
      continue;
    }
    auto time =
        parseBackupTime(std::string_view(b.key).substr(prefix.size(), b.key.size() - prefix.size() - ext.size()));
    if (!time) continue;
    b.time = *time;
    backups.push_back(std::move(b));
  }
  if (ec && !firstError) firstError = velmora::Error("can't read log file directory: " + ec.message());
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    // At equal times the greater name comes first, so a ".gz" stands just before its uncompressed
    // twin.
    return a.time != b.time ? a.time > b.time : a.path.filename() > b.path.filename();
  });
  return backups;
}

void removeFile(const fs::path& p, velmora::Error& firstError) {
  // A file that is already gone counts as removed.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT && !firstError) {
    firstError = sysError("remove", p, errno);
  }
}

}  // namespace

fs::path backupName(const fs::path& file, Clock::time_point when) {
  std::string name = file.stem().string() + "-" + formatBackupTime(toLocalTime(when)) + file.extension().string();
  return file.parent_path() / name;
}

velmora::Error cleanupBackups(const fs::path& file, const BackupPolicy& policy, Clock::time_point now) {
  velmora::Error firstError;
  std::vector<Backup> backups = listBackups(file, firstError);

  std::vector<Backup> kept;
  std::set<std::string> seen;
  for (auto& b : backups) {
    seen.insert(b.key);
    // Counts distinct keys, not files. With maxBackups 2 and the files T3.log.gz, T3.log,
    // T2.log.gz, T1.log, `seen` grows 1, 1, 2, 3 and only T1.log is removed.
    if (policy.maxBackups > 0 && seen.size() > static_cast<size_t>(policy.maxBackups)) {
      removeFile(b.path, firstError);
    } else {
      kept.push_back(std::move(b));
    }
  }

  std::vector<Backup> young;
  for (auto& b : kept) {
    // Strictly older: a backup exactly maxAge old stays.
    if (policy.maxAge.count() > 0 && b.time < now - policy.maxAge) {
      removeFile(b.path, firstError);
    } else {
      young.push_back(std::move(b));
    }
  }

  if (policy.compress) {
    for (const auto& b : young) {
      if (b.compressed) continue;
      fs::path dst = b.path;
      dst += std::string(kGz);
      // The original is removed only after gzipFile succeeds, so a failure leaves it in place. A
      // ".gz" already there under that name is overwritten.
      if (auto err = gzipFile(b.path, dst)) {
        if (!firstError) firstError = err;
        continue;
      }
      removeFile(b.path, firstError);
    }
  }
  return firstError;
}

velmora::Error gzipFile(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return sysError("open", src, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(in);
    return sysError("stat", src, err);
  }
  int out = ::open(dst.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return sysError("open", dst, err);
  }
  (void)::fchown(out, st.st_uid, st.st_gid);  // only root may give files away; best effort
  // On success gz takes over `out`, and gzclose closes it; only the failure branch closes it by
  // hand.
  gzFile gz = ::gzdopen(out, "wb");
  if (!gz) {
    ::close(out);
    ::close(in);
    ::unlink(dst.c_str());
    return velmora::Error("can't compress " + src.string() + ": out of memory");
  }
  velmora::Error failure;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = sysError("read", src, errno);
      break;
    }
    if (n == 0) break;
    // gzwrite returns the number of uncompressed bytes it took, so anything other than n is a
    // failure.
    if (::gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      failure = velmora::Error("write " + dst.string() + ": compression failed");
      break;
    }
  }
  ::close(in);
  // gzclose writes out the data still buffered, so a write error may show up only here. It also
  // runs after an earlier failure, to release gz and `out`, and then keeps the earlier error.
  if (::gzclose(gz) != Z_OK && !failure) failure = velmora::Error("write " + dst.string() + ": close failed");
  // A partial file left behind would pass for a finished backup in the next listBackups.
  if (failure) ::unlink(dst.c_str());
  return failure;
}

}  // namespace velmora::logger
