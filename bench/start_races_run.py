#!/usr/bin/env python3
"""Starts raced by a host that moves the database's files, the words followed.

Each round begins with database A at the path, its 20 games in its log
alone (as a killed server leaves them), and database B with its own 20
games in its log alone in a folder beside. A start of the server is
spawned, and at a random moment (0 to DELAY ms after) a host does one of:

  swap        moves A and its log away, then B and its log in (log after file)
  swap-mixed  moves A away, B in, then A's log away and B's log in
  log-back    moves A's log away and back 2 ms later (a backup that copies it)
  restore     (A and its log away before the spawn) puts A's log, then A, back
  second      spawns a second start of the same database

A start refused is followed as a host that knows its files would follow
the words: where they say whose a log is, the host takes them at their
word; where they leave it to the host, it picks the answer that is true;
words that give no advice (SQLite's alone) are not followed, and the round
ends there. Up to 4 starts a round. A round whose start served before the
host's moves ended (the server then says the files moved "while the server
ran") is counted apart, not judged: that is a running server's part. Then the database served at the path is read:
the games of the database the host meant to serve (B after a swap, A
else) against the 20 acknowledged, and whether it holds games of the
other (mixed). Rounds take turns among the SERVERs, each round the same
scenario at the same moment for each. Each SERVER is started once alone
first and must say it listens; a start that ends without saying that it
listens or why it cannot (a program that never ran) ends the run with
status 1, naming it. Folders under /tmp; the servers on 127.0.0.1, ports
the system picks; each start ends within 20 s. Not run by CI.

  bench/start_races_run.py ROUNDS SERVER[,SERVER...]

CORES: the cores the servers and BUSY busy loops run on (default: the
machine's last two; BUSY default 4). DELAY: the latest moment in ms
(default 80). SEED: the random seed (default 1). SCENARIOS: those to run,
by name, in turn (default: all).
"""
import os
import random
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import weakref

SCENARIOS = ["swap", "swap-mixed", "log-back", "restore", "second"]
SCHEMA = """
CREATE TABLE accounts (name TEXT PRIMARY KEY, salt TEXT NOT NULL, hash TEXT NOT NULL);
CREATE TABLE scores (id INTEGER PRIMARY KEY, account TEXT NOT NULL REFERENCES accounts(name), week INTEGER,
  mode INTEGER, level INTEGER, flags INTEGER, score INTEGER, name TEXT, badges INTEGER, stamp INTEGER, quit INTEGER,
  best TEXT);
CREATE INDEX scores_order ON scores(week, mode, level, flags, score, stamp);
CREATE UNIQUE INDEX scores_game ON scores(account, week, mode, level, flags, stamp);
"""


def make_template(folder, tag):
    """A database whose 20 games live in its log alone: its schema folded
    into the file, then the games committed and the writer ended without
    a checkpoint (a child process that exits at once)."""
    os.makedirs(folder, exist_ok=True)
    db = os.path.join(folder, "scores.db")
    c = sqlite3.connect(db)
    c.execute("PRAGMA journal_mode=WAL")
    c.executescript(SCHEMA)
    c.execute("INSERT INTO accounts VALUES (?, '', 'x')", ("owner" + tag,))
    c.commit()
    c.close()  # (folds the schema into the file, removes the log)
    pid = os.fork()
    if pid == 0:
        c = sqlite3.connect(db)
        c.execute("PRAGMA wal_autocheckpoint=0")
        for k in range(20):
            c.execute("INSERT INTO scores (account, week, mode, level, flags, score, name, badges, stamp, quit, best)"
                      " VALUES (?, 1, 0, 0, 0, ?, 'x', 0, ?, 0, '')", ("owner" + tag, k, 1000 + k))
        c.commit()
        os._exit(0)
    os.waitpid(pid, 0)
    for side in ("-shm",):
        if os.path.exists(db + side):
            os.remove(db + side)
    assert os.path.getsize(db + "-wal") > 0
    return db


