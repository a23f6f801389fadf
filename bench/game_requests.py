"""The game's requests as the benches send them: its scrambler, the key it
derives for week 260, and the targets of a login and of a game's upload
for an account (name and password as str).

The game's own code for them lives in src/: the scrambler and the key in
src/scorecode/scorecode.cpp, the account's token in src/scores/scramble.cpp,
the line of a game in src/scores/scorefile.cpp, and the login's and the
upload's inputs and paths in src/online/requests.cpp. The targets here
begin with "//kestrum/", as the game's requests reach the server.
"""

WEEK = 260
REG_KEY = b"7QM2RT8B"
GAME_KEY = b"Keep Pibbo parachuting for as long as you can."
# (its section sign in Latin-1)
LINE_TOKEN = b"^)+=\xa7!Q58kW3&"


def checksum(text):
    c = 0
    for i, ch in enumerate(text):
        c = (c + ch * 3 * (i + 1)) % 4096
    return c


def rotl(s, r):
    if not s:
        return s
    r %= len(s)
    return s[r:] + s[:r]


def xor_walk(s, key):
    return bytes(ch ^ key[(i + 1) % len(key)] for i, ch in enumerate(s))


def scramble(text, key):
    """text and key as bytes; the scrambled text as hexadecimal (str)."""
    c1 = checksum(text)
    u = rotl(text, c1 % len(text) if text else 0) + b"%06d" % c1
    u = xor_walk(u, key)
    c2 = checksum(u)
    v = rotl(u, c2 % len(u)) + b"%06d" % c2
    v = xor_walk(v, key)
    return v.hex().upper()


def derive_key(name1, name2, tagline, week):
    t = name1 + b" " + name2
    key = bytearray()
    for s in range(1, len(t) + len(tagline) + 1):
        x = ((t[s % len(t)] + week + 7 * s) % 76) + 32
        key.append(((x + week + 5 * s) % 75) + 31)
        y = ((tagline[s % len(tagline)] + week + 3 * s) % 74) + 34
        key.append(((y + week + 11 * s) % 71) + 36)
    return bytes(key)


GAME_UNIQUE_KEY = derive_key(b"Pibbo", b"Zorravel", GAME_KEY, WEEK)


def proof(name, password):
    """The account's name and its token, as a login and an upload begin."""
    return name.encode() + b"|" + scramble((name + "|" + password).encode(), REG_KEY).encode()


def login_target(name, password):
    return "//kestrum/login.php?week=%d&input=" % WEEK + scramble(proof(name, password), GAME_UNIQUE_KEY)


def upload_target(name, password, stamp):
    """A game of score 1234 with its time stamp (str), its 30 bests 0."""
    game = b"%s|%s|1|%s|0|1|0|0" % (b"1234", name.encode(), stamp.encode())
    payload = game + b"|" + LINE_TOKEN + b"|" + b"|".join([b"0"] * 30)
    return ("//kestrum/scores.php?Week=%d&Input=" % WEEK +
            scramble(proof(name, password) + b"|" + payload, GAME_UNIQUE_KEY))
