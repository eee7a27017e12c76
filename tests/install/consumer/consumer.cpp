// Codes one grey frame through the installed library's public interface;
// exits 0 when an access unit came out.
#include <zbhevc.h>

#include <cstdio>
#include <vector>

namespace {

int count_units(void* user, const uint8_t*, uint32_t length, int64_t, int) {
  if (length > 0) ++*static_cast<int*>(user);
  return 0;
}

}  // namespace

int main() {
  IMPEGVideoEncoder* encoder = CreateZBHEVCEncoder();
  if (!encoder) return 1;
  int units = 0;
  encoder->SetFrameSize(64, 64);
  encoder->SetGopPattern("I");
  encoder->SetOutputCallback(&units, count_units);
  int status = encoder->Open(0);
  if (status == 0) {
    std::vector<uint8_t> frame(64 * 64 * 3 / 2, 128);
    const InputFrame input{frame.data()};
    status = encoder->EncodeFrame(&input, 0, 0, 0);
    encoder->Flush();
    encoder->Close();
  }
  delete encoder;
  std::printf("status %d, access units %d\n", status, units);
  return status == 0 && units == 1 ? 0 : 1;
}
