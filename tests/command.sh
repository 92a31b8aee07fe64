#!/usr/bin/env bash
# The qxtools command as a user meets it: arguments, exit status, messages, files.
#
# usage: command.sh CASE COMMAND CLIPS      (77: the case cannot run here)
#   CASE      one of the functions whose names begin with test_, without that
#   COMMAND   how the shell runs the command, perhaps behind an emulator
# LIBAVFORMAT_VERSION in the environment is that of the library in use.
# shellcheck disable=SC2016 # what run() gets is expanded there
set -uo pipefail

Q=$2 # what a line below calls the command
C=$3 # and the folder of the clips
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work"
cd "$scratch/work" || exit 1
out=$scratch/stdout
err=$scratch/stderr
failures=0

# run LINE: leaves its exit status in $status, what it wrote in the files $out and $err.
run() {
  line=$1
  (eval "$line") >"$out" 2>"$err" </dev/null
  status=$?
}

# expect COMMAND...: must be true of the line that ran last.
expect() {
  "$@" && return
  printf 'not so: %s\n  line: %s\n  status: %s\n  standard error: %s\n' "$*" "$line" "$status" "$(head -c 600 "$err")"
  failures=$((failures + 1))
}

is() { [ "$1" = "$2" ]; }
holds() { grep -qF -- "$2" "$1"; } # FILE TEXT
lacks() { ! holds "$@"; }
silent() { [ ! -s "$1" ]; }
one_line() { [ "$(wc -l <"$1")" -eq 1 ]; }
files() { find . -mindepth 1 | sort | tr '\n' ' '; }

test_help() {
  for line in '$Q --help' '$Q probe --help' '$Q decode --help' '$Q --version'; do
    run "$line"
    expect is "$status" 0
    expect holds "$out" qxtools
    expect silent "$err"
  done
}

test_board() {
  run 'QXTOOLS_BOARD_GEOMETRY=4x5x32x7 $Q board --json'
  for field in '"compute_unit": "Corr:{Corr_1}"' '"base_address": "0xa0000000"' '"0x34"' '"width": 5'; do
    expect holds "$out" "$field"
  done
}

test_doctor() {
  while read -r key value; do
    run 'QXTOOLS_FORCE_ISA=scalar OMP_NUM_THREADS=3 $Q doctor --json'
    expect holds "$out" "\"$key\": $value"
    run 'QXTOOLS_FORCE_ISA=scalar OMP_NUM_THREADS=3 $Q doctor'
    expect holds "$out" "$key: ${value//\"/}"
  done <<END
instruction_set "scalar"
openmp_threads 3
device_runtime "emulated"
board "emulated on this processor"
rtsp_wait_limit_s 3
rtsp_open_limit_s 7
library "$($Q --version | cut -d' ' -f2)"
libavformat "$LIBAVFORMAT_VERSION"
END
}

test_usage() {
  while read -r line; do
    run "$line"
    expect is "$status" 2
    expect silent "$out"
    expect test -s "$err"
    expect lacks "$err" secret
    expect is "$(files)" ''
  done <<'END'
$Q
$Q bogus
$Q probe
$Q probe a b
$Q decode $C/left.mp4
$Q decode $C/left.mp4 -o x.avi
$Q decode $C/left.mp4 -o x.yuv --frames 0
$Q decode $C/left.mp4 -o x.yuv --frames many
$Q decode $C/left.mp4 -o x --format bmp
$Q decode $C/left.mp4 -o x.y4m --fps 0
$Q decode $C/left.mp4 -o x.y4m --fps 25:1
$Q probe a rtsp://user:secret@127.0.0.1/cam
END
}

# Status 1, one line that names the cause, and no file left.
test_failure() {
  mkdir folder.yuv
  echo 'not a video' >garbage.mp4
  : >empty.mp4
  local before
  before=$(files)
  while read -r row; do
    run "${row%% => *}"
    expect is "$status" 1
    expect grep -q '^qxtools: ' "$err"
    expect holds "$err" "${row##* => }"
    expect one_line "$err"
    expect is "$(files)" "$before"
  done <<'END'
$Q board --device 9 => no device 9
xclbin_path=empty.mp4 $Q board => 'empty.mp4' is no container of an emulated board
$Q probe missing.mp4 => No such file
$Q probe folder.yuv => Is a directory
$Q probe garbage.mp4 => garbage.mp4
$Q probe empty.mp4 => empty.mp4
$Q probe $C/audio.m4a => no H.264 or H.265 video
$Q probe $C/mjpeg.mkv => no H.264 or H.265 video
$Q probe $C/left.mp4 > /dev/full => No space left
$Q probe $C/left.mp4 >&- => standard output
$Q isa > /dev/full => No space left
$Q --help > /dev/full => No space left
$Q doctor --json >&- => standard output
$Q probe rtsp://user:secret@127.0.0.1:1/cam => 'rtsp://user@127.0.0.1:1/cam'
$Q decode missing.mp4 -o x.yuv => No such file
$Q decode $C/mpeg4.mp4 -o x.yuv => no H.264 or H.265 video
$Q decode $C/hevc.mp4 -o x.yuv => H.265
$Q decode $C/hevc_window.h265 -o x.y4m => H.265
$Q decode $C/chroma422.mp4 -o x.yuv => 4:2:0
$Q decode $C/bits10.mp4 -o x.png => 4:2:0
$Q decode $C/size_change.h264 -o x.y4m => changes in mid-stream
$Q decode $C/left.mp4 -o nowhere/x.yuv => No such file
$Q decode $C/left.mp4 -o folder.yuv => Is a directory
$Q decode $C/left.mp4 -o /dev/full => No space left
$Q decode $C/left.mp4 -o - > /dev/full => No space left
$Q decode $C/left.mp4 -o - >&- => standard output
bash -o pipefail -c "$Q decode $C/left.mp4 -o - | head -c 0" => Broken pipe
(ulimit -f 100; LLVM_PROFILE_FILE=/dev/null $Q decode $C/left.mp4 -o x.yuv) => x.yuv
END
}

