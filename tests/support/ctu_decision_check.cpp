// Kept apart from the harness: the decoder check and the mini stream
// assembler each have a record of the same name.
#include "support/ctu_decision_harness.h"
#include "support/decoder_check.h"

namespace zbhevc_test {

std::string check_decision_stream(const std::vector<uint8_t>& stream, const std::vector<DecisionPlanes>& recons,
                                  const std::string& name) {
  TempDir dir;
  const std::string path = dir.file(name + ".hevc");
  if (!write_file(path, stream)) return "cannot write " + path;
  Clip expected;
  expected.width = recons.front().width;
  expected.height = recons.front().height;
  for (const DecisionPlanes& r : recons) expected.frames.push_back(r.i420());
  return check_with_all_decoders(path, expected);
}

std::string check_decision_stream(const std::vector<uint8_t>& stream, const DecisionPlanes& recon,
                                  const std::string& name) {
  return check_decision_stream(stream, std::vector<DecisionPlanes>{recon}, name);
}

}  // namespace zbhevc_test
