#!/bin/sh
# Kills the game at moments that land inside its saves and checks that its
# files survive: N runs of the headless game in one copy of the run folder,
# each playing a short game (started from the title screen, quit on the
# pause screen, the name taken), pressing Tab twice (the settings panel
# saves "Setup.ini"), leaving the title screen and the closing screen
# (which save "Setup.ini" and "nuscores.dat"), killed with SIGKILL. A whole
# run's plan is four saves, "Setup.ini" three times and "nuscores.dat"
# once: each counted by what took the file's place under its own name in
# the run folder, a file renamed (or linked) over it, or its rewrite in
# place ended.
# kill_at_save (built from bench/kill_at_save.cpp) runs the game and
# traces its saving thread call by call: it holds the thread as a save
# makes its temporary file or changes one of the two files, so a kill
# aimed at a save lands inside it on any file system, however fast the
# save is there (a folder in memory finishes one in microseconds); it
# names the files renamed into the folders watched and those of the plan
# that took their place. Each series
# first plays games that are not killed (three, or one for two copies;
# in place two more before those, which make its files and data folder),
# each checked as a run; for "rename" and "in place" the three tell how
# far each aim reaches: the calls the saving thread makes after each
# temporary file made, each rename into a folder watched and each first
# change to a file of the plan, up to the end of what it began (as it goes
# to rename, link or remove a file, makes the next temporary file or lets
# go the last of its locks, for a change once its file is in place; the
# most of the three games). Runs and pairs of runs, per series:
#   - rename: the saves write a temporary file beside each file and rename
#     it over the file. Runs take five turns: killed at a random moment of
#     a run's length (a run that ends first is not killed); inside one of
#     the run's saves at random; inside its last, the score file's (both
#     after a random number of the calls the save makes once its
#     temporary file is made, up to its reach, at the latest as it goes
#     to rename, link or remove a file); after a rename into place: after
#     each rename in turn, with 0 calls past it, then each with 1, and so
#     on up to each one's reach (the game's saves by rename: 6 calls for
#     "Setup.ini" and 8 for "nuscores.dat", the end of the save as it
#     lets go its locks), at the latest as it goes to rename, link or
#     remove a file; and from a first change to a file of the plan (its
#     removal, truncation, a link or rename onto it or away from it, a
#     write to it), every change the run makes: after each in turn, with
#     0 calls past it, then 1, and so on up to its reach, at the latest
#     as it goes to rename, link or remove a file, or as its file is in
#     place. A save that changes its file before its rename (removes it
#     first, say), or again after it, is killed at every step between;
#     the one the game makes changes it by the rename alone, and is
#     killed right after it. The steps go in turn over the runs of a
#     turn, one run in five: for the game, 30 steps after a rename, all
#     met from 149 runs on, and 4 from a change, all met from 20 on.
#   - in place: the game runs as the user "nobody" (the script runs as
#     root), "Files/" and "Files/260/" are read-only for it and the two
#     files writable, so every save first keeps its content whole in the
#     data folder, then rewrites the file in place and removes the copy.
#     The temporary files aimed at are those of the copies; one run in
#     four is killed at a random moment, one in four inside a save as
#     above, one in four after a copy's rename into place, in turn as
#     for rename (a save in place holds its locks up to the copy's
#     removal: each rename reaches the 11 calls up to it), and one in
#     four from a first change to a file of the plan, as for rename: the
#     rewrite cuts the file, then makes 5 calls up to its end. For the
#     game: 48 steps after a rename, all met from 191 runs
#     on, and 24 from a change, all met from 96 on.
#   - two copies: two copies of the game run at once on one run folder
#     (saves by rename). In the first pair of each three one copy plays
#     to its end, in the third the other, in the second neither; a copy
#     meant to be killed is killed at a random moment up to one and a
#     half times a run's length, or inside its last save (the score
#     file's) when that save comes first: as it makes its temporary file,
#     or in every other pair right after its first change to the score
#     file. Every game of a copy that was
#     not killed, or killed once its score file was in place, must be in
#     the score file afterwards (the two copies' saves merge), and so
#     must every record read before (up to the 50 newest).
#   - held: two copies on one run folder, one of them stopped (SIGSTOP)
#     inside one of its saves, its locks held: the save of the score file
#     in every other pair, a save at random in the rest. While it stands
#     the other copy plays a whole run (its saves wait out the lock and
#     keep what they cannot write), then the stopped one goes on. A copy
#     that ends before its stop comes is not waited for. Both games must
#     be kept, and every record read before.
# After each run, "Setup.ini" and "nuscores.dat" must be whole as the next
# start reads them (a file a kill tore in the middle of a rewrite in place
# counts as recovered when its whole copy is read back instead), the next
# start must read every record read before, and a run must have added its
# game when it was not killed or was killed after its score file (or, in
# place, that file's copy) was in place (up to the 50 newest games the
# Hiscore tab keeps of a difficulty); the score file and its copy are
# known by their exact names. A run that was not killed must have made
# every save of the plan (the copies of "held" are not counted: the
# stopped one is no longer traced, the other's saves wait out the lock).
#
#   bench/kill_run.sh [runs] [build-dir]
#
# SERIES=rename, SERIES=two, SERIES=held or SERIES=inplace runs that
# series alone.
#
# Prints per series the counts. For "rename" and "in place": runs, kills,
# kills aimed at a save (and of them those aimed after a rename, and from
# a change to its file) and how many landed where aimed (for a kill inside
# a save, its temporary file, in place its copy's, still there as the game
# died; for one after a rename, the file renamed in still there: the kill
# came after that rename and before the next rename, link or removal of a
# file; for one from a change, the kill came after that change and no
# later than the file's taking its place), kills that left a temporary
# file behind (the next start removes it), kills inside a rewrite in
# place (its copy or the copy's temporary file was left), files torn in
# place and read back from their copy, torn or missing files, runs that
# lost records, runs that had to keep their game and those that lost it,
# runs that made fewer saves than the plan; before them, the changes a
# run makes to its files and the steps aimed at after a rename and from a
# change. For
# "two": the copies meant to be killed, those killed and those killed
# inside a save, torn or missing files, pairs that lost a game that had to
# be kept or older records, games kept, whether the first game was lost,
# runs short of the plan; for "held", the stops that landed inside a save
# (its temporary file not yet in place), torn or missing files, pairs
# that lost a game or older records, games kept, whether the first game
# was lost, runs short of the plan.
#
# What each series promises, checked once its figures are printed: every
# kill aimed at a save lands where aimed, every step after a rename and
# from a change is met, every copy of "two" meant to be killed is killed,
# every "held" pair stops inside a save, every run makes the saves of the
# plan, and no file is torn or missing and no record or game lost. A
# series that falls short says so in a line of its own at the end, naming
# the file ("Setup.ini" or "nuscores.dat", or both with a count each),
# and the script exits 1. So does a series asked for by SERIES that
# cannot run here; in the run of all series, "in place" without root says
# it was skipped and the others count. The lines of every series that came
# to its end are printed, also when the script stops early; a stop
# (SIGTERM, SIGINT, SIGHUP) first ends every process the script started,
# a copy held stopped and its tracer too, and the series under way prints
# neither its counts nor its lines. A game that makes no save (one
# that cannot start) leaves each series nothing to aim at: each says so
# in such a line, and the next series runs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-200}
build=${2:-$here/../build}
# The build folder as an absolute path: the games run from folders of
# their own.
build=$(cd "$build" 2>/dev/null && pwd) ||
  { echo "kill_run.sh: no build folder ${2:-$here/../build}" >&2; exit 1; }
