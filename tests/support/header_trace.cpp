#include "header_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <unistd.h>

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

std::vector<int64_t> TracedUnit::all(const std::string& name) const {
  std::vector<int64_t> v;
  for (const auto& f : fields)
    if (f.first == name) v.push_back(f.second);
  return v;
}

bool trace_headers_available() {
  return std::system("ffmpeg -hide_banner -h bsf=trace_headers > /dev/null 2>&1") == 0;
}

std::vector<TracedUnit> trace_headers(const std::string& path, std::string* log) {
  // The path is built by the tests themselves under their temporary directory.
  const std::string command = "ffmpeg -hide_banner -nostats -loglevel info -f hevc -i '" + path +
                              "' -c copy -bsf:v trace_headers -f null - 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  if (log) *log = output;

  static const std::regex field_line(R"(\[trace_headers @ [^\]]+\] \d+\s+(\S+)\s+[01]+\s+=\s+(-?\d+)\s*$)");
  static const std::regex section_line(R"(\[trace_headers @ [^\]]+\] ([A-Z][A-Za-z ]+[a-z])\s*$)");
  std::vector<TracedUnit> units;
  bool in_extradata = false;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    // ffmpeg may end a line with carriage returns of its progress display.
    std::string line = output.substr(start, end - start);
    size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    start = end + 1;
    std::smatch m;
    if (line.find("] Packet:") != std::string::npos) {
      in_extradata = false;
    } else if (line.find("] Extradata") != std::string::npos) {
      in_extradata = true;
    } else if (std::regex_search(line, m, field_line)) {
      if (!units.empty()) units.back().fields.emplace_back(m[1], std::stoll(m[2]));
    } else if (std::regex_search(line, m, section_line)) {
      units.push_back(TracedUnit{m[1], in_extradata, {}});
    }
  }
  return units;
}

std::string write_temp_stream(const std::string& name, const uint8_t* data, size_t size) {
  const char* dir = std::getenv("TEST_TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zbhevc_" + std::to_string(getpid()) + "_" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path;
}

}  // namespace zbhevc_test
