// The qxtools command as a user meets it: arguments, exit status, messages, files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/testing/ffmpeg_command.h"

namespace {

namespace fs = std::filesystem;

const std::string kClips = QXTOOLS_CLIPS_DIR;

std::string Slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class CommandTest : public testing::Test {
 protected:
  struct Result {
    int status;  // exit status; 128 + signal
    std::string out;
    std::string err;
  };

  CommandTest() {
    std::string name = (fs::temp_directory_path() / "qxtools-command-XXXXXX").string();
    folder_ = mkdtemp(name.data());
  }
  ~CommandTest() override { fs::remove_all(folder_); }

  std::string InFolder(const std::string& name) const { return (folder_ / name).string(); }

  // Runs a shell command, in which $Q is the command and $C the folder of the clips.
  Result Shell(const std::string& line) const {
    const std::string out = InFolder("stdout.txt");
    const std::string err = InFolder("stderr.txt");
    const std::string script = "Q='" QXTOOLS_COMMAND "'; C='" + kClips + "'; cd '" +
                               folder_.string() + "'; { " + line + "; } > '" + out + "' 2> '" +
                               err + "'";
    const int status = std::system(script.c_str());  // NOLINT(bugprone-command-processor)
    return {WEXITSTATUS(status), Slurp(out), Slurp(err)};
  }

  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
};

TEST_F(CommandTest, HelpAndVersionGoToStandardOutput) {
  for (const char* line : {"$Q --help", "$Q probe --help", "$Q decode --help", "$Q --version"}) {
    const Result result = Shell(line);
    EXPECT_EQ(result.status, 0) << line;
    EXPECT_NE(result.out.find("qxtools"), std::string::npos) << line;
    EXPECT_EQ(result.err, "") << line;
  }
}

TEST_F(CommandTest, BoardShowsTheKernelThatAnApplicationWouldBind) {
  const auto board =
      nlohmann::json::parse(Shell("QXTOOLS_BOARD_GEOMETRY=4x5x32x7 $Q board --json").out);
  EXPECT_EQ(board["compute_unit"], "Corr:{Corr_1}");
  EXPECT_EQ(board["base_address"], "0xa0000000");
  EXPECT_EQ(board["argument_offsets"].size(), 4U);
  EXPECT_EQ(board["geometry"]["width"], 5);
}

TEST_F(CommandTest, DoctorShowsWhatTheProcessRunsWith) {
  const auto found = nlohmann::json::parse(
      Shell("QXTOOLS_FORCE_ISA=scalar OMP_NUM_THREADS=3 $Q doctor --json").out);
  const struct {
    const char* key;
    nlohmann::json value;
  } cases[] = {{"instruction_set", "scalar"},
               {"openmp_threads", 3},
               {"device_runtime", "emulated"},
               {"rtsp_wait_limit_s", 3},
               {"rtsp_open_limit_s", 7}};
  const std::string text = Shell("QXTOOLS_FORCE_ISA=scalar OMP_NUM_THREADS=3 $Q doctor").out;
  for (const auto& c : cases) {
    EXPECT_EQ(found[c.key], c.value) << c.key;
    EXPECT_NE(text.find(c.key), std::string::npos) << text;
  }
  EXPECT_EQ("qxtools " + found["library"].get<std::string>() + "\n", Shell("$Q --version").out);
  EXPECT_EQ(found["libavformat"].get<std::string>().rfind(
                std::to_string(AV_VERSION_MAJOR(avformat_version())) + '.', 0),
            0U)
      << found["libavformat"];
}

TEST_F(CommandTest, WrongUsageIsStatus2) {
  for (const char* line :
       {"$Q", "$Q bogus", "$Q probe", "$Q probe a b", "$Q decode $C/left.mp4",
        "$Q decode $C/left.mp4 -o x.avi", "$Q decode $C/left.mp4 -o x.yuv --frames 0",
        "$Q decode $C/left.mp4 -o x.yuv --frames many", "$Q decode $C/left.mp4 -o x --format bmp",
        "$Q decode $C/left.mp4 -o x.y4m --fps 0", "$Q decode $C/left.mp4 -o x.y4m --fps 25:1",
        "$Q probe a rtsp://user:secret@127.0.0.1/cam"}) {
    const Result result = Shell(line);
    EXPECT_EQ(result.status, 2) << line;
    EXPECT_EQ(result.out, "") << line;
    EXPECT_NE(result.err, "") << line;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << line;
    EXPECT_EQ(FilesInFolder(), 2U) << line;  // standard output and error alone
  }
}

TEST_F(CommandTest, FailureIsStatus1AndOneLineAndLeavesNoFile) {
  struct Case {
    const char* line;
    const char* message;
  };
  fs::create_directory(folder_ / "folder.yuv");
  std::ofstream(folder_ / "garbage.mp4") << "not a video";
  std::ofstream(folder_ / "empty.mp4").close();
  const std::size_t files = FilesInFolder() + 2;
  for (const Case& c : std::vector<Case>{
           {"$Q board --device 9", "no device 9"},
           {"xclbin_path=empty.mp4 $Q board", "'empty.mp4' is no container of an emulated board"},
           {"$Q probe missing.mp4", "No such file"},
           {"$Q probe folder.yuv", "Is a directory"},
           {"$Q probe garbage.mp4", "garbage.mp4"},
           {"$Q probe empty.mp4", "empty.mp4"},
           {"$Q probe $C/audio.m4a", "no H.264 or H.265 video"},
           {"$Q probe $C/mjpeg.mkv", "no H.264 or H.265 video"},
           {"$Q probe $C/left.mp4 > /dev/full", "No space left"},
           {"$Q probe $C/left.mp4 >&-", "standard output"},
           {"$Q isa > /dev/full", "No space left"},
           {"$Q --help > /dev/full", "No space left"},
           {"$Q doctor --json >&-", "standard output"},
           {"$Q probe rtsp://user:secret@127.0.0.1:1/cam", "'rtsp://user@127.0.0.1:1/cam'"},
           {"$Q decode missing.mp4 -o x.yuv", "No such file"},
           {"$Q decode $C/mpeg4.mp4 -o x.yuv", "no H.264 or H.265 video"},
           {"$Q decode $C/hevc.mp4 -o x.yuv", "H.265"},
           {"$Q decode $C/hevc_window.h265 -o x.y4m", "H.265"},
           {"$Q decode $C/chroma422.mp4 -o x.yuv", "4:2:0"},
           {"$Q decode $C/bits10.mp4 -o x.png", "4:2:0"},
           {"$Q decode $C/size_change.h264 -o x.y4m", "changes in mid-stream"},
           {"$Q decode $C/left.mp4 -o nowhere/x.yuv", "No such file"},
           {"$Q decode $C/left.mp4 -o folder.yuv", "Is a directory"},
           {"$Q decode $C/left.mp4 -o /dev/full", "No space left"},
           {"$Q decode $C/left.mp4 -o - > /dev/full", "No space left"},
           {"$Q decode $C/left.mp4 -o - >&-", "standard output"},
           {"bash -o pipefail -c \"$Q decode $C/left.mp4 -o - | head -c 0\"", "Broken pipe"},
           {"(ulimit -f 100; LLVM_PROFILE_FILE=/dev/null $Q decode $C/left.mp4 -o x.yuv)", "x.yuv"},
       }) {
    const Result result = Shell(c.line);
    EXPECT_EQ(result.status, 1) << c.line;
    EXPECT_EQ(result.err.rfind("qxtools: ", 0), 0U) << c.line << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.line << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.line;
    EXPECT_EQ(FilesInFolder(), files) << c.line;
  }
}

TEST_F(CommandTest, ProbeShowsWhatTheClipWasMadeWith) {
  struct Case {
    const char* clip;
    const char* codec;
    int stream, width, height, profile, level, chroma;
  };
  for (const Case& c : std::vector<Case>{
           {"left.h264", "h264", 0, 320, 240, 100, 30, 1},
           {"left.mp4", "h264", 0, 320, 240, 100, 30, 1},
           {"left.mkv", "h264", 0, 320, 240, 100, 30, 1},
           {"left.ts", "h264", 0, 320, 240, 100, 30, 1},
           {"short_start_codes.h264", "h264", 0, 320, 240, 100, 30, 1},
           {"bframes.ts", "h264", 0, 320, 240, 77, 30, 1},
           {"baseline.h264", "h264", 0, 320, 240, 66, 30, 1},
           {"interlaced.h264", "h264", 0, 320, 240, 100, 30, 1},
           {"cropped.h264", "h264", 0, 318, 238, 100, 30, 1},
           {"cropped.mp4", "h264", 0, 318, 238, 100, 30, 1},
           {"chroma422.mp4", "h264", 0, 320, 240, 122, 30, 2},
           {"bits10.mp4", "h264", 0, 320, 240, 110, 30, 1},
           {"hevc.h265", "h265", 0, 320, 240, 1, 90, 1},
           {"hevc_window.h265", "h265", 0, 320, 240, 1, 90, 1},
           {"hevc_window.mp4", "h265", 0, 320, 240, 1, 90, 1},
           {"audio_first.mp4", "h264", 1, 320, 240, 100, 30, 1},
           {"two_videos.mp4", "h264", 0, 160, 120, 66, 30, 1},
           {"other_codec_first.mkv", "h264", 1, 320, 240, 100, 30, 1},
           {"size_change.h264", "h264", 0, 320, 240, 100, 30, 1},
       }) {
    const Result result = Shell(std::string("$Q probe --json $C/") + c.clip);
    ASSERT_EQ(result.status, 0) << c.clip << ": " << result.err;
    const nlohmann::json expected = {{"input", kClips + "/" + c.clip},
                                     {"codec", c.codec},
                                     {"stream_index", c.stream},
                                     {"width", c.width},
                                     {"height", c.height},
                                     {"profile_idc", c.profile},
                                     {"level_idc", c.level},
                                     {"chroma_format_idc", c.chroma}};
    EXPECT_EQ(nlohmann::json::parse(result.out), expected) << c.clip;
    EXPECT_EQ(result.err, "") << c.clip;
  }
  EXPECT_NE(Shell("$Q probe $C/left.ts").out.find("height: 240\n"), std::string::npos);
}

TEST_F(CommandTest, DecodesToTheBytesOfFfmpeg) {
  // A burst of lost bytes in the middle of a stream.
  ASSERT_EQ(Shell("cp $C/left.h264 damaged.h264; dd if=/dev/zero of=damaged.h264 bs=1 seek=30000 "
                  "count=400 conv=notrunc 2> /dev/null")
                .status,
            0);
  struct Case {
    const char* clip;
    const char* stream;
    std::uintmax_t bytes;
    const char* warning;
  };
  const std::uintmax_t all = 24 * 320 * 240 * 3 / 2;
  for (const Case& c : std::vector<Case>{
           {"$C/left.h264", "0:0", all, ""},
           {"$C/left.mp4", "0:0", all, ""},
           {"$C/bframes.h264", "0:0", all, ""},
           {"$C/bframes.mp4", "0:0", all, ""},
           {"$C/bframes.mkv", "0:0", all, ""},
           {"$C/bframes.ts", "0:0", all, ""},
           {"$C/short_start_codes.h264", "0:0", all, ""},
           {"$C/interlaced.h264", "0:0", all, ""},
           {"$C/full_range.mp4", "0:0", all, ""},
           {"$C/cropped.h264", "0:0", 24 * 318 * 238 * 3 / 2, ""},
           {"$C/audio_first.mp4", "0:1", all, ""},
           {"$C/two_videos.mp4", "0:0", all / 8, ""},
           {"$C/other_codec_first.mkv", "0:1", all, ""},
           {"$C/size_change.h264", "0:0", all / 2 + all / 8, "size changes"},
           {"damaged.h264", "0:0", 0, ""},
       }) {
    const std::string clip = c.clip;
    const Result result = Shell("$Q decode " + clip + " -o x.yuv");
    EXPECT_EQ(result.status, 0) << clip << ": " << result.err;
    const std::uintmax_t size = fs::file_size(folder_ / "x.yuv");
    EXPECT_TRUE(c.bytes == 0 ? size > 0 : size == c.bytes) << clip << ": " << size;
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << clip << ": " << result.err;
    EXPECT_EQ(result.err.empty(), *c.warning == 0) << clip << ": " << result.err;
    if (qx::testing::FfmpegScales() && *c.warning != 0) continue;  // it shows other pictures
    const Result same = Shell("ffmpeg -v quiet -nostdin -threads 1 -i " + clip + " -map " +
                              c.stream + " -copyts" + qx::testing::RawVideo() + " | cmp - x.yuv");
    EXPECT_EQ(same.status, 0) << clip << ": " << same.out;
  }
}

TEST_F(CommandTest, FormatsAndPictureCounts) {
  for (const char* line : {
           "$Q decode $C/bframes.mp4 -o all.yuv && $Q decode $C/bframes.mp4 -o - | cmp - all.yuv",
           "$Q decode $C/bframes.mp4 -o - --frames 5 > 5.yuv && [ $(wc -c < 5.yuv) = 576000 ] && "
           "head -c 576000 all.yuv | cmp - 5.yuv",
           "$Q decode $C/bframes.mp4 -o x.y4m --fps 30000/1001 && "
           "ffmpeg -v error -i x.y4m -f rawvideo - | cmp - all.yuv",
           "ffprobe -v error -show_entries stream=r_frame_rate,color_range -of csv=p=0 x.y4m | "
           "grep -qx tv,30000/1001",
           "ln -s x.y4m link.y4m && $Q decode $C/full_range.mp4 -o link.y4m && [ -h link.y4m ] && "
           "ffprobe -v error -show_entries stream=color_range -of csv=p=0 x.y4m | grep -qx pc",
           "$Q decode $C/left.mp4 -o /dev/null",
           // Length prefixes of some packets are lost; the others are decoded.
           "{ head -c 30000 $C/left.mp4; head -c 6000 /dev/zero | tr '\\0' '\\377'; "
           "tail -c +36001 $C/left.mp4; } > bad.mp4; $Q decode bad.mp4 -o bad.yuv 2> log && "
           "grep -q 'damaged packets' log && [ -s bad.yuv ]",
       }) {
    const Result result = Shell(line);
    EXPECT_EQ(result.status, 0) << line << ": " << result.out << result.err;
  }
}

TEST_F(CommandTest, PngHasTheColoursOfTheFirstPicture) {
  for (const char* clip : {"bframes.mp4", "full_range.mp4", "cropped.mp4"}) {
    const Result made = Shell(std::string("$Q decode $C/") + clip +
                              " -o x.png && ffmpeg -v error -y -i x.png -f rawvideo a.rgb && "
                              "ffmpeg -v error -y -i $C/" +
                              clip + " -frames:v 1 -pix_fmt rgb24 -f rawvideo b.rgb");
    ASSERT_EQ(made.status, 0) << clip << ": " << made.err;
    const std::string ours = Slurp(folder_ / "a.rgb");
    const std::string theirs = Slurp(folder_ / "b.rgb");
    ASSERT_EQ(ours.size(), theirs.size()) << clip;
    double difference = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      difference +=
          std::abs(static_cast<std::uint8_t>(ours[i]) - static_cast<std::uint8_t>(theirs[i]));
    }
    // The chroma may be interpolated in one and not in the other; a wrong range shifts by 10.
    EXPECT_LT(difference / static_cast<double>(ours.size()), 3.0) << clip;
  }
}