case ${SERIES:-all} in
  all | rename | two | held | inplace) ;;
  *) echo "kill_run.sh: SERIES is rename, two, held or inplace, not \"$SERIES\"" >&2; exit 2 ;;
esac
work=""
short_of=""
running=""
# The processes the script started and that still run: every descendant
# of the script, from one listing of all processes (the ps that lists
# them left out).
started() {
  ps -e -o pid= -o ppid= -o comm= >"$work/ps" 2>/dev/null || return 0
  awk -v top=$$ '$2 == top && $3 == "ps" { next }
    { parent[$1] = $2; pids[++n] = $1 }
    END {
      mine[top] = 1
      do {
        more = 0
        for (i = 1; i <= n; i++)
          if (!(pids[i] in mine) && (parent[pids[i]] in mine)) { mine[pids[i]] = 1; more = 1; print pids[i] }
      } while (more)
    }' "$work/ps"
}
# Ends everything the script started: stops each (a stopped process
# starts no other) until a listing finds none it has not stopped, then
# kills them all and continues them (a copy that stands stopped, and its
# tracer, die so too), and waits until none is left, not even as a zombie
# its new parent has yet to reap (at most 10 s).
end_started() {
  all=" "
  # (started runs in the script itself, so that the ps is its child.)
  while started >"$work/pids" &&
    new=$(while read -r p; do case $all in *" $p "*) ;; *) printf '%s ' "$p" ;; esac; done <"$work/pids") &&
    [ -n "$new" ]; do
    kill -STOP $new 2>/dev/null
    all="$all$new"
  done
  [ "$all" != " " ] || return 0
  kill -KILL $all 2>/dev/null
  kill -CONT $all 2>/dev/null
  wait
  i=0
  while [ $i -lt 100 ] && ps -o stat= -p "$(echo $all | tr ' ' ,)" >/dev/null 2>&1; do
    sleep 0.1
    i=$((i + 1))
  done
}
# Whatever ends the script, the lines of what fell short so far are
# printed (once). A stop (SIGTERM, SIGINT, SIGHUP) first ends everything
# the script started and says so; the series under way prints no counts.
# Nothing of the clean-up stops it: a temporary folder that cannot be
# removed (after a first try, a second a second later) is named.
clean_up() {
  status=$1
  set +e
  trap '' INT TERM HUP
  if [ -n "$stopped_by" ]; then
    [ -z "$work" ] || end_started
    echo "kill_run.sh: stopped by $stopped_by${running:+ in the series \"$running\"}; everything it started is ended" >&2
  fi
  [ -z "$work" ] || rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; } ||
    echo "kill_run.sh: could not remove $work" >&2
  [ -z "$short_of" ] || printf "%s" "$short_of"
  exit "$status"
}
stopped_by=""
trap 'clean_up $?' EXIT
trap 'stopped_by=SIGINT; exit 130' INT
trap 'stopped_by=SIGTERM; exit 143' TERM
trap 'stopped_by=SIGHUP; exit 129' HUP
work=$(mktemp -d)
chmod 755 "$work"
# (A stop during the build is taken once the build has ended: none is
# left half done.)
cmake --build "$build" --target benchmarks pibbo >/dev/null 2>&1 ||
  { echo "kill_run.sh: cannot build in $build" >&2; exit 1; }