def games_in(db):
    """The accounts' games the database at `db` holds ({"A": n, "B": n}), or
    None when it cannot be read."""
    if not os.path.exists(db):
        return None
    try:
        c = sqlite3.connect("file:" + db + "?mode=ro", uri=True)
        rows = c.execute("SELECT account, count(*) FROM scores GROUP BY account").fetchall()
        c.close()
    except sqlite3.Error:
        return None
    got = {"A": 0, "B": 0}
    for account, n in rows:
        if account in ("ownerA", "ownerB"):
            got[account[-1]] = n
    return got


class NeverRan(Exception):
    """A server that ended without saying it listens or why it cannot."""


def told(p, out, err):
    """How a program that has ended ended, and the first lines it wrote."""
    code = p.returncode
    how = "ended with status %d" % code if code >= 0 else "ended by signal %d" % -code
    said = (err + out).decode("utf-8", "replace").strip().splitlines()[:5]
    return "%s without saying it listens; it said: %s" % (how, " | ".join(said) or "nothing")


def given_server(given):
    """`given` as an absolute path (a name with a slash from the folder the
    command was typed in, a bare name on PATH), once it has been started
    on a fresh database in a folder of its own and said it listens (30 s
    at the most). Otherwise the run ends: 2 when it names no program, 1
    when the program did not serve."""
    found = shutil.which(given) if given else None
    if not found or not os.path.isfile(found):
        sys.stderr.write("%s is no program (no executable file by that name)\n" % given)
        sys.exit(2)
    path = os.path.abspath(found)
    folder = tempfile.mkdtemp(prefix="pibbo-given-server-")
    try:
        p = subprocess.Popen([path, "--port", "0", "--db", folder + "/scores.db"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=folder)
        out, err = b"", b""
        end = time.time() + 30
        while b"listening on" not in out and p.poll() is None and time.time() < end:
            r, _, _ = select.select([p.stdout, p.stderr], [], [], 0.05)
            for f in r:
                if f is p.stdout:
                    out += os.read(f.fileno(), 65536)
                else:
                    err += os.read(f.fileno(), 65536)
        if b"listening on" in out:
            p.terminate()
            p.communicate(timeout=20)
            return path
        if p.poll() is None:
            p.kill()
            rest = p.communicate()
            how = "it did not say it listens within 30 s; it said: %s" % (
                " | ".join((err + rest[1] + out + rest[0]).decode("utf-8", "replace").strip().splitlines()[:5])
                or "nothing")
        else:
            rest = p.communicate()
            how = "it " + told(p, out + rest[0], err + rest[1])
        sys.stderr.write("%s never ran as a server: %s\n" % (path, how))
        sys.exit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Start:
    live = weakref.WeakSet()  # (those a run that ends early must stop)

    def __init__(self, server, db, cores):
        self.p = subprocess.Popen(["taskset", "-c", cores, server, "--port", "0", "--db", db],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=os.path.dirname(db))
        Start.live.add(self.p)
        self.listening = None
        self.err = b""
        self.server = server

    def wait(self, seconds=20):
        """True once it listens, False once it ended."""
        end = time.time() + seconds
        out = b""
        while time.time() < end:
            r, _, _ = select.select([self.p.stdout, self.p.stderr], [], [], 0.05)
            for f in r:
                chunk = os.read(f.fileno(), 65536)
                if f is self.p.stdout:
                    out += chunk
                else:
                    self.err += chunk
            if b"listening on" in out:
                self.listening = True
                return True
            if self.p.poll() is not None:
                out += self.p.stdout.read() or b""
                self.err += self.p.stderr.read() or b""
                self.listening = False
                if b"listening on" not in out and b"cannot" not in self.err:
                    raise NeverRan("%s: a start %s" % (self.server, told(self.p, out, self.err)))
                return False
        self.stop()
        self.listening = False
        return False

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(20)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        try:
            self.err += self.p.stderr.read() or b""
        except ValueError:
            pass

    def refusal(self):
        for line in self.err.decode("utf-8", "replace").splitlines():
            if "cannot open the database" in line:
                return line
        return ""


def ident(path):
    try:
        st = os.stat(path)
        return (st.st_dev, st.st_ino)
    except FileNotFoundError:
        return None


def run_round(server, root, scenario, delay, cores, templates, log):
    if os.path.exists(root):
        shutil.rmtree(root)
    home, other, keep = root + "/serve", root + "/other", root + "/keep"
    for f in (home, other, keep):
        os.makedirs(f)
    db = home + "/scores.db"
    for src, dst in ((templates["A"], db), (templates["B"], other + "/scores.db")):
        shutil.copyfile(src, dst)
        shutil.copyfile(src + "-wal", dst + "-wal")
    files = {"A": ident(db), "Awal": ident(db + "-wal"), "B": ident(other + "/scores.db"),
             "Bwal": ident(other + "/scores.db-wal")}
    meant = "B" if scenario.startswith("swap") else "A"
    if scenario == "restore":
        os.rename(db, keep + "/scores.db")
        os.rename(db + "-wal", keep + "/scores.db-wal")

    def mv(a, b):
        try:
            os.rename(a, b)
        except OSError:
            pass

    def host():
        if scenario == "swap":
            mv(db, keep + "/scores.db"); time.sleep(0.001)
            mv(db + "-wal", keep + "/scores.db-wal"); time.sleep(0.001)
            mv(other + "/scores.db", db); time.sleep(0.001)
            mv(other + "/scores.db-wal", db + "-wal")
        elif scenario == "swap-mixed":
            mv(db, keep + "/scores.db"); time.sleep(0.001)
            mv(other + "/scores.db", db); time.sleep(0.001)
            mv(db + "-wal", keep + "/scores.db-wal"); time.sleep(0.001)
            mv(other + "/scores.db-wal", db + "-wal")
        elif scenario == "log-back":
            mv(db + "-wal", root + "/copying.wal"); time.sleep(0.002)
            mv(root + "/copying.wal", db + "-wal")
        elif scenario == "restore":
            mv(keep + "/scores.db-wal", db + "-wal"); time.sleep(0.001)
            mv(keep + "/scores.db", db)

    starts = [Start(server, db, cores)]
    time.sleep(delay / 1000.0)
    if scenario == "second":
        starts.append(Start(server, db, cores))
    else:
        host()
    served = False
    refused = 0
    words = []
    for s in starts:
        served = s.wait() or served
    for attempt in range(4):
        if served:
            break
        line = next((s.refusal() for s in starts if s.refusal()), "")
        refused += 1
        words.append(line)
        if not line:
            break
        # Where each file is now, by identity.
        where = {}
        for d in (home, other, keep, root):
            for name in os.listdir(d):
                p = os.path.join(d, name)
                i = ident(p)
                for k, v in files.items():
                    if v == i:
                        where[k] = p
        at_path = next((k for k in ("A", "B") if ident(db) == files[k]), None)
        log_at = next((k for k in ("Awal", "Bwal") if ident(db + "-wal") == files[k]), None)
        log_ours = log_at is not None and at_path is not None and log_at == at_path + "wal"

        def log_home():
            owner = log_at[0] if log_at else None
            if owner and owner in where and where[owner] != db and not os.path.exists(where[owner] + "-wal"):
                mv(db + "-wal", where[owner] + "-wal")
            else:
                mv(db + "-wal", root + "/away-%d.wal" % attempt)

        if "held its turn" in line or line.endswith("start it again") or "start it again, which serves" in line:
            pass
        elif "whose log it is the server cannot tell" in line or "only if that log is that file's own" in line:
            if not log_ours:
                log_home()
        elif "put that file back at" in line:
            mine = (at_path + "wal") if at_path else None
            if mine and mine in where and where[mine] != db + "-wal" and not os.path.exists(db + "-wal"):
                mv(where[mine], db + "-wal")
        elif "put the database that log belongs to back at" in line:
            owner = log_at[0] if log_at else None
            if owner and at_path == owner:
                pass  # (back already)
            elif owner and owner in where and where[owner] != db and not os.path.exists(db):
                mv(where[owner], db)
            elif owner and owner in where and where[owner] != db and os.path.getsize(db) == 0:
                os.remove(db)
                mv(where[owner], db)
            else:
                mv(db + "-wal", root + "/away-%d.wal" % attempt)
        elif "is not the database's log" in line:
            log_home()  # (taken at its word: not this database's)
        elif "is the log of the database that was there before" in line:
            before = next((k for k in ("A", "B") if k != at_path), None)
            if before and before in where and not os.path.exists(where[before] + "-wal"):
                mv(db + "-wal", where[before] + "-wal")
            else:
                mv(db + "-wal", root + "/away-%d.wal" % attempt)
        else:
            words[-1] = "UNFOLLOWED: " + line
            break
        s = Start(server, db, cores)
        starts = [s]
        served = s.wait()
    for s in starts:
        s.stop()
    # A start that served before the host's moves ended: the moves were
    # made under a running server (its watch's part, not the start's).
    if any(b"while the server ran" in s.err for s in starts):
        log.write("%s %s delay %d ms: served before the moves ended (not counted)\n" % (server, scenario, delay))
        return None
    got = games_in(db) if served else None
    served_games = got[meant] if got else 0
    mixed = bool(got and got["A"] and got["B"])
    log.write("%s %s delay %d ms: %s, %d refused; %d of 20 of %s served%s\n" % (
        server, scenario, delay, "served" if served else "never served", refused, served_games, meant,
        ", MIXED" if mixed else ""))
    for w in words:
        log.write("    " + w + "\n")
    return served, refused, served_games, mixed, any(w.startswith("UNFOLLOWED") for w in words)


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        sys.stderr.write(__doc__)
        sys.exit(2)
    rounds = int(sys.argv[1])
    servers = [given_server(s) for s in sys.argv[2].split(",")]
    n = os.cpu_count() or 1
    cores = os.environ.get("CORES", "%d,%d" % (max(n - 2, 0), n - 1))
    busy = int(os.environ.get("BUSY", "4"))
    latest = int(os.environ.get("DELAY", "80"))
    random.seed(int(os.environ.get("SEED", "1")))
    chosen = os.environ.get("SCENARIOS", ",".join(SCENARIOS)).split(",")
    for c in chosen:
        if c not in SCENARIOS:
            sys.exit("no scenario %r: SCENARIOS names some of %s" % (c, ",".join(SCENARIOS)))
    base = tempfile.mkdtemp(prefix="pibbo-start-races-")
    loops = [subprocess.Popen(["taskset", "-c", cores, "sh", "-c", "while :; do :; done"]) for _ in range(busy)]
    try:
        templates = {t: make_template(base + "/template" + t, t) for t in ("A", "B")}
        # rounds, served, refused, games, mixed, unfollowed, served before the moves ended
        totals = {s: [0, 0, 0, 0, 0, 0, 0] for s in servers}
        logname = base + "/rounds.log"
        with open(logname, "w") as log:
            for k in range(rounds):
                scenario = chosen[k % len(chosen)]
                delay = random.randint(0, latest)
                for s in servers:
                    judged = run_round(s, base + "/round", scenario, delay, cores, templates, log)
                    t = totals[s]
                    if judged is None:
                        t[6] += 1
                        continue
                    served, refused, games, mixed, unfollowed = judged
                    t[0] += 1
                    t[1] += served
                    t[2] += refused
                    t[3] += games
                    t[4] += mixed
                    t[5] += unfollowed
                log.flush()
        for s in servers:
            r, served, refused, games, mixed, unfollowed, early = totals[s]
            print("SUMMARY %s: %d rounds (and %d served before the moves ended), %d served at the end, %d starts"
                  " refused, %d of %d games served, %d mixed, %d words not followed" % (
                      s, r, early, served, refused, games, 20 * r, mixed, unfollowed))
        print("rounds: " + logname)
    except NeverRan as e:
        sys.stderr.write("%s\n" % e)
        sys.exit(1)
    finally:
        for p in loops + list(Start.live):
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(base + "/round", ignore_errors=True)


if __name__ == "__main__":
    main()