TEST_F(CommandTest, AFullDiskKeepsTheOldFileAndNoPartialOne) {
  const std::string small_disk =
      "unshare -rm bash -c \"mount -t tmpfs -o size=100k none . && cd . ";
  if (Shell(small_disk + "\"").status != 0) GTEST_SKIP() << "no right to mount a file system";
  const std::pair<std::string, const char*> cases[] = {
      {"$Q decode $C/left.mp4 -o old.yuv", "old.yuv\n"},
      {"$Q stereo $C/left.mp4 $C/right.mp4 -o .", "disparity-0000.png\nold.yuv\n"}};
  for (const auto& [line, files] : cases) {
    std::string script = small_disk;
    script +=
        "&& echo same > old.yuv && ! " + line + " --frames 1 && grep -qx same old.yuv && ls\"";
    const Result result = Shell(script);
    EXPECT_EQ(result.out, files) << line;
    EXPECT_NE(result.err.find("No space left"), std::string::npos) << line << result.err;
  }
}

TEST_F(CommandTest, SignalsRemoveThePartialFileAndKeepTheOldOne) {
  // The input never ends. Shells let background jobs ignore SIGINT; env undoes that, and nohup.
  const std::pair<std::string, int> signals[] = {{"HUP", 129}, {"INT", 130}, {"TERM", 143}};
  for (const auto& [signal, status] : signals) {
    const Result result = Shell(
        "rm -f endless; mkfifo endless; echo old > x.yuv; "
        "(while cat $C/left.h264; do :; done) > endless 2> /dev/null & "
        "env --default-signal=HUP,INT $Q decode endless -o x.yuv & "
        "while [ -z \"$(find . -name 'x.yuv.*' -size +0)\" ]; do sleep 0.05; done; kill -" +
        signal + " $!; wait $!");
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(Slurp(folder_ / "x.yuv"), "old\n");
    EXPECT_EQ(FilesInFolder(), 4U);  // standard output and error, the input, the old file
  }
}

}  // namespace
