/*
 * Checks the text settings file and the timing report that it switches on. The SettingsFile
 * fixture points an environment variable at a path in a fresh temporary directory, so a test first
 * writes its settings and only then reads them or opens an encoder. The report is checked twice:
 * as text from hand-fed counters, and as a file that the encoder appends to when it closes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "encoder/settings_store.h"
#include "encoder/timing_report.h"
#include "encoder/video_encoder.h"

using namespace zbhevc;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zbhevc-settings-XXXXXX";
    dir = mkdtemp(tmpl);
    // The nested directory does not exist yet. Tests that skip write() thus see a missing file in
    // a missing directory.
    path = dir + "/nested/settings.txt";
    setenv("ZBHEVC_SETTINGS_FILE", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZBHEVC_SETTINGS_FILE");
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // Replaces the whole file. A failed ASSERT leaves only this helper, so the calling test would go
  // on.
  void write(const std::string& text) {
    std::string mk = "mkdir -p '" + dir + "/nested'";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    std::ofstream(path) << text;
  }
  std::string dir, path;
};

TEST_F(SettingsFile, MissingFileKeyOrValueReadsAsAbsent) {
  uint32_t v = 7;
  char buf[8];
  EXPECT_FALSE(settings_read_dword(kTimingSettingsKey, "Enable", &v));
  // Enable stands under another key only, and DumpFilePath has the wrong type; neither may be
  // returned. v keeps its 7 throughout, so failed reads leave the output alone.
  write("[Other\\Key]\nEnable=dword:1\n[SoftWare\\Morvane\\TimingBench\\Settings]\nDumpFilePath=dword:3\n");
  EXPECT_FALSE(settings_read_dword(kTimingSettingsKey, "Enable", &v));
  EXPECT_FALSE(settings_read_string(kTimingSettingsKey, "DumpFilePath", buf, sizeof buf));  // wrong type
  EXPECT_EQ(v, 7u);
}

TEST_F(SettingsFile, ReadsTypedValuesAndTerminatesLongStrings) {
  write("[SoftWare\\Morvane\\TimingBench\\Settings]\nEnable=dword:0x10\nDumpFilePath=sz:/a/very/long/path\n");
  uint32_t v = 0;
  // The lower-case names here and below match the mixed-case file, so lookups ignore case for keys
  // and values. The 0x prefix makes the number hexadecimal: 16.
  EXPECT_TRUE(settings_read_dword(kTimingSettingsKey, "enable", &v));
  EXPECT_EQ(v, 16u);
  char buf[8];
  EXPECT_TRUE(settings_read_string("software\\morvane\\timingbench\\settings", "DumpFilePath", buf, sizeof buf));
  // Eight bytes hold seven characters and the terminator, and a cut string still counts as a
  // successful read.
  EXPECT_STREQ(buf, "/a/very");
}

TEST_F(SettingsFile, WriteCreatesTheFileAndKeepsOtherValues) {
  // Neither the file nor its directory exists at this point, so the write has to create both.
  EXPECT_TRUE(settings_write_dword(kTimingSettingsKey, "Total Frame", 5));
  uint32_t v = 0;
  EXPECT_TRUE(settings_read_dword(kTimingSettingsKey, "Total Frame", &v));
  EXPECT_EQ(v, 5u);
  write("[SoftWare\\Morvane\\TimingBench\\Settings]\nEnable=dword:1\nDumpFilePath=sz:/x y/z\n");
  // The file was just replaced and no longer holds this value, so it is added to an existing
  // section. The string with a space has to survive the rewrite.
  EXPECT_TRUE(settings_write_dword(kTimingSettingsKey, "Total Frame", 9));
  EXPECT_TRUE(settings_read_dword(kTimingSettingsKey, "Enable", &v));
  EXPECT_EQ(v, 1u);
  char buf[64];
  EXPECT_TRUE(settings_read_string(kTimingSettingsKey, "DumpFilePath", buf, sizeof buf));
  EXPECT_STREQ(buf, "/x y/z");
  EXPECT_TRUE(settings_read_dword(kTimingSettingsKey, "Total Frame", &v));
  EXPECT_EQ(v, 9u);
}

TEST(TimingReport, TextOfEverySection) {
  TimingCounters t;
  timing_counters_reset(&t);
  timing_counters_add(&t, SliceType::kI, 10);
  timing_counters_add(&t, SliceType::kI, 20);
  timing_counters_add(&t, SliceType::kB, 7);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  write_timing_report(f, &t);
  // The stream must be closed before text is read, as open_memstream only brings the pointer and
  // the size up to date on a flush or close. The buffer is then the caller's to free.
  std::fclose(f);
  // A type without frames gets no average line, which avoids dividing by zero. The total is 37 ms
  // over 3 frames, or 12.33333.
  EXPECT_STREQ(text,
               "--<I frame>--\nNumber of coded frame : 2\nTotal time of coded frame : 30 ms\n"
               "Average time of each frame : 15.00000 ms\n"
               "--<P frame>--\nNumber of coded frame : 0\nTotal time of coded frame : 0 ms\n"
               "--<B frame>--\nNumber of coded frame : 1\nTotal time of coded frame : 7 ms\n"
               "Average time of each frame : 7.00000 ms\n"
               "--< Total >--\nNumber of coded frame : 3\nTotal time of coded frame : 37 ms\n"
               "Average time of each frame : 12.33333 ms\n\n");
  std::free(text);
}

int ignore_output(void*, const uint8_t*, uint32_t, int64_t, int) { return 0; }

// The settings file must be written before this call, since the tests query timing_report_on right
// after opening.
std::unique_ptr<RUZOZVideoEncoder> opened_encoder() {
  auto enc = std::make_unique<RUZOZVideoEncoder>();
  enc->SetOutputCallback(nullptr, ignore_output);
  enc->SetFrameSize(64, 64);
  enc->SetGopPattern("I");
  EXPECT_EQ(enc->Open(0), 0);
  return enc;
}

TEST_F(SettingsFile, ReportIsAppendedAtCloseWhenEnabled) {
  std::string report = dir + "/report.txt";
  write("[SoftWare\\Morvane\\TimingBench\\Settings]\nEnable=dword:1\nDumpFilePath=sz:" + report + "\n");
  // The second run has to append to the first report instead of replacing it. No frame is encoded,
  // so the counts are zero and the averages are left out.
  for (int run = 0; run < 2; ++run) {
    auto enc = opened_encoder();
    EXPECT_TRUE(enc->timing_report_on());
    enc->Close();
  }
  const std::string one =
      "--<I frame>--\nNumber of coded frame : 0\nTotal time of coded frame : 0 ms\n"
      "--<P frame>--\nNumber of coded frame : 0\nTotal time of coded frame : 0 ms\n"
      "--<B frame>--\nNumber of coded frame : 0\nTotal time of coded frame : 0 ms\n"
      "--< Total >--\nNumber of coded frame : 0\nTotal time of coded frame : 0 ms\n\n";
  EXPECT_EQ(slurp(report), one + one);
  // Starts at 99, so the 0 below can only come from the file.
  uint32_t total = 99;
  EXPECT_TRUE(settings_read_dword(kTimingSettingsKey, "Total Frame", &total));
  EXPECT_EQ(total, 0u);
}

TEST_F(SettingsFile, ReportStaysOffWhenDisabledOrUnopenable) {
  std::string report = dir + "/report.txt";
  write("[SoftWare\\Morvane\\TimingBench\\Settings]\nEnable=dword:0\nDumpFilePath=sz:" + report + "\n");
  auto enc = opened_encoder();
  EXPECT_FALSE(enc->timing_report_on());
  enc->Close();
  EXPECT_NE(access(report.c_str(), F_OK), 0);  // never created
  // The directory is missing, so the report file cannot be created. Open still has to succeed,
  // with the report off.
  write("[SoftWare\\Morvane\\TimingBench\\Settings]\nEnable=dword:1\nDumpFilePath=sz:" + dir + "/no/such/dir/r.txt\n");
  enc = opened_encoder();
  EXPECT_FALSE(enc->timing_report_on());
  enc->Close();
}

}  // namespace