check=$build/bench/file_check
killer=$build/bench/kill_at_save
# (The title screen comes about 11 s into the run's own clock.)
printf '%s\n' '12000 mouse 295 300' '12100 click 1' '13000 tap 27' '13200 key 40 down' \
  '13300 key 40 up' '13500 key 32 down' '13600 key 32 up' '19000 tap 13' '20000 tap 9' \
  '20200 tap 9' '20400 tap 27' '20600 tap 32' >"$work/play.txt"
records() { echo "$1" | sed -n 's/.*records=\([0-9]*\).*/\1/p'; }
field() { echo "$2" | sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }
# How far the aims reach comes from the games played first, which are not
# killed: the watcher's line tells, per temporary file made, per rename
# into a folder watched and per first change to a file of the plan, the
# calls the saving thread made after it up to the end of what it began
# (see bench/kill_at_save.cpp); each is taken as the most of those games.
# widest A B: the larger of the two lists' numbers at each place.
widest() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "-") a = ""
    if (b == "-") b = ""
    n = split(a, x, ","); m = split(b, y, ","); k = n > m ? n : m; s = ""
    for (i = 1; i <= k; i++) {
      v = (i <= n ? x[i] : 0) + 0; w = (i <= m ? y[i] : 0) + 0
      s = s (i > 1 ? "," : "") (v > w ? v : w)
    }
    print s
  }'
}
# steps LIST: the aims "K:S" for every S from 0 to the K-th number of
# LIST, the smaller S first (0 past every event, then 1, and so on).
steps() {
  awk -v a="$1" 'BEGIN {
    n = split(a, x, ","); top = 0
    for (i = 1; i <= n; i++) if (x[i] + 0 > top) top = x[i] + 0
    for (s = 0; s <= top; s++) for (i = 1; i <= n; i++) if (s <= x[i] + 0) printf "%d:%d ", i, s
  }'
}
# item LIST K: the K-th number of LIST (0 past its end).
item() { v=$(echo "$1" | cut -d, -f"$2"); echo "${v:-0}"; }
# word WORDS I: the I-th word of WORDS.
word() { echo $1 | cut -d' ' -f"$2"; }
# A whole run's plan (the header tells it): the saves of each file, each
# counted as what took the file's place under its own name in the run
# folder; and the watcher's arguments that name the two files.
plan_setup=3 plan_scores=1
setup_file=run/Files/Setup.ini scores_file=run/Files/260/nuscores.dat
plan_files="--file $setup_file --file $scores_file"
# Random numbers from awk, seeded per run (the seed is a number: digits
# only).
pick() { awk -v s="$1$$" -v m="$2" 'BEGIN { srand(s); printf "%d", rand() * m }'; }

