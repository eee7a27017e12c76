/*
 * Takes an encoder through a whole run: applies the settings, connects the callbacks, opens it,
 * submits the frames, flushes and closes. The two callbacks gather access units and reconstructed
 * pictures through one Collector guarded by a mutex. Reconstructions wait in maps keyed by display
 * number and move to the outcome only after Close. Input frames come from a generated pattern or a
 * given clip, in planes padded to multiples of 64.
 */
#include "support/encoder_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "encoder/encoder_context.h"
#include "encoder/video_encoder.h"
#include "zbhevc.h"

namespace zbhevc_test {

namespace {

// State shared by both callbacks; `lock` guards the maps and the outcome behind `out`. The ordered
// maps put pictures into display order, whatever order they arrive in.
struct Collector {
  std::mutex lock;
  EncodeOutcome* out = nullptr;
  int width = 0, height = 0;  // even frame size
  std::map<int, std::vector<uint8_t>> frames;
  std::map<int, int> reference;
};

int on_output(void* user, const uint8_t* data, uint32_t length, int64_t, int key) {
  auto* c = static_cast<Collector*>(user);
  std::lock_guard<std::mutex> guard(c->lock);
  // Each unit is kept on its own and also appended to the stream, so the stream is the
  // concatenation of `units` in call order.
  c->out->units.emplace_back(data, data + length);
  c->out->stream.insert(c->out->stream.end(), data, data + length);
  c->out->key_flags.push_back(key);
  return 0;
}

// Packs the picture row by row, dropping the stride and whatever lies beyond the even frame size.
// The copying is done before the lock is taken, so callbacks on other threads wait only for the
// map updates.
void on_reconstruction(void* user, const zbhevc::ReconstructedPicture* p) {
  auto* c = static_cast<Collector*>(user);
  std::vector<uint8_t> frame;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? c->width / 2 : c->width, h = plane ? c->height / 2 : c->height;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = p->planes[plane] + size_t(y) * size_t(p->strides[plane]);
      frame.insert(frame.end(), row, row + w);
    }
  }
  std::lock_guard<std::mutex> guard(c->lock);
  // A second call for the same display number replaces the frame but still raises the call count,
  // so a test can notice the repeat.
  c->frames[p->display_number] = std::move(frame);
  c->reference[p->display_number] = p->is_reference;
  c->out->reconstruction_calls += 1;
}

}  // namespace

std::vector<uint8_t> test_frame(int width, int height, int d) {
  // Rounds up to a multiple of 64: 64 stays 64, while 65 becomes 128.
  const int w = (width + 63) / 64 * 64, h = (height + 63) / 64 * 64;
  std::vector<uint8_t> f(size_t(w) * size_t(h) * 3 / 2);
  // The noise is seeded from the frame number alone, so a frame comes out the same however often
  // or in whatever order it is made. Each step yields the top five bits, 0 to 31.
  uint32_t noise = 0x12345678u + uint32_t(d) * 7919u;
  auto next = [&]() {
    noise = noise * 1664525u + 1013904223u;
    return int(noise >> 27);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The pattern moves 3 samples left and 1 up per frame, which gives inter prediction real
      // motion to find beneath the noise.
      const int xs = x + 3 * d, ys = y + d;
      int v = ((xs / 13 + ys / 11) & 1) ? 40 + (xs * 2 + ys) % 150 : 200 - (ys * 3) % 90;
      f[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::min(255, v + next()));
    }
  uint8_t* cb = f.data() + size_t(w) * size_t(h);
  uint8_t* cr = cb + size_t(w / 2) * size_t(h / 2);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      cb[size_t(y) * size_t(w / 2) + size_t(x)] = uint8_t(64 + (x * 5 + y + d * 4) % 128);
      cr[size_t(y) * size_t(w / 2) + size_t(x)] = uint8_t(200 - (x + y * 3 + (x ^ y) % 17) % 140);
    }
  return f;
}