test_probe() {
  while read -r clip codec stream width height profile level chroma; do
    run "\$Q probe --json \$C/$clip"
    expect is "$status" 0
    expect silent "$err"
    expect is "$(tr -d ' \n' <"$out")" "{\"input\":\"$C/$clip\",\"codec\":\"$codec\",\"stream_index\":$stream,\
\"width\":$width,\"height\":$height,\"profile_idc\":$profile,\"level_idc\":$level,\"chroma_format_idc\":$chroma}"
  done <<'END'
left.h264              h264 0 320 240 100 30 1
left.mp4               h264 0 320 240 100 30 1
left.mkv               h264 0 320 240 100 30 1
left.ts                h264 0 320 240 100 30 1
short_start_codes.h264 h264 0 320 240 100 30 1
bframes.ts             h264 0 320 240 77 30 1
baseline.h264          h264 0 320 240 66 30 1
interlaced.h264        h264 0 320 240 100 30 1
cropped.h264           h264 0 318 238 100 30 1
cropped.mp4            h264 0 318 238 100 30 1
chroma422.mp4          h264 0 320 240 122 30 2
bits10.mp4             h264 0 320 240 110 30 1
hevc.h265              h265 0 320 240 1 90 1
hevc_window.h265       h265 0 320 240 1 90 1
hevc_window.mp4        h265 0 320 240 1 90 1
audio_first.mp4        h264 1 320 240 100 30 1
two_videos.mp4         h264 0 160 120 66 30 1
other_codec_first.mkv  h264 1 320 240 100 30 1
size_change.h264       h264 0 320 240 100 30 1
END
  run '$Q probe $C/left.ts'
  expect holds "$out" 'height: 240'
}

# The bytes that the ffmpeg command writes. Before version 4.4 it brings every picture to the size of
# the first, so what changes size is not compared with it.
test_decode() {
  local scale='-autoscale 0'
  ffmpeg -v quiet -h full | grep -q '^-autoscale' || scale=
  cp "$C/left.h264" damaged.h264 # a burst of lost bytes in the middle of the stream
  dd if=/dev/zero of=damaged.h264 bs=1 seek=30000 count=400 conv=notrunc 2>/dev/null
  while read -r clip stream bytes warning; do
    run "\$Q decode $clip -o x.yuv"
    expect is "$status" 0
    if [ "$bytes" = some ]; then expect test -s x.yuv; else expect is "$(wc -c <x.yuv)" "$bytes"; fi
    if [ -z "$warning" ]; then expect silent "$err"; else expect holds "$err" "$warning"; fi
    [ -z "$scale" ] && [ -n "$warning" ] && continue
    run "ffmpeg -v quiet -nostdin -threads 1 -i $clip -map $stream -copyts $scale -vsync passthrough -f rawvideo - | cmp - x.yuv"
    expect is "$status" 0
  done <<'END'
$C/left.h264              0:0 2764800
$C/left.mp4               0:0 2764800
$C/bframes.h264           0:0 2764800
$C/bframes.mp4            0:0 2764800
$C/bframes.mkv            0:0 2764800
$C/bframes.ts             0:0 2764800
$C/short_start_codes.h264 0:0 2764800
$C/interlaced.h264        0:0 2764800
$C/full_range.mp4         0:0 2764800
$C/cropped.h264           0:0 2724624
$C/audio_first.mp4        0:1 2764800
$C/two_videos.mp4         0:0 345600
$C/other_codec_first.mkv  0:1 2764800
$C/size_change.h264       0:0 1728000 size changes
damaged.h264              0:0 some
END
}