# What fell short of a series' promise, a line each, printed at the end.
short_of=""
promise="this series tested less than it promises"
fall_short() { short_of="$short_of$1
"; }

# The number of saves a run makes, from the watcher's line $1. A tracer
# that could not run the game stops the script (no series could run), the
# lines of the series before printed; a series whose first games made no
# save the watcher saw has nothing to aim at: it falls short, with no
# counts, and the next series runs.
saves_seen() {
  seen=$(echo "$1" | sed -n 's/.*temps_seen=\([0-9]*\).*/\1/p')
  if [ -z "$seen" ]; then
    fall_short "$name: bench/kill_at_save could not run the game (it traces it: is ptrace refused here?)"
    exit 1
  fi
  if [ "$seen" -eq 0 ]; then
    fall_short "$name: a whole run made no save that the watcher saw; nothing to aim at, so it tested nothing"
    return 1
  fi
}

# names KEY OUT: the comma-separated names of the watcher's line OUT
# under KEY (moved_in or placed).
names() { echo "$2" | sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
# placed FILE OUT: how many times FILE took its place under its own name
# in the run OUT.
placed() { names placed "$2" | tr ',' '\n' | grep -cxF "$1" || :; }
# torn_in RESULT: counts a file file_check's RESULT finds torn or missing,
# per file.
torn_in() {
  case $1 in
    *setup=torn* | *setup=missing* | *scores=torn* | *scores=missing*) torn=$((torn + 1)) ;;
  esac
  case $1 in *setup=torn* | *setup=missing*) torn_setup=$((torn_setup + 1)) ;; esac
  case $1 in *scores=torn* | *scores=missing*) torn_scores=$((torn_scores + 1)) ;; esac
}

# A run that was not killed made every save of the plan; one that made
# fewer counts in $fewer, the last such in $fewest.
plan_kept() {
  set -- "$(placed $setup_file "$1")" "$(placed $scores_file "$1")"
  if [ "$1" -lt $plan_setup ] || [ "$2" -lt $plan_scores ]; then
    fewer=$((fewer + 1))
    fewest="$1 of \"Setup.ini\" and $2 of \"nuscores.dat\""
  fi
}
# Whether the score file took its place in the run OUT, or, for a save in
# place, its copy in one of the data folders $copies was renamed into
# place: its game is kept then.
scores_in() {
  [ "$(placed $scores_file "$1")" -gt 0 ] && return 0
  for folder in $copies; do
    case ",$(names moved_in "$1")," in *",$folder/nuscores.dat,"*) return 0 ;; esac
  done
  return 1
}
copies=""

# The faults a series found: torn or missing files, lost records or games,
# runs that made fewer saves than the plan.
# Each line names the file: the records and games are those of
# "nuscores.dat".
faults() {
  if [ "$torn_setup" -gt 0 ] && [ "$torn_scores" -gt 0 ]; then
    fall_short "$name: $torn runs left a file torn or missing (\"Setup.ini\" $torn_setup, \"nuscores.dat\" $torn_scores)"
  elif [ "$torn_setup" -gt 0 ]; then
    fall_short "$name: $torn runs left \"Setup.ini\" torn or missing"
  elif [ "$torn_scores" -gt 0 ]; then
    fall_short "$name: $torn runs left \"nuscores.dat\" torn or missing"
  fi
  [ "$lost" -eq 0 ] || fall_short "$name: $lost runs lost records of \"nuscores.dat\" read before"
  [ "$dropped" -eq 0 ] || fall_short "$name: $dropped runs lost a game that \"nuscores.dat\" had to keep"
  [ "${short:-0}" -eq 0 ] || fall_short "$name: $short pairs lost a game that \"nuscores.dat\" had to keep"
  [ "$fewer" -eq 0 ] ||
    fall_short "$name: $fewer runs made fewer saves than a run plans ($plan_setup of \"Setup.ini\", $plan_scores of \"nuscores.dat\"): one made $fewest"
}

