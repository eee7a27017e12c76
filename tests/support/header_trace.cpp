/*
 * Runs ffmpeg over a stream file and turns its log into a list of header units with their named
 * fields. The log is parsed line by line with a little state: a heading opens a unit, a line
 * starting with a digit adds a field to the latest unit, and the packet and extradata lines decide
 * how the units after them are marked. The lookups scan the fields in order, since a name may
 * occur more than once in a unit.
 */
#include "header_trace.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zbhevc_test {

bool TracedUnit::has(const std::string& name) const {
  for (const auto& f : fields)
    if (f.first == name) return true;
  return false;
}

int64_t TracedUnit::get(const std::string& name) const {
  for (const auto& f : fields)
    if (f.first == name) return f.second;
  ADD_FAILURE() << kind << ": no field " << name;
  return -999999;
}

// An absent name gives an empty vector and, unlike get, does not fail the test.
std::vector<int64_t> TracedUnit::all(const std::string& name) const {
  std::vector<int64_t> v;
  for (const auto& f : fields)
    if (f.first == name) v.push_back(f.second);
  return v;
}

bool trace_headers_available() { return std::system("ffmpeg -hide_banner -h bsf=trace_headers > /dev/null 2>&1") == 0; }

std::vector<TracedUnit> trace_headers(const std::string& path, std::string* log) {
  // The path is built by the tests themselves under their temporary directory.
  const std::string command = "ffmpeg -hide_banner -nostats -loglevel info -f hevc -i '" + path +
                              "' -c copy -bsf:v trace_headers -f null - 2>&1";
  std::string output;
  // If the pipe cannot be opened, the output stays empty and so does the returned list.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  if (log) *log = output;

  std::vector<TracedUnit> units;
  bool in_extradata = false;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    // ffmpeg may end a line with carriage returns of its progress display.
    std::string line = output.substr(start, end - start);
    // Only the text after the last carriage return counts: a progress display, a return and then a
    // trace line leave just the trace line.
    size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    start = end + 1;
    // "[trace_headers @ 0x...] <text>"
    const size_t tag = line.find("[trace_headers @ ");
    // A missing tag is passed on as npos, so the single test below covers both a missing tag and a
    // missing bracket.
    const size_t close = tag == std::string::npos ? tag : line.find("] ", tag);
    if (close == std::string::npos) continue;
    const std::string text = line.substr(close + 2);
    // The packet and extradata lines also begin with a capital letter, so they must be tested
    // before the heading case, which would open a unit for them.
    if (text.rfind("Packet:", 0) == 0) {
      in_extradata = false;
    } else if (text.rfind("Extradata", 0) == 0) {
      in_extradata = true;
    } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
      // "<bit position> <name> <bits> = <value>"
      std::istringstream fields(text);
      std::string position, name, bits, equals;
      long long value;
      if (fields >> position >> name >> bits >> equals >> value && equals == "=" && !units.empty())
        units.back().fields.emplace_back(name, value);
    } else if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
      // Trailing dots and spaces are stripped so that callers can compare the kind as a whole
      // string.
      std::string kind = text;
      while (!kind.empty() && (kind.back() == ' ' || kind.back() == '.')) kind.pop_back();
      units.push_back(TracedUnit{kind, in_extradata, {}});
    }
  }
  return units;
}

std::string write_temp_stream(const std::string& name, const uint8_t* data, size_t size) {
  const char* dir = std::getenv("TEST_TMPDIR");
  // The process id keeps tests running in parallel apart. Within one process, the same name
  // overwrites the earlier file.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zbhevc_" + std::to_string(getpid()) + "_" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path;
}

}  // namespace zbhevc_test
