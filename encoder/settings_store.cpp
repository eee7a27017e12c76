#include "encoder/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace zbhevc {

namespace {

struct Entry {
  std::string key, name, type, value;
};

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
    if (eq == std::string::npos || key.empty()) continue;
    size_t colon = line.find(':', eq + 1);
    if (colon == std::string::npos) continue;
    entries.push_back({key, line.substr(0, eq), line.substr(eq + 1, colon - eq - 1), line.substr(colon + 1)});
  }
  return entries;
}

// Key paths compare without regard to case, as the registry's do.
bool same_key(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

const Entry* find(const std::vector<Entry>& entries, const char* key, const char* name, const char* type) {
  for (const Entry& e : entries)
    if (same_key(e.key, key) && same_key(e.name, name) && e.type == type) return &e;
  return nullptr;
}

void make_parent_directories(const std::string& path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
    mkdir(path.substr(0, p).c_str(), 0700);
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
  size_t n = e->value.size() < capacity - 1 ? e->value.size() : capacity - 1;
  std::memcpy(buffer, e->value.data(), n);
  buffer[n] = '\0';
  return true;
}

bool settings_write_dword(const char* key, const char* name, uint32_t value) {
  std::string path = settings_store_path();
  if (path.empty()) return false;
  auto entries = load(path);
  bool replaced = false;
  for (Entry& e : entries) {
    if (same_key(e.key, key) && same_key(e.name, name)) {
      e.type = "dword";
      e.value = std::to_string(value);
      replaced = true;
    }
  }
  if (!replaced) entries.push_back({key, name, "dword", std::to_string(value)});

  std::ostringstream out;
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

  // Write beside the file and rename, so a reader never sees half a file.
  make_parent_directories(path);
  std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream f(temp, std::ios::trunc);
    if (!f) return false;
    f << out.str();
    if (!f.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace zbhevc