# tally_run OUT RESULT: counts what a run left, from the watcher's line
# OUT and file_check's RESULT: torn files, fewer records than before, or,
# for a run that had to keep its game (not killed, or killed after its
# score file was in place), fewer than one more (up to the 50 newest, as
# the Hiscore tab keeps a difficulty's 50 newest games and its best).
tally_run() {
  torn_in "$2"
  now=$(records "$2")
  now=${now:-0}
  least=$prev
  [ "$least" -gt 50 ] && least=50
  if [ "$now" -lt "$least" ]; then
    lost=$((lost + 1))
  elif [ "$(field killed "$1")" != 1 ] || scores_in "$1"; then
    must=$((must + 1))
    least=$((prev + 1))
    [ "$least" -gt 50 ] && least=50
    [ "$now" -lt "$least" ] && dropped=$((dropped + 1))
  fi
  [ "$(field killed "$1")" = 1 ] || plan_kept "$1"
  prev=$now
}

# series NAME: runs the game in $work/NAME; $as is the command prefix that
# runs it (empty, or as nobody), $watch the folders watched for saves.
series() {
  name=$1
  game() { (cd "$work/$name" && PIBBO_HEADLESS=1 PIBBO_INPUT_SCRIPT="$work/play.txt" SDL_AUDIODRIVER=dummy \
    XDG_DATA_HOME="$work/$name/data" "$killer" "$1" $plan_files $watch -- $as ./run/pibbo 2>/dev/null); }
  check_run() { XDG_DATA_HOME="$work/$name/data" "$check" "$work/$name/run"; }

  torn=0 torn_setup=0 torn_scores=0 lost=0 dropped=0 must=0 fewer=0
  prev=$(records "$(check_run)")
  prev=${prev:-0}
  # Three games first, not killed, each checked as a run: a score file
  # with records, the length of a whole run, the number of saves a run
  # makes, and how far each aim reaches.
  span=0 i=0 save_reach="" moved_reach="" changed_reach=""
  while [ $i -lt 3 ]; do
    start=$(date +%s%N)
    out=$(game ms:600000)
    span=$((span + ($(date +%s%N) - start) / 1000000))
    saves_seen "$out" || return 0
    save_reach=$(widest "$save_reach" "$(names save_calls "$out")")
    moved_reach=$(widest "$moved_reach" "$(names moved_calls "$out")")
    changed_reach=$(widest "$changed_reach" "$(names changed_calls "$out")")
    tally_run "$out" "$(check_run)"
    i=$((i + 1))
  done
  span=$((span / 3))
  moved_steps=$(steps "$moved_reach") changed_steps=$(steps "$changed_reach")
  moved_count=$(echo $moved_steps | wc -w) changed_count=$(echo $changed_steps | wc -w)
  echo "$name: records before: $prev  one run: ${span} ms  saves a run makes: $seen" \
    " changes a run makes to its files: $(echo "$changed_reach" | tr ',' '\n' | grep -c .)" \
    " steps after a rename: $moved_count  from a change: $changed_count"

  # Kills in turn: at a random moment, inside a save at random, by rename
  # inside the last save (the score file's) and after a rename, or in place
  # once a copy is whole; then at a change to a file of the plan.
  turns="time save moved changed"
  [ "$name" = rename ] && turns="time save last moved changed"
  slots=$(echo $turns | wc -w)
  kills=0 inside=0 inplace=0 recovered=0 n=0 aimed=0 after=0 changed=0 landed=0
  while [ $n -lt "$runs" ]; do
    m=$((n / slots))
    turn=$(word "$turns" $((n % slots + 1)))
    # A run with nothing of its kind to aim at is killed at a random moment.
    { [ "$turn" = moved ] && [ "$moved_count" -eq 0 ]; } || { [ "$turn" = changed ] && [ "$changed_count" -eq 0 ]; } &&
      turn=time
    case $turn in
      time) when=ms:$(pick "$n" "$span") ;;
      save)
        k=$(( $(pick "$n" "$seen") + 1 ))
        when=save:$k:$(pick "9$n" $(( $(item "$save_reach" $k) + 1 ))) ;;
      last) when=save:$seen:$(pick "9$n" $(( $(item "$save_reach" "$seen") + 1 ))) ;;  # the score file's
      # In turn: right after each rename into place (in place, a copy's),
      # then one call later, and so on up to the end of its save.
      moved) when=moved:$(word "$moved_steps" $((m % moved_count + 1))) ;;
      # In turn: right after each first change to a file of the plan, then
      # one call later, and so on up to its file in place.
      changed) when=changed:$(word "$changed_steps" $((m % changed_count + 1))) ;;
    esac
    touch "$work/$name/mark"
    out=$(game "$when")
    killed=$(field killed "$out")
    # A copy of a rewrite in place (or the copy's temporary file) written
    # in this run and left: the kill came inside the rewrite.
    fresh=$(find "$work/$name/data" -type f -newer "$work/$name/mark" 2>/dev/null | wc -l)
    result=$(check_run)
    case $result in *=recovered*) recovered=$((recovered + 1)) ;; esac
    tally_run "$out" "$result"
    if [ "$killed" = 1 ]; then
      kills=$((kills + 1))
      [ "$(field temps "$result")" -gt 0 ] && inside=$((inside + 1))
      [ "$fresh" -gt 0 ] && inplace=$((inplace + 1))
    fi
    # Every kill but one at a random moment is aimed at a save.
    if [ "${when%%:*}" != ms ]; then
      aimed=$((aimed + 1))
      case $when in moved:*) after=$((after + 1)) ;; changed:*) changed=$((changed + 1)) ;; esac
      [ "$killed" = 1 ] && [ "$(field inside "$out")" = 1 ] && landed=$((landed + 1))
    fi
    n=$((n + 1))
  done
  echo "$name: runs: $runs  kills: $kills  aimed at a save: $aimed (after a rename: $after, from a change to its" \
    "file: $changed)  landed where aimed: $landed" \
    " kills that left a temporary file: $inside  kills inside a rewrite in place: $inplace" \
    " torn in place and read back from the copy: $recovered  torn or missing files: $torn" \
    " runs that lost records: $lost  runs that had to keep their game: $must  lost it: $dropped" \
    " runs short of the saves planned: $fewer  records after: $prev"
  [ "$landed" -ge "$aimed" ] ||
    fall_short "$name: only $landed of $aimed kills aimed at a save landed where aimed; $promise"
  # Every step aimed at is met once its turn has come round to it.
  [ "$after" -ge "$moved_count" ] ||
    fall_short "$name: $runs runs met $after of the $moved_count steps after a rename (all from $(need moved "$moved_count") runs on); $promise"
  [ "$changed" -ge "$changed_count" ] ||
    fall_short "$name: $runs runs met $changed of the $changed_count steps from a change (all from $(need changed "$changed_count") runs on); $promise"
  faults
}

