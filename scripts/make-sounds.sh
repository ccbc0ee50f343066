#!/usr/bin/env bash
# Makes the notifier's sounds in data/sounds with sox (Debian package "sox").
# Usage: scripts/make-sounds.sh
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/data/sounds"
mkdir -p "$out"
fmt=(-r 22050 -c 1 -b 16)
# Two rising tones.
sox -n "${fmt[@]}" "$out/chime.wav" synth 0.18 sine 880 fade 0.01 0.18 0.08 : \
    synth 0.30 sine 1320 fade 0.01 0.30 0.20 vol 0.6
# A bell: a struck tone with overtones dying away.
sox -n "${fmt[@]}" "$out/bell.wav" synth 0.7 sine 1046.5 sine 2093 sine 3140 \
    remix 1-3 fade 0.005 0.7 0.65 vol 0.5
# Coins: three short bright clicks.
sox -n "${fmt[@]}" "$out/coins.wav" synth 0.06 sine 3200 fade 0 0.06 0.05 : \
    synth 0.05 sine 0 : synth 0.06 sine 3600 fade 0 0.06 0.05 : \
    synth 0.04 sine 0 : synth 0.08 sine 4000 fade 0 0.08 0.07 vol 0.5
