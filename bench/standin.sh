# Sourced by the bench scripts: makes the run's folder $work, starts one
# stand-in module of class 91 holding the SM2 pairs of key index 1 from the
# build $build, with a ztkdm.ini that logs errors only, and points
# ZTKDM_DEVICE_DIR at it; the stand-in and the folder go when the script
# exits.
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
printf '[module]\nclass = 91\nsm2_keys = 1 2\n' >"$work/cards.ini"
printf 'loglevel = 1\nlogfile = %s/ztkdm.log\n' "$work" >"$work/ztkdm.ini"
coproc SIM { exec "$build/cardsim/cardsim" --dir "$work/cards" --profile "$work/cards.ini"; }
sim=$SIM_PID
read -r -t 10 line <&"${SIM[0]}" && [ "$line" = ready ] || { echo "cardsim did not start"; exit 1; }
export ZTKDM_DEVICE_DIR="$work/cards"