# need TURN COUNT: the runs of a series from which on its turn TURN has
# met all of its COUNT steps.
need() {
  p=$(echo $turns | tr ' ' '\n' | grep -nx "$1" | cut -d: -f1)
  echo $((slots * ($2 - 1) + p))
}

# A run folder of its own for the series NAME of two copies at once,
# with the folders watched for saves: its game and check_run.
pair_folder() {
  name=$1 watch=$2
  mkdir "$work/$name"
  cp -r "$build/run" "$work/$name/run"
  rm -f "$work/$name/run/Files/260/nuscores.dat" "$work/$name/run/Files/Setup.ini"
  game() { (cd "$work/$name" && PIBBO_HEADLESS=1 PIBBO_INPUT_SCRIPT="$work/play.txt" SDL_AUDIODRIVER=dummy \
    XDG_DATA_HOME="$work/$name/data" "$killer" "$1" $plan_files $watch -- ./run/pibbo 2>/dev/null); }
  check_run() { XDG_DATA_HOME="$work/$name/data" "$check" "$work/$name/run" "${1:-0}"; }
  torn=0 torn_setup=0 torn_scores=0 lost=0 dropped=0 must=0 fewer=0 short=0 kept=0 n=0
}

# The one game played first in a folder for two copies, not killed and
# checked as a run: a score file with records and the saves a run makes.
first_game() {
  prev=$(records "$(check_run)")
  prev=${prev:-0}
  start=$(date +%s%N)
  out=$(game ms:600000)
  span=$(( ($(date +%s%N) - start) / 1000000 ))
  saves_seen "$out" || return 1
  tally_run "$out" "$(check_run)"
}

