#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora: the commands of the handler tests, in the fuzz input's encoding.

Encoding (see handlers_fuzz.cpp): handler index, flags (1 negated, 2 skip flag, 4 skip byte,
8 standby, 0x40 no channel), parameter count, then per parameter: keyword id - 150, shape byte
(low bits: value kind index STRING, UINT32, HOST, 0, other; 0x80: no value; bits 3-5: host
kind index IPV4, IPV6, NAME, 0, other), then a 4-byte number or a length byte and the text.
"""
import os
import struct

HANDLERS = ["global", "server", "monitor", "map", "group", "show_server", "show_map",
            "show_group", "stats", "clear", "feature", "tech", "memstats"]
STRING, UINT32, HOST = 0, 1, 2
IPV4, IPV6, NAME = 0, 1, 2


def num(kw, v):
    return bytes([kw - 150, UINT32]) + struct.pack("<I", v)


def text(kw, s, kind=STRING, host=NAME):
    b = s.encode()
    n = len(b) if len(b) < 128 else 0x80 | (len(b) - 200)
    return bytes([kw - 150, kind | (host << 3), n]) + b


def flag(kw):
    return bytes([kw - 150, 0x80])


def cmd(handler, params, flags=0):
    return bytes([HANDLERS.index(handler), flags, len(params)]) + b"".join(params)


SEEDS = {
    "global_port": cmd("global", [num(152, 636), num(153, 9)]),
    "global_no_deadtime": cmd("global", [num(184, 3)], flags=1),
    "server_create": cmd("server", [text(151, "192.0.2.10", HOST, IPV4), num(152, 3269),
                                    text(155, "cn=bind,dc=example,dc=com"),
                                    text(154, "bind-secret"), flag(162)]),
    "server_ipv6_remove": cmd("server", [text(151, "2001:DB8::1", HOST, IPV6)], flags=1),
    "monitor": cmd("monitor", [text(151, "10.0.0.1", HOST, IPV4), text(180, "probe"),
                               text(181, "pw"), text(182, "cn=probe"), num(183, 5)]),
    "map_block": cmd("map", [text(169, "map9"), flag(171), text(158, "ou=certs"),
                             text(175, "userCertificate"), text(159, "(cn=$userid)")]),
    "map_off": cmd("map", [text(169, "map0"), flag(172)], flags=1),
    "group": cmd("group", [text(156, "group9"), text(157, "10.0.0.1"), text(174, "map1"),
                           text(165, "userPassword"), flag(167), num(184, 5),
                           text(185, "management"), flag(176), flag(177)]),
    "group_remove_member": cmd("group", [text(156, "group0"), text(157, "10.0.0.1")], flags=1),
    "show_server": cmd("show_server", []),
    "show_map": cmd("show_map", []),
    "show_group": cmd("show_group", []),
    "stats_all": cmd("stats", []),
    "stats_one": cmd("stats", [text(151, "2001:db8::1", HOST, IPV6)]),
    "clear": cmd("clear", [text(151, "10.0.0.1", HOST, IPV4)]),
    "feature_off": cmd("feature", [], flags=1),
    "tech": cmd("tech", []),
    "memstats": cmd("memstats", [flag(189)]),
}

FILTERS = ["", "(cn=$userid)", "(&(uid=$userid)(o=$contextid))", "$useridx", "$", "$usera",
           "$USERID", "$$userid", "(cn=$userid)$abc", "$contextid"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, data in SEEDS.items():
        with open(os.path.join(here, "corpus", "handlers", name), "wb") as f:
            f.write(data)
    for i, s in enumerate(FILTERS):
        with open(os.path.join(here, "corpus", "filter", "filter%02d" % i), "wb") as f:
            f.write(s.encode())


if __name__ == "__main__":
    main()
