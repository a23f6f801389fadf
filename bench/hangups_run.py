#!/usr/bin/env python3
"""Clients that end their connection before they are answered, and what
the server's report counts of them.

For each case a fresh SERVER is started on 127.0.0.1 (a port the system
picks, its database in a folder of its own under /tmp), COUNT clients
(default 1000) run the case, CLIENTS at a time (default 8), and one
second after the last the server is stopped (SIGTERM: its last report
counts everything since the one before). Then one line per case: the
clients that the server's report says hung up before they were answered,
the connections it closed to make room, the requests it refused, the
connections it refused, and its other lines (their count; with -v each
of them once, and how much the server's resident memory grew from its
start to its stop). A client hangs up by closing its socket: "fin" closes it
plainly (the server reads the end of what it sends), "rst" with
SO_LINGER 0 (a reset).

  head-fin, head-rst   half a head (a GET of a table, cut inside its Host line)
  body-fin, body-rst   a POST's head announcing 1000 bytes and 500 of them
  whole-rst            a whole GET of a table, reset at once
  reply-rst            a whole login of a new account, reset as soon as the
                       server has read it (its side of the connection holds
                       none of it unread), while its password is hashed:
                       its reply is never taken, and the server's send of
                       it fails (each client then waits 0.3 s, so that the
                       hashes keep up and no login is answered busy at
                       once); the replies that had come all the same
                       before a reset are counted apart ("replies before
                       the reset")
  continue-rst         a POST's head with "Expect: 100-continue", reset
                       CONTINUE_MS later (default 1: before or as its
                       "100 Continue" goes out)
  headers-3000         a GET with 3000 one-letter headers (about 15 KB),
                       its reply read: no hang-up, a refused request
  cookies-1700         a GET with a Cookie of 1700 pairs, its reply read
  cookie-9000          a GET with 300 one-letter headers and a Cookie of
                       one pair of 9000 bytes, its reply read
  h2-preface           HTTP/2's preface ("PRI * HTTP/2.0" and "SM"), its
                       505 read whole, then the socket closed: a refused
                       request, no hang-up
  h2-shut              the same preface, its side shut at once after it,
                       its 505 then read to the close: the same
  http-3.0, http-0.9   a GET of a table in HTTP/3.0, or HTTP/0.9, its
                       reply read whole, then closed: the same
  args-2000            a GET of a table with 2000 query arguments, its
                       reply (if any) read whole, then closed: the same
  continue-fin         a POST's head with "Expect: 100-continue", closed
                       plainly CONTINUE_MS later with no body (the close
                       is a reset if its "100 Continue" has come unread by
                       then): a hang-up
  mixed                the k-th client runs head-fin, head-rst, body-fin,
                       body-rst and continue-rst in turn: each a hang-up
                       (run with many clients, a storm of them)
  h2-close, args-close HTTP/2's preface, or the GET of args-2000, and the
                       socket closed at once, nothing read: a refused
                       request, no hang-up
  chunk-digits         a POST of a body in chunks whose first chunk's size
                       is 40,000 "0"s with no line end, its reply read
                       whole, then closed: a refused request, no hang-up
                       (the replies' statuses are told below the line)
  chunk-ext            the same with a chunk size of "1;" and an
                       extension of 40,000 bytes
  headers-480          a GET with 480 empty one-letter headers (a head of
                       2 KB), its reply read whole, then closed: a refused
                       request (the statuses told as for chunk-digits)
  args-494             a GET of a table with 494 one-letter query
                       arguments, the same
  cookies-476          a POST's head announcing 10 bytes with a Cookie of
                       476 pairs, its body 50 ms later, the same

Cases of their own shape (COUNT does not apply, CLIENTS only where told):

  race-30              30 POSTs of half a body (body-fin's), left open,
                       each read by the server; then 30 times in turn: a
                       GET of args-2000's, sent whole and read by the
                       server, left open (the door answers it 431, as a
                       head of over 100 fields; builds before that left it
                       to libmicrohttpd 0.9.75, which refuses it after its
                       line and sends nothing), and the oldest
                       POST still open closed. The GETs are then read
                       until the server closes them (15 s at the most).
                       Truth: 30 refused requests, 30 hung up
  flood-two-kinds      FLOOD (default 20000) continue-rst and as many
                       h2-preface in turn, CLIENTS at a time, from
                       ADDRESSES (default 2000) source addresses 127.0.1.1
                       on (250 to a /24, each address sending both).
                       Truth: FLOOD hung up, FLOOD refused requests
  flood-two-programs   the same as two programs at once, each CLIENTS at a
                       time from ADDRESSES addresses of its own: FLOOD
                       continue-rst from 127.0.1.1 on, FLOOD h2-preface
                       from 127.0.41.1 on. Truth: the same; the report
                       names no client, so its hang-ups are the first
                       program's only if the second's count none
  flood-three-kinds    FLOOD each of body-fin, h2-close and args-close in
                       turn, as flood-two-kinds. Truth: FLOOD hung up,
                       twice FLOOD refused requests
  flood-chunks         FLOOD each of chunk-digits, chunk-ext, body-fin and
                       h2-close in turn, as flood-two-kinds. Truth: FLOOD
                       hung up, three times FLOOD refused requests
  door-race            one client from 127.0.0.3 holds 64 connections (an
                       address's places), each a POST announcing 10 bytes
                       and sending 9; over and over it sends the oldest
                       one's last byte and at once opens a new connection
                       (the address being full, the door makes room for
                       it), which sends the same 9-byte POST; a connection
                       answered (the server's reply or the door's 503) is
                       read to its close and closed; DOOR_SECONDS (default
                       20) of it, or DOOR_MOST connections (default
                       1000000), then the 64 left are closed (64 hang-ups).
                       What the client met is told below the line: the
                       connections it opened, the replies by status, and
                       those closed or reset with no reply

The flood cases stop starting clients FLOOD_SECONDS (default 600) after
their start and tell how many they started.

Every client gives up after 15 s; the server is killed when it has not
ended 60 s after the stop. Not run by CI. Besides the counts, the
column "restart" tells how many times the server's lines advised a
restart ("restart the server": a line once, or "N more times: ..." N
times), "lines" how many such lines it wrote.

  bench/hangups_run.py SERVER [CASE...]

COUNT, CLIENTS, CONTINUE_MS, FLOOD, ADDRESSES, FLOOD_SECONDS, DOOR_SECONDS,
DOOR_MOST: as above; THREADS: the server's --threads (its default when unset).
"""
import collections
import concurrent.futures
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from game_requests import login_target

