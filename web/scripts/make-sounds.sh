#!/usr/bin/env bash
# Makes the alarm sounds from synthesis alone (sox), encoded as MP3 (lame: mono, 44.1 kHz,
# constant 64 kbit/s), into <out>/<category>/<id>.mp3 (default: src/sounds beside this script's
# web folder). Nothing is downloaded or copied, and two runs give the same bytes: sox runs in its
# repeatable mode without dither, and lame's output depends on its input alone.
#
# The peak level is set on the decoded sound, not on the synthesis: lossy coding lifts the peaks
# of a square wave by up to 3 dB, so each sound is encoded, decoded, measured and encoded once
# more with the gain corrected. Urgent sounds peak near -3 dBFS, standard near -6, info near -9.
#
# Up to date when the stamp in <out> names this script's bytes and the tool versions and every
# file is there; then the run does nothing.
set -euo pipefail

web="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$web/src/sounds}"
for tool in sox lame; do
  command -v "$tool" >/dev/null || {
    echo "make-sounds: $tool is missing (scripts/bootstrap.sh installs it)" >&2
    exit 1
  }
done

# id category — the catalogue's order (src/alarms/sounds.ts holds the names).
SOUNDS=(
  "klasik-alarm urgent" "uyari-alarmi urgent" "kritik-alarm urgent" "ikaz-dudugu urgent"
  "guvenlik-ihlali urgent"
  "sabah-alarmi standard" "calar-saat standard" "dijital-saat standard" "saat-dudugu standard"
  "alarm-tonu standard" "kisa-klasik-alarm standard" "uzun-bip standard" "atari-bipi standard"
  "acil-ton-dongusu standard" "anons-tonu standard"
  "neseli-canlar info" "olumlu-ton info" "onay-tonu info" "yazilim-acilis info" "asansor-tonu info"
  "tek-bip info" "hazir-bipi info" "hata-bipi info" "atm-tus-bipi info" "hizli-ton info"
)

stamp_text="$(sha256sum <"$0" | cut -d' ' -f1) $(sox --version 2>&1 | head -n1) $(lame --version | head -n1)"
up_to_date() {
  [[ -f "$out/.stamp" && "$(cat "$out/.stamp")" == "$stamp_text" ]] || return 1
  local entry
  for entry in "${SOUNDS[@]}"; do
    set -- $entry
    [[ -f "$out/$2/$1.mp3" ]] || return 1
  done
}
if up_to_date; then exit 0; fi

tmp_root="$(mktemp -d)"
trap 'rm -rf "$tmp_root"' EXIT

# sox with repeatable random numbers and no dither, 16-bit mono at 44.1 kHz.
SOX=(sox -R -D -V1)
FMT=(-r 44100 -c 1 -b 16)

# A click-free edge on every tone.
EDGE="fade q 0.004 -0 0.004"

# synth_to FILE ARGS...: one chain of "synth" segments (joined with ":") and effects.
synth_to() {
  local file="$1"
  shift
  "${SOX[@]}" -n "${FMT[@]}" "$file" "$@"
}

# tone DUR WAVE FREQ: one segment with soft edges, as a chain piece.
tone() { echo "synth $1 $2 $3 $EDGE"; }
rest() { echo "synth $1 sine 0 vol 0"; }

# seq FILE REPEATS PIECE...: the pieces one after another, played REPEATS times in all.
seq_to() {
  local file="$1" times="$2"
  shift 2
  local chain=() first=1 piece
  for piece in "$@"; do
    ((first)) || chain+=(":")
    first=0
    # shellcheck disable=SC2206
    chain+=($piece)
  done
  "${SOX[@]}" -n "${FMT[@]}" "$tmp/seq.wav" "${chain[@]}"
  if ((times > 1)); then
    "${SOX[@]}" "$tmp/seq.wav" "$file" repeat $((times - 1))
  else
    mv "$tmp/seq.wav" "$file"
  fi
}

# bell FREQ DUR: a struck tone that dies away.
bell() { echo "synth $2 sine $1 fade q 0.004 -0 $(awk "BEGIN{print $2 * 0.9}")"; }

