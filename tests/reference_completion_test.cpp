// Reference completion as the encoder runs it: the bordered planes of every
// reference picture replicate the edges of the coded picture (the SPS size),
// each quarter-sample plane equals the standard's interpolation of the
// reconstruction, and the row progress covers only rows whose planes are
// written (read here by other frame threads while later rows are completed,
// so the thread-sanitizer build sees every access the publication orders).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/encoder_context.h"
#include "encoder/picture_store.h"
#include "encoder/video_encoder.h"
#include "support/allocator_may_fail.h"
#include "support/case_name.h"
#include "support/interpolation_model.h"
#include "zbhevc.h"

namespace zbhevc {
namespace {

int on_output(void*, const uint8_t*, uint32_t, int64_t, int) { return 0; }

// Rows and columns, in picture samples, that a luma plane of phase (fx, fy)
// holds once its picture is complete: the full-sample border of 80, less 3
// left and 4 right (or 4 below) where an 8-tap filter reaches past it, and
// the vertical phases built down to 74 rows below the picture.
struct Extent {
  int x0, x1, y0, y1;  // inclusive
};
Extent plane_extent(int fx, int fy, int width, int height) {
  Extent e{-80, width + 79, -80, height + 79};
  if (fx) e = {-77, width + 75, -79, height + 78};
  if (fy) {
    e.y0 = -76;
    e.y1 = height + 74;
  }
  return e;
}

const uint8_t* luma_at(const StorablePicture* p, int plane, int x, int y) {
  return p->luma_planes[plane] + (y + kLumaBorder) * p->luma_stride + x + kLumaBorder;
}

// Compares every luma plane with the model over the samples within `near`
// of an edge of the coded picture, and only rows below `rows_final`.
// Returns the number of mismatches (the first few are reported).
int check_luma_planes(const StorablePicture* p, const model::Plane& coded, int rows_final, int near,
                      const std::string& what) {
  int bad = 0;
  for (int plane = 0; plane < 16; ++plane) {
    const int fx = plane & 3, fy = plane >> 2;
    Extent e = plane_extent(fx, fy, coded.width, coded.height);
    e.y1 = std::min(e.y1, rows_final - 1);
    for (int y = e.y0; y <= e.y1; ++y)
      for (int x = e.x0; x <= e.x1; ++x) {
        const bool edge = x < near || x >= coded.width - near || y < near || y >= coded.height - near;
        if (!edge) x = coded.width - near;  // skip the interior of the row
        const uint8_t want = model::weighted_uni(model::luma_pred_sample(coded, x, y, fx, fy));
        const uint8_t got = *luma_at(p, plane, x, y);
        if (got != want && ++bad <= 5)
          ADD_FAILURE() << what << ": plane " << plane << " at (" << x << ", " << y << ") is " << int(got)
                        << ", the model gives " << int(want);
      }
  }
  return bad;
}

int check_chroma_planes(const StorablePicture* p, const model::Plane coded[2], const std::string& what) {
  int bad = 0;
  for (int c = 0; c < 2; ++c) {
    const int w = coded[c].width, h = coded[c].height;
    for (int y = -kChromaBorder; y < h + kChromaBorder; ++y)
      for (int x = -kChromaBorder; x < w + kChromaBorder; ++x) {
        const uint8_t want = coded[c].samples[std::clamp(y, 0, h - 1) * coded[c].stride + std::clamp(x, 0, w - 1)];
        const uint8_t got = p->chroma_planes[c][(y + kChromaBorder) * p->chroma_stride + x + kChromaBorder];
        if (got != want && ++bad <= 5)
          ADD_FAILURE() << what << ": chroma " << c << " at (" << x << ", " << y << ") is " << int(got)
                        << ", the edge gives " << int(want);
      }
  }
  return bad;
}

struct CompletionCase {
  const char* name;
  int width, height;  // the host's frame size
  int threads;
  int wpp;
  const char* pattern;
  int frames;
  int references;  // among the frames (a trailing B run ends in a P)
};

void PrintTo(const CompletionCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

struct Observer {
  EncoderContext* context = nullptr;
  std::mutex lock;
  int references_checked = 0;
  int in_flight_checks = 0;
  int mismatches = 0;
};

// The slot of the picture the hook reports: its planes are those of the
// frame context that coded it, which is the calling thread's.
PictureSlot* slot_of(EncoderContext* c, const ReconstructedPicture* r) {
  for (int j = 0; j < c->config.frame_thread_count; ++j) {
    const FrameContext& f = c->config.frame_contexts[j];
    if ((f.final_luma && f.final_luma[0] == r->planes[0]) || (f.recon_luma && f.recon_luma[0] == r->planes[0]))
      return f.slot.load();
  }
  return nullptr;
}

// On the picture's own frame thread once it is coded: every row complete.
void on_reconstruction(void* user, const ReconstructedPicture* r) {
  auto* o = static_cast<Observer*>(user);
  PictureSlot* s = slot_of(o->context, r);
  ASSERT_NE(s, nullptr);
  // Only references carry bordered planes.
  for (int plane = 0; plane < 16; ++plane)
    EXPECT_EQ(s->picture->luma_planes[plane] != nullptr, r->is_reference != 0)
        << "picture " << r->display_number << " plane " << plane;
  for (int c = 0; c < 2; ++c)
    EXPECT_EQ(s->picture->chroma_planes[c] != nullptr, r->is_reference != 0)
        << "picture " << r->display_number << " chroma " << c;
  if (!r->is_reference) return;
  EXPECT_EQ(s->row_progress.load(), kRowProgressComplete);
  const model::Plane luma{r->planes[0], r->strides[0], r->width, r->height};
  const model::Plane chroma[2] = {{r->planes[1], r->strides[1], r->width / 2, r->height / 2},
                                  {r->planes[2], r->strides[2], r->width / 2, r->height / 2}};
  const std::string what = "picture " + std::to_string(r->display_number);
  const int bad = check_luma_planes(s->picture, luma, kRowProgressComplete, 12, what) +
                  check_chroma_planes(s->picture, chroma, what);
  std::lock_guard<std::mutex> guard(o->lock);
  ++o->references_checked;
  o->mismatches += bad;
}

// At the start of a row of a picture that references another one still
// being completed: the reference's rows below its published progress are
// final, checked against the model built from its own full-sample rows.
int check_reference_in_flight(void* user, int stage, int frame_thread, int, int row) {
  auto* o = static_cast<Observer*>(user);
  if (stage != 1 || row != 0) return 0;
  const EncoderConfig& k = o->context->config;
  const PictureSlot* s = k.frame_contexts[frame_thread].slot.load();
  const PictureSlot* ref = s ? s->l0_link.load() : nullptr;
  if (!ref) return 0;
  const int progress = ref->row_progress.load();
  if (progress == kRowProgressComplete || progress < 16) return 0;
  const int w = int(k.sps.pic_width_in_luma_samples), h = int(k.sps.pic_height_in_luma_samples);
  // The model reads rows up to 4 below the row it predicts, all final here.
  const int rows = std::min(progress, h);
  std::vector<uint8_t> known(size_t(w) * size_t(h), 0);
  for (int y = 0; y < rows; ++y) std::memcpy(&known[size_t(y) * w], luma_at(ref->picture, 0, 0, y), size_t(w));
  const int bad = check_luma_planes(ref->picture, {known.data(), w, w, h}, progress - 5, 12,
                                    "reference in flight at progress " + std::to_string(progress));
  std::lock_guard<std::mutex> guard(o->lock);
  ++o->in_flight_checks;
  o->mismatches += bad;
  return 0;
}

class ReferenceCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(ReferenceCompletion, PlanesFollowTheCodedPictureAndItsInterpolation) {
  const CompletionCase& c = GetParam();
  std::unique_ptr<IMPEGVideoEncoder> e(CreateZBHEVCEncoder());
  e->SetFrameRate(25.0f);
  e->SetFrameSize(c.width, c.height);
  e->SetGopPattern(c.pattern);
  e->SetThreadCount(c.threads);
  e->SetWpp(c.wpp);
  e->SetFixedQps(30, 32, 34);
  e->SetOutputCallback(nullptr, on_output);
  Observer o;
  o.context = static_cast<RUZOZVideoEncoder*>(e.get())->context();
  o.context->hooks.user = &o;
  o.context->hooks.on_reconstruction = on_reconstruction;
  o.context->seams.user = &o;
  o.context->seams.fail_stage = check_reference_in_flight;
  ASSERT_EQ(e->Open(0), 0);
  int aw = 0, ah = 0;
  e->GetAlignedFrameSize(&aw, &ah);
  // Distinct edge columns and rows, so a border replicated from the wrong
  // column or row shows.
  std::vector<uint8_t> frame(size_t(aw) * size_t(ah) * 3 / 2);
  const int frames = c.frames;
  for (int d = 0; d < frames; ++d) {
    for (size_t i = 0; i < frame.size(); ++i) {
      const size_t x = i % size_t(aw), y = i / size_t(aw);
      frame[i] = uint8_t((x * 5 + y * 3 + (x * y) % 7 + size_t(d) * 11) & 0xFF);
    }
    InputFrame input{frame.data()};
    ASSERT_EQ(e->EncodeFrame(&input, 0, 0, 40 * d), 0);
  }
  e->Flush();
  e->Close();
  EXPECT_EQ(o.references_checked, c.references);
  EXPECT_EQ(o.mismatches, 0);
  // How often a reference was seen part-way depends on the threads' timing.
  RecordProperty("in_flight_checks", o.in_flight_checks);
}

constexpr CompletionCase kCompletionCases[] = {
    // Coded 1920 wide: the two columns past the frame are coded samples.
    {.name = "W1918x1080_Wpp4",
     .width = 1918,
     .height = 1080,
     .threads = 4,
     .wpp = 1,
     .pattern = "IPPP",
     .frames = 3,
     .references = 3},
    {.name = "W72x40_Wpp1",
     .width = 72,
     .height = 40,
     .threads = 1,
     .wpp = 1,
     .pattern = "IBBP",
     .frames = 7,
     .references = 4},
    {.name = "W200x136_NoWpp2",
     .width = 200,
     .height = 136,
     .threads = 2,
     .wpp = 0,
     .pattern = "IPPP",
     .frames = 4,
     .references = 4},
    // One CTU row: the first and the last band in one call.
    {.name = "W64x64_Wpp2",
     .width = 64,
     .height = 64,
     .threads = 2,
     .wpp = 1,
     .pattern = "IBBP",
     .frames = 7,
     .references = 4},
    // Many frame threads and a short downward range: rows of a reference
    // are read while its later rows are completed.
    {.name = "W192x512_Wpp12",
     .width = 192,
     .height = 512,
     .threads = 12,
     .wpp = 1,
     .pattern = "IBBP",
     .frames = 7,
     .references = 4},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ReferenceCompletion, ::testing::ValuesIn(kCompletionCases), zbhevc_test::CaseName());

// A set goes back to the pool with its slot and serves the next reference;
// a set that cannot be allocated leaves the picture reading the pool's
// stand-ins (its coding fails, pictures coding meanwhile stay safe), which
// are neither freed with the picture nor handed out as a set.
TEST(QuarterPlanes, AreLentReturnedAndReusedAndAFailedLendStaysSafe) {
  QuarterPlanePool pool;
  quarter_plane_pool_setup(&pool, 64, 64);
  PictureSlot a(64, 64, 4096), b(64, 64, 4096);
  EXPECT_EQ(a.picture->luma_planes[0], nullptr);
  lend_quarter_planes(&pool, a.picture);
  uint8_t* const lent = a.picture->luma_planes[0];
  ASSERT_NE(lent, nullptr);
  for (int i = 1; i < 16; ++i) EXPECT_NE(a.picture->luma_planes[i], nullptr);
  // Cb and Cr share one block, Cr right after Cb.
  const size_t chroma_bytes = size_t(a.picture->chroma_stride) * size_t(a.picture->chroma_rows);
  ASSERT_NE(a.picture->chroma_planes[0], nullptr);
  EXPECT_EQ(a.picture->chroma_planes[1], a.picture->chroma_planes[0] + chroma_bytes);
  return_quarter_planes(&pool, a.picture);
  EXPECT_EQ(a.picture->luma_planes[15], nullptr);
  EXPECT_EQ(a.picture->chroma_planes[0], nullptr);
  lend_quarter_planes(&pool, b.picture);
  EXPECT_EQ(b.picture->luma_planes[0], lent);

  pool.plane_bytes = size_t(1) << 62;
  EXPECT_ANY_THROW(lend_quarter_planes(&pool, a.picture));
  for (const uint8_t* plane : a.picture->luma_planes) EXPECT_EQ(plane, pool.stand_in_luma);
  for (int c = 0; c < 2; ++c) EXPECT_EQ(a.picture->chroma_planes[c], pool.stand_in_chroma);
  return_quarter_planes(&pool, a.picture);
  for (const uint8_t* plane : a.picture->luma_planes) EXPECT_EQ(plane, nullptr);
  EXPECT_TRUE(pool.spare.empty());
  // Destroying a slot that reads the stand-ins leaves them to the pool.
  auto failed = std::make_unique<PictureSlot>(64, 64, 4096);
  EXPECT_ANY_THROW(lend_quarter_planes(&pool, failed->picture));
  failed.reset();
  EXPECT_NE(pool.stand_in_luma, nullptr);
}

}  // namespace
}  // namespace zbhevc