TABLE = "//kestrum/tables/260/1.txt"
CONTINUE_MS = float(os.environ.get("CONTINUE_MS", "1"))


def connect(port, source=None):
    if source is None:
        return socket.create_connection(("127.0.0.1", port), timeout=15)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.settimeout(15)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        raise
    return s


def source_address(first, k):
    """The k-th of the flood's source addresses, from 127.0.first.1 on."""
    return "127.0.%d.%d" % (first + k // 250, 1 + k % 250)


def hang_up(s, reset):
    if reset:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def unread_at_server(s):
    """The bytes sent on the loopback connection `s` that the server has
    not read yet, as the kernel's socket diagnostics tell of the server's
    end (looked up by its addresses, so that it costs the same however many
    sockets the machine holds); None when it tells nothing."""
    (server_host, server_port), (client_host, client_port) = s.getpeername(), s.getsockname()
    sockid = struct.pack("!HH16s16s", server_port, client_port, socket.inet_aton(server_host) + bytes(12),
                         socket.inet_aton(client_host) + bytes(12)) + struct.pack("=III", 0, 0xFFFFFFFF, 0xFFFFFFFF)
    request = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 0xFFFFFFFF) + sockid
    SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST = 20, 1
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 4) as diag:  # NETLINK_SOCK_DIAG
        diag.send(struct.pack("=IHHII", 16 + len(request), SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST, 1, 0) + request)
        answer = diag.recv(65536)
    length, kind = struct.unpack_from("=IH", answer)
    if kind != SOCK_DIAG_BY_FAMILY or length < 16 + 72:
        return None
    return struct.unpack_from("=I", answer, 16 + 4 + 48 + 4)[0]  # idiag_rqueue


