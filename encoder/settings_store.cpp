/*
 * Keeps typed settings in a text file that is parsed afresh for each read, with no copy held in
 * memory between calls. A read resolves the path, loads the entries and picks the first one that
 * matches key, name and type. A write creates the directories, takes the update lock, loads the
 * entries, changes or appends one, and swaps in a regenerated file. Readers take no lock: they
 * rely on the rename to see a whole file.
 */
#include "encoder/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace zbhevc {

namespace {

struct Entry {
  std::string key, name, type, value;
};

// A file that cannot be opened gives no entries. The type ends at the first colon after the equals
// sign, so the value may hold colons itself: DumpFilePath=sz:a:b gives type sz and value a:b.
// Blanks are not trimmed.
std::vector<Entry> load(const std::string& path) {
  std::vector<Entry> entries;
  std::ifstream in(path);
  std::string line, key;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    // Values ahead of the first key header belong to no key and are dropped.
    if (eq == std::string::npos || key.empty()) continue;
    size_t colon = line.find(':', eq + 1);
    if (colon == std::string::npos) continue;
    entries.push_back({key, line.substr(0, eq), line.substr(eq + 1, colon - eq - 1), line.substr(colon + 1)});
  }
  return entries;
}

// Key paths compare without regard to case, as the registry's do.
bool same_key(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The type is compared exactly, so a value stored as sz is absent to a dword read. The result
// points into the vector and is valid only while that lives unchanged.
const Entry* find(const std::vector<Entry>& entries, const char* key, const char* name, const char* type) {
  for (const Entry& e : entries)
    if (same_key(e.key, key) && same_key(e.name, name) && e.type == type) return &e;
  return nullptr;
}

void make_parent_directories(const std::string& path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
    mkdir(path.substr(0, p).c_str(), 0700);
}

// Serialises the read-modify-write of the file: the threads of this process
// through a mutex, other processes through an exclusive lock on a lock file
// beside it (held as long as the object lives; -1 when it cannot be had,
// and the update is then refused rather than made unguarded).
class UpdateLock {
 public:
  // The mutex is taken before the lock file is opened and, being a member, is released only after
  // the destructor has closed the descriptor.
  explicit UpdateLock(const std::string& path) : guard_(process_lock()) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~UpdateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  static std::mutex& process_lock() {
    static std::mutex lock;
    return lock;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// Writes the text to a fresh file of its own beside `path` and renames it
// over `path`, so a reader sees the old file or the new one, never a part.
bool replace_file(const std::string& path, const std::string& text) {
  // The temporary file sits in the same directory because a rename replaces atomically only within
  // one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // Flushing to disk before the rename keeps a crash from leaving the final name on unwritten
  // data.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string settings_store_path() {
  if (const char* f = std::getenv("ZBHEVC_SETTINGS_FILE"); f && *f) return f;
  std::string dir;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    dir = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    dir = std::string(h) + "/.config";
  else
    return {};
  return dir + "/zbhevc/settings.txt";
}

bool settings_read_dword(const char* key, const char* name, uint32_t* value) {
  std::string path = settings_store_path();
  if (path.empty()) return false;
  auto entries = load(path);
  const Entry* e = find(entries, key, name, "dword");
  if (!e) return false;
  char* end = nullptr;
  // Base 0 goes by the prefix: 0x10 reads as 16 and 010 as 8.
  unsigned long v = std::strtoul(e->value.c_str(), &end, 0);
  if (end == e->value.c_str()) return false;
  *value = uint32_t(v);
  return true;
}

bool settings_read_string(const char* key, const char* name, char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  std::string path = settings_store_path();
  if (path.empty()) return false;
  auto entries = load(path);
  const Entry* e = find(entries, key, name, "sz");
  if (!e) return false;
  // A longer value is cut and still counts as read: abcdef with capacity 4 yields abc.
  size_t n = e->value.size() < capacity - 1 ? e->value.size() : capacity - 1;
  std::memcpy(buffer, e->value.data(), n);
  buffer[n] = '\0';
  return true;
}

bool settings_write_dword(const char* key, const char* name, uint32_t value) {
  std::string path = settings_store_path();
  if (path.empty()) return false;
  make_parent_directories(path);
  // Locking before the load keeps two writers from starting with the same old content and losing
  // one of the changes.
  UpdateLock lock(path);
  if (!lock.held()) return false;
  auto entries = load(path);
  bool replaced = false;
  for (Entry& e : entries) {
    // The type is not compared here, so an sz value of this name turns into a dword.
    if (same_key(e.key, key) && same_key(e.name, name)) {
      e.type = "dword";
      e.value = std::to_string(value);
      replaced = true;
    }
  }
  if (!replaced) entries.push_back({key, name, "dword", std::to_string(value)});

  std::ostringstream out;
  // Keys keep the order and spelling of their first appearance; later ones that differ only in
  // case merge into that group.
  std::vector<std::string> keys;
  for (const Entry& e : entries) {
    bool seen = false;
    for (const auto& k : keys) seen = seen || same_key(k, e.key.c_str());
    if (!seen) keys.push_back(e.key);
  }
  for (const auto& k : keys) {
    out << '[' << k << "]\n";
    for (const Entry& e : entries)
      if (same_key(e.key, k.c_str())) out << e.name << '=' << e.type << ':' << e.value << '\n';
  }
  return replace_file(path, out.str());
}

}  // namespace zbhevc