test_formats() {
  while read -r line; do
    run "$line"
    expect is "$status" 0
  done <<'END'
$Q decode $C/bframes.mp4 -o all.yuv && $Q decode $C/bframes.mp4 -o - | cmp - all.yuv
$Q decode $C/bframes.mp4 -o - --frames 5 > 5.yuv && [ $(wc -c < 5.yuv) = 576000 ] && head -c 576000 all.yuv | cmp - 5.yuv
$Q decode $C/bframes.mp4 -o x.y4m --fps 30000/1001 && ffmpeg -v error -i x.y4m -f rawvideo - | cmp - all.yuv
ffprobe -v error -show_entries stream=r_frame_rate,color_range -of csv=p=0 x.y4m | grep -qx tv,30000/1001
ln -s x.y4m link.y4m && $Q decode $C/full_range.mp4 -o link.y4m && [ -h link.y4m ]
ffprobe -v error -show_entries stream=color_range -of csv=p=0 x.y4m | grep -qx pc
$Q decode $C/left.mp4 -o /dev/null
END
  # Length prefixes of some packets are lost; the others are decoded.
  { head -c 30000 "$C/left.mp4" && head -c 6000 /dev/zero | tr '\0' '\377' && tail -c +36001 "$C/left.mp4"; } >bad.mp4
  run '$Q decode bad.mp4 -o bad.yuv'
  expect is "$status" 0
  expect holds "$err" 'damaged packets'
  expect test -s bad.yuv
}

# The colours of the first picture. The chroma may be interpolated in one and not in the other; a
# wrong range shifts all samples by 10.
test_png() {
  for clip in bframes.mp4 full_range.mp4 cropped.mp4; do
    run "\$Q decode \$C/$clip -o x.png && ffmpeg -v error -y -i x.png -f rawvideo a.rgb &&
      ffmpeg -v error -y -i \$C/$clip -frames:v 1 -pix_fmt rgb24 -f rawvideo b.rgb"
    expect is "$status" 0
    expect is "$(wc -c <a.rgb)" "$(wc -c <b.rgb)"
    expect test -s a.rgb
    paste <(od -An -v -tu1 -w1 a.rgb) <(od -An -v -tu1 -w1 b.rgb) |
      awk '{sum += $1 < $2 ? $2 - $1 : $1 - $2} END {exit !(sum / NR < 3)}'
    expect is "${PIPESTATUS[1]}" 0
  done
}

# A picture of one grey: gray NAME WIDTH HEIGHT.
gray() {
  printf 'P5\n%d %d\n255\n' "$2" "$3" >"$1"
  head -c $(($2 * $3)) /dev/zero >>"$1"
}

test_stereo() {
  gray small.pgm 8 6
  gray large.pgm 8 7
  gray still.pgm 318 238
  head -c 20 large.pgm >broken.pgm
  while read -r row; do
    run "\$Q stereo ${row%% => *} --disparities 4 -o out"
    expect is "$status" 1
    expect holds "$err" "${row##* => }"
    expect one_line "$err"
  done <<'END'
small.pgm large.pgm => 'small.pgm' is 8 x 6, 'large.pgm' is 8 x 7 in frame 0
small.pgm small.pgm --frames 2 => 'small.pgm' ends after 1 frame: asked for are 2
$C/cropped.h264 still.pgm => 'still.pgm' ends after 1 frame: the other input goes on
$C/cropped.h264 $C/cropped.h264 --frames 25 => cropped.h264' ends after 24 frames: asked for are 25
broken.pgm small.pgm => 'broken.pgm': damaged picture
small.pgm missing.pgm => cannot open 'missing.pgm': No such file
END
  for backend in cpu fpga; do
    run "\$Q stereo \$C/left.mp4 \$C/right.mp4 --frames 2 --disparities 16 --backend $backend -o $backend"
    expect is "$status" 0
    expect is "$(ls $backend | tr '\n' ' ')" \
      'disparity-0000.pgm disparity-0000.png disparity-0001.pgm disparity-0001.png '
  done
  run 'cmp cpu/disparity-0001.pgm fpga/disparity-0001.pgm && cmp cpu/disparity-0001.png fpga/disparity-0001.png'
  expect is "$status" 0
}

test_full_disk() {
  local small_disk='unshare -rm bash -c "mount -t tmpfs -o size=100k none . && cd . '
  run "$small_disk\""
  if [ "$status" -ne 0 ]; then
    echo "SKIPPED: no right to mount a file system"
    exit 77
  fi
  while read -r row; do
    run "$small_disk && echo same > old.yuv && ! ${row%% => *} --frames 1 && grep -qx same old.yuv && ls\""
    expect is "$(paste -sd' ' "$out")" "${row##* => }"
    expect holds "$err" 'No space left'
  done <<'END'
$Q decode $C/left.mp4 -o old.yuv => old.yuv
$Q stereo $C/left.mp4 $C/right.mp4 -o . => disparity-0000.png old.yuv
END
}

# The input never ends. Shells let background jobs ignore SIGINT; env undoes that, and nohup.
test_signals() {
  for signal in HUP:129 INT:130 TERM:143; do
    rm -f endless
    mkfifo endless
    echo old >x.yuv
    run '(while cat $C/left.h264; do :; done) > endless 2> /dev/null &
      env --default-signal=HUP,INT $Q decode endless -o x.yuv &
      while [ -z "$(find . -name "x.yuv.*" -size +0)" ]; do sleep 0.05; done
      kill -'"${signal%:*}"' $!; wait $!'
    expect is "$status" "${signal#*:}"
    expect is "$(<x.yuv)" old
    expect is "$(files)" './endless ./x.yuv '
  done
}

"test_$1"
[ "$failures" -eq 0 ]