def server_read_all(s, seconds=5):
    """Waits until the server has read every byte sent on `s`, `seconds` at
    the most: False when it has not by then."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if unread_at_server(s) == 0:
            return True
        time.sleep(0.0002)
    return False


def reply_came(s):
    """Whether some of the server's reply has come on `s` (left unread)."""
    if not select.select([s], [], [], 0)[0]:
        return False
    try:
        return len(s.recv(1, socket.MSG_PEEK)) > 0
    except OSError:
        return False


def read_reply(s):
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


HALF_HEAD = ("GET " + TABLE + " HTTP/1.1\r\nHo").encode()
BODY = ("POST " + TABLE + " HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n").encode() + b"x" * 500
WHOLE = ("GET " + TABLE + " HTTP/1.1\r\nHost: a\r\n\r\n").encode()
CONTINUE = ("POST " + TABLE + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n").encode()
HEADERS = ("GET " + TABLE + " HTTP/1.1\r\nHost: a\r\n" + "".join("%s:b\r\n" % chr(ord("a") + k % 26)
                                                              for k in range(3000)) + "\r\n").encode()
COOKIE = ("GET " + TABLE + " HTTP/1.1\r\nHost: a\r\n" + "".join("%s:b\r\n" % chr(ord("a") + k % 26)
                                                             for k in range(300)) +
          "Cookie: c=" + "v" * 9000 + "\r\n\r\n").encode()
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
HTTP30 = ("GET " + TABLE + " HTTP/3.0\r\nHost: a\r\n\r\n").encode()
HTTP09 = ("GET " + TABLE + " HTTP/0.9\r\nHost: a\r\n\r\n").encode()
ARGS = ("GET " + TABLE + "?" + "&".join("a%d=b" % k for k in range(2000)) + " HTTP/1.1\r\nHost: a\r\n\r\n").encode()
CHUNKED = ("POST " + TABLE + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
CHUNK_DIGITS = CHUNKED + b"0" * 40000
CHUNK_EXT = CHUNKED + b"1;" + b"x" * 40000
HEADERS_480 = ("GET " + TABLE + " HTTP/1.1\r\nHost: a\r\n" + "a:\r\n" * 480 + "\r\n").encode()
ARGS_494 = ("GET " + TABLE + "?a" + "&a" * 493 + " HTTP/1.1\r\nHost: a\r\n\r\n").encode()
COOKIES_476 = ("POST " + TABLE + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nX: pppppppp\r\nCookie: " +
               "a;" * 476 + "\r\n\r\n").encode()
STATUSES = collections.Counter()  # chunk-digits, chunk-ext: the replies' statuses ("none": no reply)
COOKIES = ("GET " + TABLE + " HTTP/1.1\r\nHost: a\r\nCookie: " + "; ".join("c%d=v" % k for k in range(1700)) +
           "\r\n\r\n").encode()


EARLY = [0]  # reply-rst: the replies that had come before the reset
LOCK = threading.Lock()

MIXED = ["head-fin", "head-rst", "body-fin", "body-rst", "continue-rst"]


def read_whole_reply(s):
    """Reads a reply until it is whole (its head and the Content-Length of
    body it announces), or until the server closes; the socket stays open."""
    data = b""
    try:
        while True:
            end = data.find(b"\r\n\r\n")
            if end >= 0:
                m = re.search(rb"(?im)^content-length:\s*(\d+)\s*$", data[:end])
                if m and len(data) >= end + 4 + int(m.group(1)):
                    return data
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk
    except OSError:
        return data


def client(case, port, k, source=None):
    if case == "mixed":
        case = MIXED[k % len(MIXED)]
    s = connect(port, source)
    try:
        if case in ("head-fin", "head-rst"):
            s.sendall(HALF_HEAD)
            hang_up(s, case.endswith("rst"))
        elif case in ("body-fin", "body-rst"):
            s.sendall(BODY)
            hang_up(s, case.endswith("rst"))
        elif case == "whole-rst":
            s.sendall(WHOLE)
            hang_up(s, True)
        elif case == "reply-rst":
            name = "hang" + "".join(chr(ord("a") + (k // 26 ** j) % 26) for j in range(4))
            s.sendall(("GET " + login_target(name, "pw%05d" % k) + " HTTP/1.1\r\nHost: a\r\n\r\n").encode())
            server_read_all(s)
            if reply_came(s):
                with LOCK:
                    EARLY[0] += 1
            hang_up(s, True)
            time.sleep(0.3)  # (the hashes keep up: none is refused as too many at once)
        elif case == "continue-rst":
            s.sendall(CONTINUE)
            time.sleep(CONTINUE_MS / 1000)
            hang_up(s, True)
        elif case == "continue-fin":
            s.sendall(CONTINUE)
            time.sleep(CONTINUE_MS / 1000)
            hang_up(s, False)
        elif case in ("h2-preface", "http-3.0", "http-0.9", "args-2000"):
            s.sendall({"h2-preface": PREFACE, "http-3.0": HTTP30, "http-0.9": HTTP09, "args-2000": ARGS}[case])
            read_whole_reply(s)
            s.close()
        elif case in ("chunk-digits", "chunk-ext", "headers-480", "args-494", "cookies-476"):
            try:
                if case == "cookies-476":
                    s.sendall(COOKIES_476)
                    time.sleep(0.05)
                    s.sendall(b"b" * 10)
                else:
                    s.sendall({"chunk-digits": CHUNK_DIGITS, "chunk-ext": CHUNK_EXT, "headers-480": HEADERS_480,
                               "args-494": ARGS_494}[case])
            except OSError:
                pass  # (refused as its head came: the reply may still be there to read)
            reply = read_whole_reply(s)
            m = re.match(rb"HTTP/1\.\d (\d{3}) ", reply)
            with LOCK:
                STATUSES[m.group(1).decode() if m else "none"] += 1
            s.close()
        elif case in ("h2-close", "args-close"):
            s.sendall(PREFACE if case == "h2-close" else ARGS)
            s.close()
        elif case == "h2-shut":
            s.sendall(PREFACE)
            s.shutdown(socket.SHUT_WR)
            read_reply(s)
            s.close()
        elif case in ("headers-3000", "cookies-1700", "cookie-9000"):
            s.sendall({"headers-3000": HEADERS, "cookies-1700": COOKIES, "cookie-9000": COOKIE}[case])
            read_reply(s)
            s.close()
        else:
            raise ValueError(case)
    except OSError:
        s.close()


CASES = ["head-fin", "head-rst", "body-fin", "body-rst", "whole-rst", "reply-rst", "continue-rst", "continue-fin",
         "headers-3000", "cookies-1700", "cookie-9000", "h2-preface", "h2-shut", "http-3.0", "http-0.9", "args-2000", "mixed",
         "h2-close", "args-close", "chunk-digits", "chunk-ext", "headers-480", "args-494", "cookies-476"]
SHAPED = ["race-30", "flood-two-kinds", "flood-two-programs", "flood-three-kinds", "flood-chunks", "door-race"]
COUNTS = [
    ("hung up", re.compile(r"^pibbo-scoreserver: (\d+) clients? hung up before")),
    ("to make room", re.compile(r"^pibbo-scoreserver: closed (\d+) connections? whose request had not come, to make room")),
    ("refused requests", re.compile(r"^pibbo-scoreserver: refused (\d+) malformed or too large requests?")),
    ("refused connections", re.compile(r"^pibbo-scoreserver: refused (\d+) connections? from ")),
]
RESTART = "restart the server"
TIMES = re.compile(r"^pibbo-scoreserver: (\d+) more times?: ")


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"^VmRSS:\s+(\d+)", status.read(), re.M).group(1))


def pool_clients(case, port, count, clients):
    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        for f in [pool.submit(client, case, port, k) for k in range(count)]:
            f.result()
    return []


def race_30(port):
    """race-30: what it met, as lines below the counts."""
    posts = []
    for _ in range(30):
        s = connect(port)
        s.sendall(BODY)
        posts.append(s)
    unread = sum(not server_read_all(s) for s in posts)
    gets = []
    for s in posts:
        g = connect(port)
        g.sendall(ARGS)
        gets.append(g)
        if not server_read_all(g):
            unread += 1
        hang_up(s, False)
    end = time.monotonic() + 15
    replies = 0
    for g in gets:
        g.settimeout(max(0.01, end - time.monotonic()))
        if read_reply(g):
            replies += 1
        g.close()
    return ["requests the server had not read within 5 s: %d; GETs answered: %d" % (unread, replies)]


def flood_clients(kinds, port, each, first, clients, deadline):
    """Runs `each` clients of every kind in `kinds`, in turn, CLIENTS at a
    time, from ADDRESSES source addresses from 127.0.`first`.1 on (k-th
    client from the (k // len(kinds))-th, round); none starts after
    `deadline` (time.monotonic()). Returns (started, not connected)."""
    addresses = int(os.environ.get("ADDRESSES", "2000"))
    tally = [0, 0]

    def one(k):
        if time.monotonic() > deadline:
            return
        with LOCK:
            tally[0] += 1
        try:
            client(kinds[k % len(kinds)], port, k, source_address(first, (k // len(kinds)) % addresses))
        except OSError:
            with LOCK:
                tally[1] += 1

    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        for f in [pool.submit(one, k) for k in range(each * len(kinds))]:
            f.result()
    return tally


def flood(case, port, clients):
    each = int(os.environ.get("FLOOD", "20000"))
    begun = time.monotonic()
    deadline = time.monotonic() + float(os.environ.get("FLOOD_SECONDS", "600"))
    if case == "flood-two-programs":
        programs = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "--flood-clients", kind, str(port),
                                      str(each), str(first), str(clients), os.environ.get("FLOOD_SECONDS", "600")],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    for kind, first in (("continue-rst", 1), ("h2-preface", 41))]
        told = []
        for kind, program in zip(("continue-rst", "h2-preface"), programs):
            out = program.communicate()[0].decode().split()
            started, failed = (int(out[0]), int(out[1])) if len(out) == 2 else (-1, -1)
            told.append("%s: %d of %d started, %d not connected" % (kind, started, each, failed))
        return told + ["%.1f s" % (time.monotonic() - begun)]
    kinds = {"flood-two-kinds": ["continue-rst", "h2-preface"],
             "flood-three-kinds": ["body-fin", "h2-close", "args-close"],
             "flood-chunks": ["chunk-digits", "chunk-ext", "body-fin", "h2-close"]}[case]
    started, failed = flood_clients(kinds, port, each, 1, clients, deadline)
    return ["%d of %d started, %d not connected; %.1f s" % (started, each * len(kinds), failed,
                                                              time.monotonic() - begun)]


SHORT = ("POST " + TABLE + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n").encode() + b"x" * 9


def door_race(port):
    seconds = float(os.environ.get("DOOR_SECONDS", "20"))
    source = "127.0.0.3"
    met = {"opened": 0, "not opened": 0, "no reply": 0, "reset": 0, "unanswered after 5 s": 0}
    statuses = {}
    held = collections.deque()

    def open_one():
        try:
            s = connect(port, source)
        except OSError:
            met["not opened"] += 1
            return
        met["opened"] += 1
        try:
            s.sendall(SHORT)
        except OSError:
            pass
        held.append(s)

    for _ in range(64):
        open_one()
    for s in held:
        server_read_all(s)
    answered = {}  # socket: [when its last byte went, what came]

    def finish(s, data, reset=False):
        del answered[s]
        s.close()
        m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
        if m:
            statuses[m.group(1).decode()] = statuses.get(m.group(1).decode(), 0) + 1
        else:
            met["reset" if reset else "no reply"] += 1

    def take_replies(wait):
        ready = select.select(list(answered) + list(held), [], [], wait)[0]
        for s in ready:
            if s not in answered:  # one held: answered early (its place taken)
                held.remove(s)
                answered[s] = [time.monotonic(), b""]
                open_one()
            try:
                chunk = s.recv(65536)
            except OSError:
                finish(s, answered[s][1], True)
                continue
            if not chunk:
                finish(s, answered[s][1])
            else:
                answered[s][1] += chunk
        for s, (when, data) in list(answered.items()):
            if time.monotonic() - when > 5:
                met["unanswered after 5 s"] += 1
                finish(s, data)

    end = time.monotonic() + seconds
    most = int(os.environ.get("DOOR_MOST", "1000000"))
    while time.monotonic() < end and met["opened"] + met["not opened"] < most:
        if held:
            old = held.popleft()
            answered[old] = [time.monotonic(), b""]
            try:
                old.send(b"x")
            except OSError:
                pass
        open_one()
        take_replies(0)
    for s in held:
        s.close()
    held.clear()
    ended = time.monotonic() + 6
    while answered and time.monotonic() < ended:
        take_replies(0.1)
    return ["client: %s; replies %s" % (", ".join("%s %d" % kv for kv in met.items()),
                                        ", ".join("%s: %d" % kv for kv in sorted(statuses.items())) or "none")]


def run_case(server, case, count, clients, verbose):
    folder = tempfile.mkdtemp(prefix="hangups-")
    try:
        errors = open(os.path.join(folder, "errors.txt"), "w+")
        threads = ["--threads", os.environ["THREADS"]] if os.environ.get("THREADS") else []
        p = subprocess.Popen([server, "--listen", "127.0.0.1", "--port", "0", "--db", os.path.join(folder, "scores.db"),
                              "--new-accounts-per-minute", "65535"] + threads, stdout=subprocess.PIPE, stderr=errors,
                             stdin=subprocess.DEVNULL, cwd=folder)
        line = p.stdout.readline().decode()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            p.kill()
            p.wait()
            sys.exit("%s did not say it listens: %r" % (server, line))
        port = int(m.group(1))
        memory = resident_kb(p.pid)
        drain = threading.Thread(target=p.stdout.read, daemon=True)
        drain.start()
        if case == "race-30":
            told = race_30(port)
        elif case.startswith("flood-"):
            told = flood(case, port, clients)
        elif case == "door-race":
            told = door_race(port)
        else:
            told = pool_clients(case, port, count, clients)
        time.sleep(1)
        memory = resident_kb(p.pid) - memory
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        errors.seek(0)
        figures = {name: 0 for name, _ in COUNTS}
        others = {}
        restarts = restart_lines = 0
        for line in errors.read().splitlines():
            if RESTART in line:
                restart_lines += 1
                m = TIMES.match(line)
                restarts += int(m.group(1)) if m else 1
            for name, pattern in COUNTS:
                m = pattern.match(line)
                if m:
                    figures[name] += int(m.group(1))
                    break
            else:
                key = re.sub(r"\d+", "N", line)
                others[key] = others.get(key, 0) + 1
        print("%-18s %7d %12d %16d %19d %6d %8d %6d" % (case, figures["hung up"], figures["to make room"],
                                                      figures["refused requests"], figures["refused connections"],
                                                      sum(others.values()), restarts, restart_lines), flush=True)
        for note in told:
            print("    " + note, flush=True)
        if STATUSES:
            print("    replies: " + ", ".join("%s %d" % (status, n) for status, n in sorted(STATUSES.items())),
                  flush=True)
            STATUSES.clear()
        if case == "reply-rst":
            print("    replies before the reset: %d" % EARLY[0], flush=True)
            EARLY[0] = 0
        if verbose:
            print("    the server's resident memory grew %d kB" % memory, flush=True)
            for key in others:
                print("    " + key[:400], flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if sys.argv[1:2] == ["--flood-clients"]:  # one program of flood-two-programs
        kind, port, each, first, clients, seconds = sys.argv[2:8]
        deadline = time.monotonic() + float(seconds)
        print("%d %d" % tuple(flood_clients([kind], int(port), int(each), int(first), int(clients), deadline)))
        return
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    server = shutil.which(args[0]) if "/" not in args[0] else os.path.abspath(args[0])
    if not server or not os.access(server, os.X_OK):
        sys.exit("no server program: %s" % args[0])
    cases = args[1:] or CASES
    for case in cases:
        if case not in CASES + SHAPED:
            sys.exit("no such case: %s" % case)
    count = int(os.environ.get("COUNT", "1000"))
    clients = int(os.environ.get("CLIENTS", "8"))
    print("%-18s %7s %12s %16s %19s %6s %8s %6s" % ("case", "hung up", "to make room", "refused requests",
                                                  "refused connections", "other", "restart", "lines"))
    for case in cases:
        run_case(server, case, count, clients, verbose)


if __name__ == "__main__":
    main()