std::vector<uint8_t> aligned_frame(const Clip& set, int d) {
  const int w = (set.width + 63) / 64 * 64, h = (set.height + 63) / 64 * 64;
  std::vector<uint8_t> f(size_t(w) * size_t(h) * 3 / 2);
  const std::vector<uint8_t>& in = set.frames[size_t(d)];
  const uint8_t* src = in.data();
  uint8_t* dst = f.data();
  for (int p = 0; p < 3; ++p) {
    const int sw = p ? (set.width + 1) / 2 : set.width, sh = p ? (set.height + 1) / 2 : set.height;
    const int dw = p ? w / 2 : w, dh = p ? h / 2 : h;
    for (int y = 0; y < dh; ++y) {
      // Clamping the row repeats the last one into the padding: with 50 source rows, luma rows 50
      // to 63 all read row 49. Columns are clamped the same way.
      const uint8_t* row = src + size_t(std::min(y, sh - 1)) * size_t(sw);
      for (int x = 0; x < dw; ++x) dst[size_t(y) * size_t(dw) + size_t(x)] = row[std::min(x, sw - 1)];
    }
    src += size_t(sw) * size_t(sh);
    dst += size_t(dw) * size_t(dh);
  }
  return f;
}

std::unique_ptr<IMPEGVideoEncoder> make_encoder(const EncodeSettings& s) {
  std::unique_ptr<IMPEGVideoEncoder> e(CreateZBHEVCEncoder());
  e->SetFrameRate(25.0f);
  e->SetFrameSize(s.width, s.height);
  e->SetGopPattern(s.pattern);
  if (!s.defaults_only) {
    e->SetFixedQps(s.qp_i, s.qp_p, s.qp_b);
    e->SetThreadCount(s.threads);
    e->SetWpp(s.wpp);
    e->SetSao(s.sao);
    e->SetBPyramid(s.bpyramid);
    e->SetDeblocking(s.deblocking);
    e->SetMaxBitRate(s.max_bit_rate, 0);
    e->SetBitRate(s.bit_rate);
    if (s.preset >= 0) e->SetPreset(s.preset);
    e->SetScalingList(s.scaling_list);
    // Main tier, the level chosen from the stream (which also permits the
    // tile rows of large pictures).
    e->SetProfileTierLevel(uint32_t(s.level) << 8);
    if (s.idr_period_ms >= 0) e->SetIdrPeriod(s.idr_period_ms);
  }
  return e;
}

EncodeOutcome encode_frames(const EncodeSettings& s) {
  EncodeOutcome out;
  Collector collector;
  collector.out = &out;
  // Rounds up to even, 35 to 36, because on_reconstruction halves these sizes for the chroma
  // planes.
  collector.width = (s.width + 1) / 2 * 2;
  collector.height = (s.height + 1) / 2 * 2;
  std::unique_ptr<IMPEGVideoEncoder> e = make_encoder(s);
  e->SetOutputCallback(&collector, on_output);
  // The hooks and the decider sit in the context of the concrete encoder class, so this cast
  // relies on the factory returning that class.
  zbhevc::EncoderContext* c = static_cast<zbhevc::RUZOZVideoEncoder*>(e.get())->context();
  c->hooks.user = &collector;
  c->hooks.on_reconstruction = on_reconstruction;
  c->hooks.filter_every_picture = s.filter_every_picture;
  if (s.decider) {
    c->ctu_decider = s.decider;
    c->ctu_decider_user = s.decider_user;
  }
  // Runs after the hooks and the decider are set, so a test can still replace them here.
  if (s.before_open) s.before_open(c);
  out.wavefront = s.wpp != 0;
  out.opened = e->Open(0) == 0;
  if (!out.opened) return out;
  for (int d = 0; d < s.frames; ++d) {
    const std::vector<uint8_t> frame = s.source ? aligned_frame(*s.source, d) : test_frame(s.width, s.height, d);
    InputFrame input{frame.data()};
    if (s.before_frame) s.before_frame(e.get(), d);
    if (e->EncodeFrame(&input, 0, 0, int64_t(d) * 3600) != 0) ++out.refused_frames;
  }
  // The maps are read below without the lock, so this relies on no callback arriving once Close
  // has returned.
  e->Flush();
  e->Close();
  out.recon.width = collector.width;
  out.recon.height = collector.height;
  // Frames are appended in ascending display number. If a number has no reconstruction, the later
  // ones move up, and positions no longer equal display numbers.
  for (auto& [d, frame] : collector.frames) {
    out.recon.frames.push_back(frame);
    out.recon_is_reference.push_back(collector.reference[d]);
  }
  return out;
}

}  // namespace zbhevc_test
