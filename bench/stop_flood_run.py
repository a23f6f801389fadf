#!/usr/bin/env python3
"""Stops of the score server after floods, over and over, and how each
ended.

Each run starts SERVER afresh on 127.0.0.1 (a port the system picks, its
database in a folder of its own under /tmp, cores allowed and written
there), floods it with stop_flood_client (CLIENT, default
build/bench/stop_flood_client: COUNT connections, default 30000, within
FLOOD_SECONDS, default 4, from ADDRESSES, default 2000, CONCURRENCY on
their way at once, default 512, HELD of the POSTs kept open, default
3000), and WAIT seconds (default 2; a list such as 0.5,1,2 is taken in
turn, run by run) after the flood's last connection sends it SIGTERM, the POSTs still open meanwhile. Then one line per run:
how the server ended (its exit status, or the signal that killed it),
how long the stop took, and whether its last report came after
"listening on" (the lines of its report, counted), and the lines of a
sanitizer's report (or memcheck's), if the build has one. A run whose server
died of a signal keeps its folder (its core, if one was written, and its
standard error) and names it; with GDB=N every N-th run runs the server
under gdb, which prints the backtraces of every thread should it die.

Beside the server, BUSY busy loops (default 0) run while a run lasts;
TASKSET (a CPU list, say 0,1) pins the server, and the busy loops, to
those CPUs. THREADS is the server's --threads (its
default when unset). STREAM=1 gives the server a stream socket for its standard
error, as the journal does; FILES=N runs it at a limit of N open files. Every loop
is bounded: RUNS runs, each server killed 60 s after its stop, each
client after its flood and LINGER (default 4) seconds. Not a test.

  bench/stop_flood_run.py SERVER RUNS
"""
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# A sanitizer's report, or memcheck's (SERVER may be a script that runs
# the server under valgrind, its lines on standard error).
CHECKER = re.compile(r"Sanitizer|runtime error:|^==\d+== (?:Invalid|Conditional|Use of uninit|Syscall param|Process terminating|Mismatched)",
                     re.M)
REPORT = re.compile(r"pibbo-scoreserver: (refused|closed|\d+ clients? hung up|\d+ more times)")


def busy_loops(n):
    pin = ["taskset", "-c", os.environ["TASKSET"]] if os.environ.get("TASKSET") else []
    return [subprocess.Popen(pin + [sys.executable, "-c", "import time\nend=time.time()+3600\nwhile time.time()<end: pass"])
            for _ in range(n)]


def allow_cores():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    if os.environ.get("FILES"):
        files = int(os.environ["FILES"])
        resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))


def copy_stream(stream, fd):
    while True:
        data = stream.recv(65536)
        if not data:
            return
        os.write(fd, data)


def one_run(server, client, k, gdb):
    folder = tempfile.mkdtemp(prefix="stopflood-")
    errors = open(os.path.join(folder, "errors.txt"), "w+")
    stream = None
    if os.environ.get("STREAM") == "1":
        # Standard error a stream socket, as the journal's is: read into
        # the file by a thread of this script's.
        stream, theirs = socket.socketpair()
        reader = threading.Thread(target=copy_stream, args=(stream, errors.fileno()), daemon=True)
        reader.start()
    command = [server, "--listen", "127.0.0.1", "--port", "0", "--db", os.path.join(folder, "scores.db")]
    if os.environ.get("THREADS"):
        command += ["--threads", os.environ["THREADS"]]
    if os.environ.get("TASKSET"):
        command = ["taskset", "-c", os.environ["TASKSET"]] + command
    if gdb:
        command = ["gdb", "-q", "-batch", "-ex", "handle SIGTERM nostop noprint pass", "-ex",
                   "handle SIGPIPE nostop noprint pass", "-ex", "run", "-ex", "thread apply all bt", "--args"] + command
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=theirs if stream else errors,
                         stdin=subprocess.DEVNULL, cwd=folder, preexec_fn=allow_cores, start_new_session=True)
    if stream:
        theirs.close()
    port = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = p.stdout.readline().decode()
        if not line:
            break
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            port = int(m.group(1))
            break
    if port is None:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        return "no start", folder, True
    # (The server's own pid: under gdb, its child.)
    pid = p.pid
    if gdb:
        for _ in range(100):
            kids = open("/proc/%d/task/%d/children" % (p.pid, p.pid)).read().split()
            if kids:
                pid = int(kids[0])
                break
            time.sleep(0.05)
    env = dict(os.environ)
    c = subprocess.Popen([client, str(port), os.environ.get("COUNT", "30000"), os.environ.get("FLOOD_SECONDS", "4"),
                          os.environ.get("ADDRESSES", "2000"), os.environ.get("CONCURRENCY", "512"),
                          os.environ.get("HELD", "3000"), os.environ.get("LINGER", "4")],
                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
    flooded = c.stdout.readline().decode().strip()
    waits = os.environ.get("WAIT", "2").split(",")
    time.sleep(float(waits[k % len(waits)]))
    stop = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    try:
        p.wait(60)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    took = time.monotonic() - stop
    out = p.stdout.read().decode(errors="replace")
    try:
        c.wait(30)
    except subprocess.TimeoutExpired:
        c.kill()
        c.wait()
    if stream:
        reader.join(10)
    errors.seek(0)
    said = errors.read()
    report = len(REPORT.findall(said))
    status = p.returncode
    died = status < 0 or (gdb and ("received signal SIGSEGV" in said + out or "received signal SIGABRT" in said + out
                                   or "received signal SIGBUS" in said + out))
    if gdb and not died:
        m = re.search(r"exited (normally|with code (\d+))", out)
        status = 0 if m and m.group(1) == "normally" else int(m.group(2)) if m else status
    ended = ("signal %d" % -status) if status < 0 else ("died under gdb" if died else "exit %d" % status)
    if gdb:
        open(os.path.join(folder, "gdb.txt"), "w").write(out)
    sanitizer = len(CHECKER.findall(said))
    line = "%4d  %-16s stop %5.2f s  report lines %3d  %s" % (k, ended, took, report, flooded)
    if sanitizer:
        line += "  sanitizer lines %d" % sanitizer
    return line, folder, died or report == 0 or sanitizer > 0


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    server = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2])
    here = os.path.dirname(os.path.abspath(__file__))
    client = os.environ.get("CLIENT", os.path.join(here, "..", "build", "bench", "stop_flood_client"))
    gdb_every = int(os.environ.get("GDB", "0"))
    busy = busy_loops(int(os.environ.get("BUSY", "0")))
    bad = 0
    try:
        for k in range(1, runs + 1):
            line, folder, keep = one_run(server, client, k, gdb_every > 0 and k % gdb_every == 0)
            print(line + ("  kept: " + folder if keep else ""), flush=True)
            if keep:
                bad += 1
            else:
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        for b in busy:
            b.kill()
            b.wait()
    print("%d runs, %d died, told no report or met a sanitizer" % (runs, bad), flush=True)


if __name__ == "__main__":
    main()
