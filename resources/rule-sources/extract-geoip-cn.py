#!/usr/bin/env python3
"""Writes geoip-cn.json, the IPv4 ranges that a GeoIP country database
assigns to China, as a sing-box rule-set source.

    python3 extract-geoip-cn.py /usr/share/GeoIP/GeoIP.dat > geoip-cn.json

The database is the legacy binary country edition of Debian's package
geoip-database (see resources/README.md): a binary trie of 6-byte nodes, two
3-byte little-endian records each; a record at or above COUNTRY_BEGIN is a
leaf holding a country index.
"""
import ipaddress
import json
import sys

COUNTRY_BEGIN = 16776960
# Index of "CN" in the database's fixed country table.
CHINA = 48


def main(path):
    data = open(path, "rb").read()

    def record(node, bit):
        offset = node * 6 + bit * 3
        return int.from_bytes(data[offset:offset + 3], "little")

    networks = []
    pending = [(0, 31, 0)]
    while pending:
        node, depth, prefix = pending.pop()
        for bit in (0, 1):
            value = record(node, bit)
            bits = (prefix << 1) | bit
            if value >= COUNTRY_BEGIN:
                if value - COUNTRY_BEGIN == CHINA:
                    networks.append(ipaddress.IPv4Network((bits << depth, 32 - depth)))
            else:
                pending.append((value, depth - 1, bits))

    # Two well-known Chinese public resolvers must be inside, one foreign one outside.
    merged = list(ipaddress.collapse_addresses(networks))
    inside = lambda ip: any(ipaddress.IPv4Address(ip) in n for n in merged)
    if not (inside("114.114.114.114") and inside("223.5.5.5") and not inside("8.8.8.8")):
        sys.exit("unexpected database layout")

    document = {"version": 1, "rules": [{"ip_cidr": [str(n) for n in merged]}]}
    json.dump(document, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