make_raw() {
  local id="$1" f="$tmp/raw.wav"
  case "$id" in
    klasik-alarm) seq_to "$f" 4 "$(tone 0.25 square 880)" "$(tone 0.25 square 660)" ;;
    kisa-klasik-alarm) seq_to "$f" 2 "$(tone 0.175 square 880)" "$(tone 0.175 square 660)" ;;
    uyari-alarmi) seq_to "$f" 4 "$(tone 0.4 square 1000)" "$(rest 0.2)" ;;
    kritik-alarm)
      seq_to "$f" 5 "$(tone 0.06 square 2800)" "$(rest 0.04)" "$(tone 0.06 square 2800)" "$(rest 0.04)" \
        "$(tone 0.06 square 2800)" "$(rest 0.2)"
      ;;
    ikaz-dudugu) seq_to "$f" 8 "$(tone 0.125 sine 2300-2700)" "$(tone 0.125 sine 2700-2300)" ;;
    guvenlik-ihlali) seq_to "$f" 8 "$(tone 0.15 square 600-1200)" "$(tone 0.15 square 1200-600)" ;;
    acil-ton-dongusu) seq_to "$f" 4 "$(tone 0.5 sine 600-1200)" ;;
    sabah-alarmi)
      seq_to "$f" 2 "$(tone 0.15 sine 660)" "$(rest 0.1)" "$(tone 0.15 sine 740)" "$(rest 0.1)" \
        "$(tone 0.15 sine 830)" "$(rest 0.1)" "$(tone 0.15 sine 880)" "$(rest 0.1)"
      ;;
    calar-saat)
      seq_to "$tmp/trill.wav" 20 "$(tone 0.025 sine 1000)" "$(tone 0.025 sine 1300)"
      "${SOX[@]}" "$tmp/trill.wav" "$tmp/trill-rest.wav" pad 0 0.3
      "${SOX[@]}" "$tmp/trill-rest.wav" "$f" repeat 1
      ;;
    dijital-saat)
      seq_to "$f" 2 "$(tone 0.08 sine 4000)" "$(rest 0.07)" "$(tone 0.08 sine 4000)" "$(rest 0.07)" \
        "$(tone 0.08 sine 4000)" "$(rest 0.07)" "$(tone 0.08 sine 4000)" "$(rest 0.5)"
      ;;
    saat-dudugu) seq_to "$f" 2 "$(tone 0.05 sine 3000)" "$(rest 0.05)" "$(tone 0.05 sine 3000)" "$(rest 0.8)" ;;
    alarm-tonu) seq_to "$f" 4 "$(tone 0.3 sine 800)" "$(tone 0.3 sine 600)" ;;
    uzun-bip) seq_to "$f" 1 "$(tone 1.5 sine 1000)" ;;
    atari-bipi)
      seq_to "$f" 3 "$(tone 0.06 square 440)" "$(tone 0.06 square 660)" "$(tone 0.06 square 880)" "$(rest 0.1)"
      ;;
    anons-tonu) seq_to "$f" 1 "$(bell 784 0.45)" "$(bell 659 0.45)" "$(bell 523 0.9)" ;;
    neseli-canlar)
      seq_to "$f" 1 "$(bell 1047 0.2)" "$(bell 1319 0.2)" "$(bell 1568 0.2)" "$(bell 2093 0.6)"
      ;;
    olumlu-ton) seq_to "$f" 1 "$(tone 0.2 sine 523)" "$(tone 0.4 sine 784)" ;;
    onay-tonu) seq_to "$f" 1 "$(tone 0.15 sine 660)" "$(tone 0.3 sine 880)" ;;
    yazilim-acilis)
      "${SOX[@]}" -n -r 44100 -c 3 -b 16 "$tmp/chord.wav" synth 2 sine 262 sine 330 sine 392
      "${SOX[@]}" "$tmp/chord.wav" "$f" remix - fade q 1.4 -0 0.5
      ;;
    asansor-tonu) seq_to "$f" 1 "$(bell 659 0.6)" "$(bell 523 0.9)" ;;
    tek-bip) seq_to "$f" 1 "$(tone 0.15 sine 1000)" ;;
    hazir-bipi)
      seq_to "$f" 1 "$(tone 0.1 sine 800)" "$(rest 0.08)" "$(tone 0.1 sine 1000)" "$(rest 0.08)" "$(tone 0.1 sine 1200)"
      ;;
    hata-bipi) seq_to "$f" 1 "$(tone 0.2 sine 400)" "$(rest 0.08)" "$(tone 0.3 sine 300)" ;;
    atm-tus-bipi) seq_to "$f" 1 "$(tone 0.06 sine 1200)" "$(rest 0.06)" "$(tone 0.06 sine 1200)" ;;
    hizli-ton) synth_to "$f" synth 1 sine 1500 tremolo 12 100 $EDGE ;;
    *)
      echo "make-sounds: no recipe for $id" >&2
      exit 1
      ;;
  esac
}

target_db() {
  case "$1" in
    urgent) echo -3 ;;
    standard) echo -6 ;;
    info) echo -9 ;;
  esac
}

encode() { lame --quiet -m m -b 64 --cbr --resample 44.1 --noreplaygain "$1" "$2"; }

# The decoded peak in dBFS, as sox measures it.
decoded_peak() {
  lame --quiet --decode "$1" "$tmp/decoded.wav"
  "${SOX[@]}" "$tmp/decoded.wav" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}'
}

# make_one ID CATEGORY: one sound, in a scratch folder of its own (sounds are made in parallel).
make_one() {
  local id="$1" category="$2"
  tmp="$tmp_root/$id"
  mkdir -p "$tmp"
  local target peak correction
  target="$(target_db "$category")"
  make_raw "$id"
  "${SOX[@]}" "$tmp/raw.wav" "$tmp/level.wav" gain -n "$target"
  encode "$tmp/level.wav" "$tmp/first.mp3"
  peak="$(decoded_peak "$tmp/first.mp3")"
  correction="$(awk "BEGIN{printf \"%.2f\", $target - ($peak)}")"
  "${SOX[@]}" "$tmp/level.wav" "$tmp/final.wav" gain "$correction"
  encode "$tmp/final.wav" "$tmp/final.mp3"
  mkdir -p "$out/$category"
  mv "$tmp/final.mp3" "$out/$category/$id.mp3"
}

rm -f "$out/.stamp"
pids=()
for entry in "${SOUNDS[@]}"; do
  set -- $entry
  make_one "$1" "$2" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if ((failed)); then
  echo "make-sounds: a sound could not be made" >&2
  exit 1
fi
echo "$stamp_text" >"$out/.stamp"