# t0: a stamp later than every record so far; the games of the next pair
# are those stamped from it on.
fresh_stamp() {
  result=$(check_run)
  while [ "$(field now "$result")" -le "$(field newest "$result")" ]; do
    sleep 0.2
    result=$(check_run)
  done
  t0=$(field now "$result")
}

# Counts what a pair left: torn files, fewer than $1 games since t0 (a
# pair that lost a game), fewer records than before (up to the 50 newest).
# (tally_pair, unlike tally_run, counts no $must or $dropped.)
tally_pair() {
  result=$(check_run "$t0")
  torn_in "$result"
  now=$(records "$result")
  now=${now:-0}
  since=$(field since "$result")
  kept=$((kept + since))
  [ "$since" -lt "$1" ] && short=$((short + 1))
  least=$prev
  [ "$least" -gt 50 ] && least=50
  [ "$now" -lt "$least" ] && lost=$((lost + 1))
  prev=$now
  n=$((n + 1))
}

# Two copies on one folder, each killed at random (or not).
two_copies() {
  pair_folder two "run/Files run/Files/260"
  first_game || return 0
  echo "$name: records before: $prev  one run: ${span} ms  saves a run makes: $seen"
  meant=0 kills=0 inside=0
  while [ $n -lt "$runs" ]; do
    fresh_stamp
    for copy in 1 2; do
      # Copy 1 plays to its end in the first pair of three, copy 2 in the
      # last; the rest are killed.
      if { [ "$copy" = 1 ] && [ $((n % 3)) = 0 ]; } || { [ "$copy" = 2 ] && [ $((n % 3)) = 2 ]; }; then
        eval "when_$copy=ms:600000"
      else
        # Inside the last save as it makes its temporary file, or, in
        # every other pair, right after its first change to its file.
        last=$seen
        [ $((n % 2)) = 1 ] && last=changed:$((plan_setup + plan_scores))
        eval "when_$copy=ms:$(pick "$((copy + 2))$n" $((span * 3 / 2))):$last"
        meant=$((meant + 1))
      fi
    done
    game "$when_1" >"$work/1.out" &
    game "$when_2" >"$work/2.out" &
    wait
    # The games that must be kept: those of the copies not killed (each of
    # which made every save of the plan), and of those killed after their
    # score file was in place.
    whole=0
    for copy in 1 2; do
      out=$(cat "$work/$copy.out")
      if [ "$(field killed "$out")" = 1 ]; then
        kills=$((kills + 1))
        [ "$(field inside "$out")" = 1 ] && inside=$((inside + 1))
        scores_in "$out" && whole=$((whole + 1))
      else
        whole=$((whole + 1))
        plan_kept "$out"
      fi
    done
    tally_pair $whole
  done
  echo "$name: pairs: $runs  copies meant to be killed: $meant  killed: $kills  killed inside a save: $inside" \
    " torn or missing files: $torn  pairs that lost a game that had to be kept: $short" \
    " pairs that lost older records: $lost  games kept: $kept  first game lost: $dropped" \
    " runs short of the saves planned: $fewer  records after: $prev"
  [ "$kills" -ge "$meant" ] ||
    fall_short "$name: only $kills of $meant copies meant to be killed were killed; $promise"
  faults
}

