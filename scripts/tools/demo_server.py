#!/usr/bin/env python3
"""The demo's view of the test server's mailbox, through its control port (JSON over plain HTTP).

    demo_server.py URL ACCOUNT compare-folders < "kvxclient folders" output
    demo_server.py URL ACCOUNT item SUBJECT          the server's record of the item, one line
    demo_server.py URL ACCOUNT expect SUBJECT KEY=VALUE...   fails unless the item has them
    demo_server.py URL ACCOUNT contact NAME [EMAIL]  the contact of that full name (and address), one line
    demo_server.py URL ACCOUNT change JSON-OPS       changes the mailbox as another client would
    demo_server.py URL ACCOUNT id SUBJECT            the server id of the item

KEY is folder (a path), read (yes/no) or subject. Exit status 1 with a message on stderr when the
server's mailbox is not what was asked for, or the server does not answer.
"""
import json
import re
import sys
import urllib.error
import urllib.request

# Server folders whose items the store does not count as theirs: the root, the tags, and the
# Briefcase, whose documents become notes.
NOT_LOCAL = {"/", "/Briefcase", "/Tags"}


def call(url, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read().decode())
    except (urllib.error.URLError, OSError) as error:
        sys.exit("the test server's control port does not answer (%s)" % error)


def mailbox(url, account):
    return call(url, "GET", "/mailbox?account=" + urllib.request.quote(account))


def local_path(path):
    return "/" + "/".join(p for p in path.split("/") if p)


def server_folders(box):
    """Local path -> (items, unread) of every server folder that is a local one."""
    counts = {}
    for folder in box["folders"]:
        if folder["path"] in NOT_LOCAL or folder.get("link"):
            continue
        counts[local_path(folder["path"])] = [0, 0]
    by_id = {f["id"]: local_path(f["path"]) for f in box["folders"]}
    for item in box["items"]:
        path = by_id.get(item["folder"])
        if path in counts:
            counts[path][0] += 1
            if item["kind"] == "message" and "u" in item["flags"]:
                counts[path][1] += 1
    return counts


def client_folders(text):
    """Local path -> (items, unread) from the client's folder tree."""
    counts, stack = {}, []
    for line in text.splitlines():
        line = line.rstrip("\r")
        m = re.match(r"^( +)(.+?)  (\d+) items, (\d+) unread$", line)
        if not m:
            continue
        depth = (len(m.group(1)) - 2) // 2
        stack[depth:] = [m.group(2)]
        counts["/" + "/".join(stack)] = [int(m.group(3)), int(m.group(4))]
    return counts


def by_subject(box, subject):
    found = [i for i in box["items"] if i["subject"] == subject]
    if not found:
        sys.exit("the server has no item \"%s\"" % subject)
    return found[0]


def describe(box, item):
    paths = {f["id"]: f["path"] for f in box["folders"]}
    read = "no" if "u" in item["flags"] else "yes"
    return "%s \"%s\" in %s, read: %s, id %s" % (item["kind"], item["subject"] or item.get("name") or "",
                                                  paths.get(item["folder"], "?"), read, item["id"])


def main(argv):
    url, account, command, args = argv[1], argv[2], argv[3], argv[4:]
    box = mailbox(url, account) if command != "change" else None
    if command == "compare-folders":
        local, server = client_folders(sys.stdin.read()), server_folders(box)
        wrong = []
        for path, (items, unread) in sorted(server.items()):
            if path not in local:
                wrong.append("%s: not in the store" % path)
            elif local[path] != [items, unread]:
                wrong.append("%s: %d items, %d unread locally, %d items, %d unread on the server"
                             % (path, local[path][0], local[path][1], items, unread))
        if wrong:
            sys.exit("the store's folders differ from the server's:\n  " + "\n  ".join(wrong))
        print("the %d server folders have the server's counts in the store" % len(server))
    elif command == "item":
        print(describe(box, by_subject(box, args[0])))
    elif command == "id":
        print(by_subject(box, args[0])["id"])
    elif command == "expect":
        item = by_subject(box, args[0])
        paths = {f["id"]: f["path"] for f in box["folders"]}
        have = {"folder": paths.get(item["folder"]), "read": "no" if "u" in item["flags"] else "yes",
                "subject": item["subject"]}
        for pair in args[1:]:
            key, _, value = pair.partition("=")
            if have.get(key) != value:
                sys.exit("on the server \"%s\" has %s %s, not %s" % (args[0], key, have.get(key), value))
        print("server: " + describe(box, item))
    elif command == "contact":
        def named(attrs):
            full = attrs.get("fullName") or ("%s %s" % (attrs.get("firstName", ""), attrs.get("lastName", ""))).strip()
            return full == args[0]
        found = [i for i in box["items"] if i["kind"] == "contact" and named(i.get("attrs") or {})]
        if not found:
            sys.exit("the server has no contact named %s" % args[0])
        if len(args) > 1:
            addressed = [i for i in found if i["attrs"].get("email") == args[1]]
            if not addressed:
                sys.exit("on the server the contact %s has the address <%s>, not <%s>"
                         % (args[0], found[0]["attrs"].get("email", ""), args[1]))
            found = addressed
        attrs = found[0]["attrs"]
        print("server: contact %s %s <%s>, id %s" % (attrs.get("firstName", ""), attrs.get("lastName", ""),
                                                     attrs.get("email", ""), found[0]["id"]))
    elif command == "change":
        answer = call(url, "POST", "/change", {"account": account, "ops": json.loads(args[0])})
        print("server changed: %d item(s), token %s" % (len(answer["results"]), answer["token"]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
