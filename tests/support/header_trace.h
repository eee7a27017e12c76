// Reads a byte stream back through ffmpeg's trace_headers bitstream filter,
// so that tests can compare our headers field by field with an independent
// parser.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zbhevc_test {

struct TracedUnit {
  std::string kind;  // "Video Parameter Set", "Sequence Parameter Set", "Picture Parameter Set", "Slice Segment Header"
  bool extradata = false;                               // found in the stream's extradata, not in a packet
  std::vector<std::pair<std::string, int64_t>> fields;  // in bitstream order

  bool has(const std::string& name) const;
  // Value of the first field of that name; fails the current test (and
  // gives -999999) when absent.
  int64_t get(const std::string& name) const;
  // Values of every field of that name, in order.
  std::vector<int64_t> all(const std::string& name) const;
};

// True when an ffmpeg with the trace_headers filter can be run.
bool trace_headers_available();

// Runs the filter over the file and returns every traced unit: first those
// of the extradata (ffmpeg puts the leading parameter sets there; a stream of
// parameter sets alone has nothing else), then those of each packet.
// `log` receives ffmpeg's whole output, for error messages.
std::vector<TracedUnit> trace_headers(const std::string& path, std::string* log = nullptr);

// Writes bytes to a fresh file under the test temporary directory and
// returns its path.
std::string write_temp_stream(const std::string& name, const uint8_t* data, size_t size);

}  // namespace zbhevc_test