# One copy stopped inside a save while the other plays a whole run.
held_copies() {
  pair_folder held "run/Files run/Files/260"
  first_game || return 0
  echo "$name: records before: $prev  saves a run makes: $seen"
  inside=0
  while [ $n -lt "$runs" ]; do
    fresh_stamp
    case $((n % 2)) in
      0) k=$seen ;;  # the last save: the score file
      *) k=$(( $(pick "$n" "$seen") + 1 )) ;;
    esac
    rm -f "$work/go" "$work/go.stopped" "$work/1.out"
    game "stop:$k:$work/go" >"$work/1.out" &
    held=$!
    # The other copy plays once the first stands inside its save, or has
    # ended without (its watcher's line written: the stop will not come).
    i=0
    while [ ! -e "$work/go.stopped" ] && ! grep -q '^killed=' "$work/1.out" 2>/dev/null && [ $i -lt 6000 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    # Both copies play the same script on the same virtual clock: started
    # within the same second they would end the very same game to the
    # second, which the scores keep once, as one game. A start at least a
    # second later keeps the two games apart.
    # (The other copy plays in the background, waited for: a stop of the
    # script is taken at once, not after its run.)
    sleep 1.5
    game ms:600000 >/dev/null &
    wait $!
    touch "$work/go"
    wait $held
    grep -q inside=1 "$work/1.out" && inside=$((inside + 1))
    tally_pair 2
  done
  echo "$name: pairs: $runs  stops inside a save: $inside  torn or missing files: $torn" \
    " pairs that lost a game: $short  pairs that lost older records: $lost  games kept: $kept" \
    " first game lost: $dropped  runs short of the saves planned: $fewer  records after: $prev"
  [ "$inside" -ge "$runs" ] ||
    fall_short "$name: only $inside of $runs stops landed inside a save; $promise"
  faults
}

# Saves in place: one run as root makes the files, then they are handed to
# nobody in folders that stay root's. The data folder's copies are watched
# (their folders made by one save in place first).
in_place() {
  if [ "$(id -u)" != 0 ] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
    echo "inplace: skipped (needs root, the user nobody and setpriv)"
    [ "${SERIES:-all}" = all ] || fall_short "inplace: asked for, but it cannot run here: it tested nothing"
    return 0
  fi
  mkdir "$work/inplace"
  cp -r "$build/run" "$work/inplace/run"
  rm -f "$work/inplace/run/Files/260/nuscores.dat" "$work/inplace/run/Files/Setup.ini"
  as="" watch="run/Files"
  series_setup() { (cd "$work/inplace" && PIBBO_HEADLESS=1 PIBBO_INPUT_SCRIPT="$work/play.txt" SDL_AUDIODRIVER=dummy \
    XDG_DATA_HOME="$work/inplace/data" "$killer" ms:600000 run/Files -- $as ./run/pibbo >/dev/null 2>&1); }
  series_setup
  # A game that made no save (one that cannot start) leaves nothing to
  # hand to nobody.
  missing=""
  [ -f "$work/inplace/run/Files/Setup.ini" ] || missing="\"Setup.ini\""
  [ -f "$work/inplace/run/Files/260/nuscores.dat" ] || missing="${missing:+$missing and }\"nuscores.dat\""
  if [ -n "$missing" ]; then
    fall_short "inplace: a whole run of the game made no save ($missing missing); nothing to aim at, so it tested nothing"
    return 0
  fi
  chmod -R a+rX "$work/inplace/run"
  chmod 666 "$work/inplace/run/Files/Setup.ini" "$work/inplace/run/Files/260/nuscores.dat" \
    "$work/inplace/run/Files/Debug.txt"
  chmod 755 "$work/inplace/run/Files" "$work/inplace/run/Files/260"
  mkdir -p "$work/inplace/data"
  chown nobody "$work/inplace/data"
  as="setpriv --reuid=nobody --regid=nogroup --clear-groups"
  series_setup
  watch=$(find "$work/inplace/data/pibbo-zorravel" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | tr '\n' ' ')
  if [ -z "$watch" ]; then
    fall_short "inplace: the game as nobody made no save in place; nothing to aim at, so it tested nothing"
    return 0
  fi
  copies=$watch
  series inplace
}

# Saves by rename.
by_rename() {
  mkdir "$work/rename"
  cp -r "$build/run" "$work/rename/run"
  rm -f "$work/rename/run/Files/260/nuscores.dat" "$work/rename/run/Files/Setup.ini"
  as="" watch="run/Files run/Files/260"
  series rename
}

series_wanted() { [ "${SERIES:-all}" = all ] || [ "${SERIES:-all}" = "$1" ]; }
series_wanted rename && running=rename && by_rename
series_wanted two && running=two && two_copies
series_wanted held && running=held && held_copies
series_wanted inplace && running=inplace && in_place
running=""
# The lines of what fell short are printed as the script exits.
[ -z "$short_of" ] || exit 1
