#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: real messages of the peer
service, the game link, the directory and its configuration, in the input
layout each target reads (see the comment at the top of each target).
Run from anywhere; it rewrites its own files in fuzz/<target>/corpus/."""
import os
import pathlib
import random

HERE = pathlib.Path(__file__).resolve().parent
CR = b"\r"


def pad(text: bytes, size: int) -> bytes:
    return text[:size].ljust(size, b" ")


def message(size, kind, fields):
    return pad(kind + CR + b"".join(f + CR for f in fields), size)


def write(target, files):
    # Other files in the folder (inputs that once found a fault) are kept.
    folder = HERE / target / "corpus"
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)


def peer():
    proposal = message(150, b"proposta", [b"0", b"Carla", b"10.9.9.9", b"5555", b"4000", b"Ciao, giochiamo?", b"21508"])
    scopa = message(150, b"proposta", [b"2", b"Dario", b"127.0.0.1", b"5556", b"4001", b"", b"00000"])
    unknown_game = message(150, b"proposta", [b"6", b"Elena", b"127.0.0.1", b"5557", b"4002", b"", b"00000"])
    refusal = message(150, b"risposta", [b"rifiuto"])
    busy = message(150, b"risposta", [b"occupato"])
    probe = message(150, b"stato", [])
    chat = pad(b"messaggio\rCarla\r10.9.9.9\r5555\rciao, come va? \xe8 tardi\r.\r", 150)
    files = {
        "proposal": b"\x00\x00" + proposal,
        "proposal_busy": b"\x03\x00" + proposal,
        "proposal_scopa_split": b"\x00\x02\x0a\x5a" + scopa,
        "proposal_unknown_game": b"\x00\x00" + unknown_game,
        "answer_refusal_calling": b"\x01\x00" + refusal,
        "answer_busy": b"\x01\x01\x14" + busy,
        "probe": b"\x00\x00" + probe,
        "probe_in_game": b"\x03\x00" + probe,
        "chat": b"\x00\x00" + chat,
        "chat_blocked": b"\x04\x00" + chat,
        "chat_list_open": b"\x02\x03\x05\x10\x40" + chat,
        "chat_then_probe": b"\x00\x00" + chat + probe,
        "short": b"\x00\x00" + probe[:60],
    }
    write("peer_message", files)


def game_session():
    files = {}
    seeds = [b"\x00\x00\x30\x39", b"\x00\x01\x00\x00", b"\x12\x34\x56\x78"]
    rng = random.Random(7)
    for code in range(7):
        # From the start of a hand, and from late in one (to its end and the
        # next seed).
        for i, (seed, plies) in enumerate(zip(seeds[:2], (0, 30))):
            ops = bytearray()
            for _ in range(24):
                ops += bytes([2, rng.randrange(256), 1, rng.randrange(256)])
            files[f"code{code}_play_{i}"] = bytes([code]) + seed + bytes([plies]) + bytes(ops)
    start = message(50, b"risposta", [b"12345", b"Bruno"])
    cala = message(50, b"gioco", [b"cala", b"5"])
    prende = message(50, b"gioco", [b"prende", b"12", b"36"])
    files["own_start"] = bytes([0x80]) + seeds[0] + b"\0" + bytes([0, len(start) - 1]) + start + bytes([2, 0, 1, 0])
    files["own_start_split"] = (bytes([0x82]) + seeds[0] + b"\0" + bytes([0, 19]) + start[:20] + bytes([0, 29])
                                + start[20:] + bytes([2, 1, 0, 49]) + cala)
    files["bad_card"] = bytes([0]) + seeds[0] + b"\0" + bytes([2, 0, 4, 6]) + b"cala\r41"
    files["capture_slots"] = (bytes([2]) + seeds[0] + b"\0" + bytes([2, 0, 0, 49]) + prende + bytes([4, 9])
                              + b"prende\r7\rz")
    files["two_in_one"] = bytes([3]) + seeds[1] + b"\0" + bytes([2, 3, 0, 63]) + cala + cala[:13]
    files["stranger"] = (bytes([4]) + seeds[2] + b"\0" + bytes([2, 1, 3, 49]) + cala + bytes([3, 49]) + start
                         + bytes([1, 0]))
    files["seed_mid_hand"] = bytes([1]) + seeds[2] + b"\0" + bytes([2, 0, 4, 5]) + b"12345"
    files["hand_end_seed"] = bytes([5]) + seeds[1] + bytes([39]) + bytes([1, 0, 2, 0, 1, 0, 1, 3, 1, 0])
    write("game_session", files)


def game_link():
    # Flags (1: from the player called, 2: a game on, 4: the next
    # connection from the player called again), the piece size, the bytes.
    start = message(50, b"risposta", [b"12345", b"Bruno"])
    cala = message(50, b"gioco", [b"cala", b"5"])
    prende = message(50, b"gioco", [b"prende", b"12", b"36"])
    feedback = message(50, b"gioco", [b"feedback"])
    next_seed = message(50, b"gioco", [b"987654321"])
    files = {
        "start_then_plays": bytes([1, 49]) + start + cala + prende + feedback + next_seed,
        "start_split": bytes([1, 6]) + start + cala[:31],
        "playing": bytes([3, 96]) + cala + prende + cala[:20],
        "stranger_start": bytes([0, 49]) + start + cala,
        "stranger_play": bytes([2, 12]) + cala + start,
        "start_wrong_name": bytes([5, 49]) + message(50, b"risposta", [b"12345", b"Bruna"]) + start + cala,
        "second_start": bytes([1, 49]) + start + start,
        "dropped_then_called": bytes([5, 20]) + message(50, b"stato", []) + cala[:7] + start + cala,
        "kind_blanks": bytes([3, 49]) + message(50, b" gioco ", [b"cala", b"40"]) + message(50, b"risposta ", [b"1", b"Bruno"]),
        "no_cr": bytes([1, 49]) + b"x" * 50,
        "long_seed": bytes([1, 49]) + message(50, b"risposta", [b"  -0000123456789012345", b"Bruno"]),
        "seed_signs": bytes([0, 49]) + message(50, b"stato", [b"+000000000000000987654321", b"x"]),
        "cp1252_name": bytes([1, 49]) + message(50, b"risposta", [b"000000042", b"Niccol\xf2\x80\x81\x9f"]),
        "overflowing_fields": bytes([3, 49]) + message(50, b"gioco", [b"a" * 30, b"b" * 30]),
    }
    write("game_link", files)


def directory_request():
    lines = [
        b"GET /accedi.cgi?connect+Mario+192.0.2.10+4000+1234567891+21508\r\n",
        b"GET /quarzetto/accedi.cgi?still+Mario+192.0.2.10+4000+1234567891+21508\r\n",
        b"GET /accedi.cgi?cancel+Mario+192.0.2.10+4000+1234567891+21508\r\n",
        b"GET accedi.cgi?banner+Luigi+10.0.0.2+65535+0000000001+00000\r\n",
        b"GET /health\r\n",
        b"GET /health HTTP/1.1\r\n",
        b"GET /accedi.cgi?connect+Mario+192.0.2.010+4000+1234567891+21508\r\n",
        b"GET /accedi.cgi?connect+Mario+192.0.2.10+0400+1234567891+21508\r\n",
        b"GET /accedi.cgi?connect+Mario+192.0.2.10+4000+6666666666+21508\r\n",
        b"POST /accedi.cgi?connect+Mario+1.2.3.4+1+1234567891+21508\r\n",
        b"GET /accedi.cgi?verifica+Mario+192.0.2.10+4000+1234567891+21508+4001\r\n",
        b"GET /accedi.cgi?risultato+Mario+192.0.2.10+4000+1234567891+21508+2+Luigi+10.0.0.2+123456789+1+11+5+0\r\n",
        b"GET /accedi.cgi?risultato+Luigi+10.0.0.2+4001+0000000001+00000+2+Mario+192.0.2.10+123456789+2+5+11+1\r\n",
        b"GET /accedi.cgi?connect+Mario+192.0.2.10+4000+1234567891+21508" + b"+" * 500 + b"\r\n",
        b"GET /index.html HTTP/1.1\r\n",
        b"GET /accedi.cgi?inoltro+Mario+192.0.2.10+4000+1234567891+21508\r\n",
        b"GET /accedi.cgi?inoltro+Mario+192.0.2.10+4000+1234567891+21508+biglietto\r\n",
    ]
    files = {f"line{i}": l for i, l in enumerate(lines)}
    many = b"".join(b"GET /accedi.cgi?connect+P%d+192.0.2.%d+%d+%010d+21508\r\n" % (i, i % 5, 4000 + i, i)
                    for i in range(16))
    files["many_players"] = many + lines[1] + lines[2] + lines[3]
    # Two players listed, each reporting the same match from the address it
    # registered from: the target picks a line's source from its length
    # (mod 4), so a path before the script sets it.
    def from_source(source, query):
        for path in (b"/", b"", b"/a/", b"/ab/", b"/abcd/"):
            line = b"GET " + path + b"accedi.cgi?" + query + b"\r\n"
            if len(line) % 4 == source:
                return line
    mario = b"Mario+192.0.2.10+4000+1234567891+21508"
    luigi = b"Luigi+10.0.0.2+4001+0000000001+00000"
    files["results_agree"] = (from_source(1, b"connect+" + mario) + from_source(2, b"connect+" + luigi)
                              + from_source(1, b"risultato+" + mario + b"+2+Luigi+10.0.0.2+123456789+1+11+5+0")
                              + from_source(2, b"risultato+" + luigi + b"+2+Mario+192.0.2.10+123456789+2+5+11+0")
                              + from_source(1, b"risultato+" + mario + b"+2+Luigi+10.0.0.2+123456789+1+11+5+0")
                              + lines[10] + lines[11] + lines[12])
    files["no_line_end"] = lines[0][:-2]
    # The reader and the service read the same layout.
    write("directory_request", files)
    write("directory_service", files)


def directory_config():
    example = (HERE.parent / "directory" / "example.ini").read_bytes()
    example = example.replace(b"example-banner.png", b"banner.png")
    files = {
        "example": example,
        "minimal": b"[server]\nlisten = 127.0.0.1:8080\n",
        "newaddr": b"[newaddr]\nport = 8081\npath = /nuovo/\nhost = 192.0.2.1\n",
        "redis": b"[store]\nurl = redis://:segreto@127.0.0.1:6380/3\n",
        "bans": b"[bans]\nserials = 1234567891, 0000000001\naddresses = 10.0.0.0/8, 192.0.2.7\n",
        "quoted": b'[directory]\ncontact = "posta@esempio.it"\nwebsite = www.esempio.it\nlist_limit = 20000\n',
        "banner_only": b"[banner]\npicture = banner.png\nlink = www.esempio.it\ntooltip = Il banner\n",
        "bad_section": b"[server\nlisten = 80\n",
        "bad_value": b"[limits]\nrequests_per_second = -1\n",
    }
    write("directory_config", files)


def banner_body(rng):
    body = b"www.esempio.it\rIl tool tip\r001" + b"a0000FF" + b"bFFFFFF"
    body += bytes(rng.choice(b"ab") for _ in range(10000))
    return body


def lobby_reply():
    rng = random.Random(11)
    players = b"posta@esempio.it\rwww.esempio.it\rAnna;10.0.0.1;4000;21508;\rBartolomeo12;10.0.0.2;4001;19025;\rCarlo;10.0.0.3;4002;\r"
    newaddr = b"8081\r/nuovo/\r192.0.2.1\r"
    banner = banner_body(rng)

    def reply(kind, body):
        return b"quarzetto" + kind + b"%06d" % len(body) + body

    def banner_reply(body):
        return b"banner" + b"%06d" % len(body) + body

    def entry(list_bytes, cut, banner_bytes):
        return bytes([len(list_bytes) >> 8, len(list_bytes) & 0xFF, cut]) + list_bytes + banner_bytes

    files = {
        "players_banner": entry(reply(b"players", players), 0, banner_reply(banner)),
        "players_split_header": entry(reply(b"players", players), 12, banner_reply(banner[:5000])),
        "newaddr": entry(reply(b"newaddr", newaddr), 0, b""),
        "empty_list": entry(reply(b"players", b"a@b.it\rwww.b.it\r"), 0, b"banner000000"),
        "long_announced": entry(b"quarzettoplayers999999" + players, 0, b""),
        "wrong_kind": entry(reply(b"unknown", b"x\r"), 0, b""),
        "not_quarzetto": entry(b"HTTP/1.0 404 Not Found\r\n\r\n", 0, b""),
        "banner_short_header": entry(reply(b"players", players), 0, b"banner12"),
    }
    write("lobby_reply", files)


def banner():
    rng = random.Random(5)
    full = banner_body(rng)
    files = {
        "two_colours": full,
        "truncated": full[:4000],
        "no_tooltip": b"www.esempio.it",
        "bad_hex": b"l\rt\r000aXX00FF" + b"a" * 100,
        "negative_count": b"l\rt\r-01" + b"a" * 100,
        "many_colours": b"l\rt\r999" + b"".join(bytes([k]) + b"%06X" % (k * 65793) for k in range(1000 % 256)),
    }
    write("banner_body", files)


def rules():
    rng = random.Random(3)
    files = {}
    for code in range(7):
        for leader in range(2):
            ops = bytearray()
            for _ in range(45):
                ops += bytes([1, rng.randrange(256)])
            files[f"code{code}_leader{leader}"] = bytes([code, leader]) + b"45296\r" + bytes(ops)
    files["received_plays"] = bytes([2, 0]) + b"12345\r" + b"\x00\x06\r" + b"\x00\x0c36\r" + b"\x00\x05\r" + b"\x01\x00" * 10
    # A whole Scopa hand received play by play (card code, slots): its last
    # card takes a set though three single cards of its value lie there.
    hand = [(33, "3"), (1, ""), (21, "3"), (6, ""), (7, ""), (0, ""), (36, "3"), (9, ""), (29, "3"), (24, ""),
            (11, ""), (37, "2"), (22, "17"), (39, ""), (12, ""), (10, ""), (18, "137"), (32, ""), (31, ""),
            (34, "37"), (3, ""), (38, ""), (20, ""), (14, "13"), (26, ""), (16, "3"), (4, ""), (28, "7"),
            (27, ""), (30, ""), (19, "2"), (17, "7"), (8, ""), (13, ""), (2, ""), (15, "13")]
    files["scopa_last_play"] = bytes([2, 0]) + b"84595\r" + b"".join(
        bytes([0, code + 1]) + slots.encode() + CR for code, slots in hand)
    files["bad_slots"] = bytes([3, 1]) + b"777\r" + b"\x00\x05z\r\x00\x0563\r\x00\x29\r"
    files["seed_text"] = bytes([0, 1]) + b"  -0000123456789012345\r" + b"\x00\x01\x00\x29\x01\x00"
    write("rules_plays", files)


def resume_wire():
    half_a, half_b = b"0123456789ab", b"fedcba987654"
    identity = half_a + half_b
    proposal = message(150, b"proposta", [b"2", b"Carla", b"10.9.9.9", b"5555", b"4000", b"Ciao", b"21508"])
    offered = message(150, b"proposta", [b"2", b"Carla", b"10.9.9.9", b"5555", b"4000", b"Ciao", b"21508",
                                          b"R1" + half_a])
    start = message(50, b"risposta", [b"4711", b"Bruno"])
    start_offered = message(50, b"risposta", [b"4711", b"Bruno", b"R1" + half_b])
    resume = message(50, b"ripresa", [identity, b"1", b"3", b"2", b"0badcafe"])
    answer = message(50, b"ripreso", [identity, b"9", b"64", b"64", b"ffffffff"])
    end = message(50, b"termine", [identity, b"3"])
    plays = b"".join(message(50, b"gioco", [b"cala", str(n).encode()]) for n in range(70))
    files = {
        "proposal": b"\x00" + proposal,
        "proposal_offered": b"\x00" + offered,
        "call_back": b"\x00" + message(150, b"ripresa", [identity, b"50123"]),
        "start": b"\x01" + start,
        "start_offered": b"\x01" + start_offered,
        "game_link_messages": b"\x02" + resume + answer + end + start,
        "plays_past_the_cap": b"\x02" + plays,
    }
    write("resume_wire", files)


def relay_control():
    # Byte 0: the size of the pieces less one; then a connection's bytes.
    sig = b"\r\n\r\n\0\r\nQUIT\n"

    def proxy(command, family, block):
        return sig + bytes([command, family]) + len(block).to_bytes(2, "big") + block

    v4 = bytes([1, 2, 3, 4, 10, 0, 0, 1]) + (5000).to_bytes(2, "big") + (4000).to_bytes(2, "big")
    v6 = (bytes.fromhex("20010db8000000000000000000000001") + bytes.fromhex("20010db8000000000000000000000002")
          + (7000).to_bytes(2, "big") + (4001).to_bytes(2, "big"))
    secret = b"0123456789abcdef0123456789abcdef"
    token = b"fedcba9876543210fedcba9876543210"
    ticket = b"1767225600-" + b"0123456789abcdef" * 4
    offer = b"203.0.113.7:7070 " + ticket
    files = {
        "proxy_tcp4": b"\xff" + proxy(0x21, 0x11, v4) + b"ciao",
        "proxy_tcp6_split": b"\x00" + proxy(0x21, 0x21, v6),
        "proxy_local": b"\x04" + proxy(0x20, 0x00, b""),
        "proxy_tlvs": b"\x07" + proxy(0x21, 0x11, v4 + b"\x04\x00\x03abc\x05\x00\x00"),
        "proxy_bad_tlv": b"\x02" + proxy(0x21, 0x11, v4 + b"\x04\x00\x09abc"),
        "proxy_udp": b"\xff" + proxy(0x21, 0x12, v4),
        "proxy_text": b"\xff" + b"PROXY TCP4 1.2.3.4 10.0.0.1 5000 4000\r\n",
        "proxy_then_data_line": b"\x0f" + proxy(0x21, 0x11, v4) + b"dati 7 " + token + b"\n",
        "player_lines": b"\x05" + b"alloca 0123456789 -\nvivo\r\nrilascia\nalloca 0123456789 " + secret + b"\n",
        "data_line": b"\xff" + b"dati 4294967295 " + token + b"\r\n",
        "relay_lines": (b"\x09" + b"assegnato 203.0.113.7 40001 40002 " + secret + b"\n"
                        + b"apri 7 ws " + token + b"\napri 8 gioco " + token + b"\n"),
        "relay_refused": b"\x03" + b"rifiutato 1 Il relay e' pieno, riprova piu' tardi\n",
        "long_line": b"\x40" + b"rifiutato 2 " + b"x" * 250 + b"\n",
        "added_fields": b"\xff" + b"vivo 2\napri 9 ws " + token + b" altro\n",
        "ticket": b"\x11" + b"alloca 0123456789 - " + ticket + b"\nalloca 0123456789 " + secret + b" " + ticket
                  + b" altro\nalloca 0123456789 - " + ticket.upper() + b"\n",
        "refusals": b"\x06" + b"".join(b"rifiutato %d Testo\n" % code for code in range(4, 9)),
        "offer_with_ticket": b"\xff" + b"quarzettoinoltro    " + str(len(offer)).encode() + offer,
    }
    write("relay_control", files)


if __name__ == "__main__":
    peer()
    game_link()
    game_session()
    directory_request()
    directory_config()
    lobby_reply()
    banner()
    rules()
    resume_wire()
    relay_control()
