/*
 * Produces short I420 clips either by running ffmpeg and cutting its raw output into frames, or by
 * evaluating a sample function at each position of each plane. make_clip picks the route from the
 * content value. The sample functions get plane, position and frame index, and their results are
 * clamped to 8 bits in generated_clip, so they may overshoot. Apart from the noise generator they
 * keep no state, which lets any frame be computed on its own.
 */
#include "support/clip_source.h"

#include <algorithm>
#include <cmath>

#include "support/decoder_check.h"

namespace zbhevc_test {

const char* clip_content_name(ClipContent c) {
  switch (c) {
    case ClipContent::kTestsrc2:
      return "testsrc2";
    case ClipContent::kMandelbrot:
      return "mandelbrot";
    case ClipContent::kLavfiNoise:
      return "lavfinoise";
    case ClipContent::kGradient:
      return "gradient";
    case ClipContent::kNoise:
      return "noise";
    case ClipContent::kText:
      return "text";
    case ClipContent::kMoving:
      return "moving";
    case ClipContent::kPan:
      return "pan";
    case ClipContent::kZoom:
      return "zoom";
    case ClipContent::kSceneCut:
      return "scenecut";
  }
  return "?";
}

namespace {

// Renders through a temporary raw file and returns an empty clip unless the command succeeds and
// the file has exactly the requested number of frames.
Clip lavfi_clip(const std::string& source, int width, int height, int frames, std::string* error) {
  Clip set;
  TempDir dir;
  const std::string path = dir.file("clip.yuv");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string filter = source + "=size=" + size + ":rate=25";
  // nullsrc has no picture content of its own, so geq fills it, with a separate random index per
  // plane to keep the planes from repeating one sequence.
  if (source == "nullsrc") filter += ",format=yuv420p,geq=lum='random(1)*255':cb='random(2)*255':cr='random(3)*255'";
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i \"" + filter + "\" -frames:v " +
                              std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -y " + path;
  std::string output;
  if (run_command(command, &output) != 0) {
    if (error) *error = command + ": " + output;
    return set;
  }
  const std::vector<uint8_t> bytes = read_file(path);
  const size_t frame = i420_frame_bytes(width, height);
  // An exit status of 0 does not prove that all frames were written; the slicing below relies on
  // the full size.
  if (bytes.size() != frame * size_t(frames)) {
    if (error) *error = command + ": " + std::to_string(bytes.size()) + " bytes";
    return set;
  }
  set.width = width;
  set.height = height;
  for (int i = 0; i < frames; ++i)
    set.frames.emplace_back(bytes.begin() + std::ptrdiff_t(frame * size_t(i)),
                            bytes.begin() + std::ptrdiff_t(frame * size_t(i + 1)));
  return set;
}

uint8_t clip8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Sample (x, y) of plane p (0 luma) of frame d.
using SampleFunction = int (*)(int p, int x, int y, int d, uint32_t* noise);

int gradient_sample(int p, int x, int y, int d, uint32_t*) {
  // The sum 3x + 2y + 5d, taken modulo 256, chooses between two ramps with a hard edge between
  // them. At frame 0, (10, 5) sums to 40 and gives 80, while (50, 0) sums to 150 and gives 255 -
  // 50 = 205.
  if (p == 0) return (x * 3 + y * 2 + d * 5) % 256 < 128 ? (x * 3 + y * 2 + d * 5) % 128 * 2 : 255 - (x + y * 3) % 256;
  return p == 1 ? 40 + (x * 2 + d) % 180 : 220 - (y * 3 + d * 2) % 190;
}

// A linear congruential step that relies on 32-bit wrap-around. The top byte is used because the
// low bits of such a generator repeat after short periods. Position is ignored, so the picture
// depends on the order of the calls.
int noise_sample(int, int, int, int, uint32_t* noise) {
  *noise = *noise * 1664525u + 1013904223u;
  return int(*noise >> 24);
}

int text_sample(int p, int x, int y, int d, uint32_t*) {
  if (p) return p == 1 ? 128 + ((x / 8 + y / 6) & 1) * 6 : 128 - ((x / 5) & 1) * 5;
  // Lines of glyph cells 7x11 with strokes chosen per cell by a hash; the
  // page scrolls one sample per frame.
  const int yy = y + d;
  const int cx = x / 7, cy = yy / 13, ix = x % 7, iy = yy % 13;
  // Column 6 and rows 11 and 12 of each 7x13 cell stay blank as the gaps between glyphs and lines.
  if (iy >= 11 || ix == 6) return 235;
  // The hash depends only on the cell in page coordinates, so a glyph keeps its shape while it
  // scrolls. The chroma pattern above ignores d and stands still.
  const uint32_t h = (uint32_t(cx) * 2654435761u) ^ (uint32_t(cy) * 40503u);
  const bool vertical = int((h >> 3) & 3) == ix % 4 && (h & 1);
  const bool horizontal = iy == int((h >> 5) % 11) || (iy == 0 && (h & 4));
  const bool box = ((h >> 9) & 7) == 0 && ix < 5 && iy < 9;
  return vertical || horizontal || box ? 16 + int(h % 24) : 235;
}

int moving_sample(int p, int x, int y, int d, uint32_t*) {
  const int s = p ? 2 : 1;  // chroma samples cover two luma samples
  const int lx = x * s, ly = y * s;
  // The board moves 4 luma samples right and 2 up per frame. The shifts below round negative bx
  // down, so the squares keep their width across zero, where a division would make one twice as
  // wide.
  const int bx = lx - 4 * d, by = ly + 2 * d;
  const bool board = (((bx >> 3) ^ (by >> 3)) & 1) != 0;
  const int cx = 24 + 6 * d, cy = 20 + 3 * d;
  const bool disc = (lx - cx) * (lx - cx) + (ly - cy) * (ly - cy) < 14 * 14;
  // The ramps inside the squares use lx and ly, not bx and by, so they stay fixed to the picture
  // while the board moves over them.
  if (p == 0) return disc ? 250 : board ? 30 + lx % 40 : 180 - ly % 60;
  if (p == 1) return disc ? 90 : board ? 150 : 110;
  return disc ? 200 : board ? 100 : 130;
}

// A texture defined everywhere, so that any shift or scale of it is a true
// motion of the picture: waves of several frequencies and bands with steep edges.
double texture(int p, double u, double v) {
  const double waves =
      60.0 * std::sin(u * 0.13 + v * 0.05) + 40.0 * std::sin(v * 0.21 - u * 0.07) + 15.0 * std::sin((u + v) * 0.61);
  // Bands with edges two samples wide.
  const double b = std::fmod(std::fabs(u * 0.8 + v * 0.3), 40.0);
  // The band has full height 50 for b from 3 to 7 and falls to 0 at 1 and 9. It is 0 on both sides
  // of the wrap from 40 to 0, so no extra edge appears there.
  const double bands = 50.0 * std::clamp(4.0 - std::fabs(b - 5.0), 0.0, 2.0) / 2.0;
  if (p == 0) return 110.0 + waves + bands;
  return p == 1 ? 128.0 + 0.4 * waves : 128.0 - 0.3 * waves + 0.5 * bands;
}

int pan_sample(int p, int x, int y, int d, uint32_t*) {
  const double s = p ? 2.0 : 1.0;
  // Chroma positions are doubled first, so all planes show the same motion. By frame 4 the shift
  // is (5, -3), whole luma samples again.
  return int(std::lround(texture(p, x * s + 1.25 * d, y * s - 0.75 * d)));
}

int zoom_sample(int p, int x, int y, int d, uint32_t*) {
  const double s = p ? 2.0 : 1.0, z = 1.0 / (1.0 + 0.04 * d);
  // Scales about luma position (100, 60), relative to frame 0 and not to the previous frame: frame
  // 2 is magnified 1.08 times. In frame 1 a sample 26 to the right of the centre shows the texture
  // 26 / 1.04 = 25 to the right.
  return int(std::lround(texture(p, 100.0 + (x * s - 100.0) * z, 60.0 + (y * s - 60.0) * z)));
}

Clip generated_clip(SampleFunction sample, int width, int height, int frames) {
  Clip set;
  set.width = width;
  set.height = height;
  // The fixed seed makes repeated calls give the same noise clip; the state runs on through planes
  // and frames, so they differ from each other.
  uint32_t noise = 0x2545F491u;
  for (int d = 0; d < frames; ++d) {
    std::vector<uint8_t> f;
    f.reserve(i420_frame_bytes(width, height));
    for (int p = 0; p < 3; ++p) {
      const int w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.push_back(clip8(sample(p, x, y, d, &noise)));
    }
    set.frames.push_back(std::move(f));
  }
  return set;
}

}  // namespace

Clip make_clip(ClipContent content, int width, int height, int frames, std::string* error) {
  switch (content) {
    case ClipContent::kTestsrc2:
      return lavfi_clip("testsrc2", width, height, frames, error);
    case ClipContent::kMandelbrot:
      return lavfi_clip("mandelbrot", width, height, frames, error);
    case ClipContent::kLavfiNoise:
      return lavfi_clip("nullsrc", width, height, frames, error);
    case ClipContent::kGradient:
      return generated_clip(gradient_sample, width, height, frames);
    case ClipContent::kNoise:
      return generated_clip(noise_sample, width, height, frames);
    case ClipContent::kText:
      return generated_clip(text_sample, width, height, frames);
    case ClipContent::kMoving:
      return generated_clip(moving_sample, width, height, frames);
    case ClipContent::kPan:
      return generated_clip(pan_sample, width, height, frames);
    case ClipContent::kZoom:
      return generated_clip(zoom_sample, width, height, frames);
    case ClipContent::kSceneCut: {
      Clip pan = generated_clip(pan_sample, width, height, frames);
      const Clip moving = generated_clip(moving_sample, width, height, frames);
      // The second half keeps its own frame numbers: with 7 frames, the pan supplies 0 to 2 and
      // the moving pattern continues at its frame 3.
      for (int d = frames / 2; d < frames; ++d) pan.frames[size_t(d)] = moving.frames[size_t(d)];
      return pan;
    }
  }
  return Clip();
}

double clip_psnr(const Clip& a, const Clip& b) {
  double sse = 0.0;
  size_t count = 0;
  // Squared errors of all planes and frames are pooled before the logarithm, so luma carries two
  // thirds of the weight. Only the common part of the two clips is compared; with nothing in
  // common the result is 99 too. A mean squared error of 1 gives about 48.1 dB.
  for (size_t i = 0; i < a.frames.size() && i < b.frames.size(); ++i)
    for (size_t j = 0; j < a.frames[i].size() && j < b.frames[i].size(); ++j) {
      const double e = double(a.frames[i][j]) - double(b.frames[i][j]);
      sse += e * e;
      ++count;
    }
  if (count == 0 || sse == 0.0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(count) / sse);
}

}  // namespace zbhevc_test
