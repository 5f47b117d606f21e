#!/usr/bin/env python3
"""Writes a data folder of a heavy user: NOTES notes, REMINDERS reminders and SNIPPETS snippets
(defaults 5000, 2000, 2000), in the store files the app reads at start. The content is made from
a fixed seed, so every run measures the same folder. Usage: make_data.py DATA_HOME"""
import json, os, random, sys, uuid
from datetime import datetime, timedelta, timezone

data_home = sys.argv[1]
counts = {k: int(os.environ.get(k, d)) for k, d in
          (("NOTES", 5000), ("REMINDERS", 2000), ("SNIPPETS", 2000))}
rng = random.Random(24)
notes_dir = os.path.join(data_home, "app.tidewick.desktop", "Notes")
words = ("tide wind harbour rope lantern map river stone field garden letter window kettle "
         "engine bridge orbit signal paper copper meadow circuit pocket ladder mirror").split()
base = datetime(2026, 1, 5, 9, 0, tzinfo=timezone.utc)

def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n)).capitalize() + "."

def when(days):
    return (base - timedelta(minutes=rng.randrange(days * 24 * 60))).strftime("%Y-%m-%dT%H:%M:%SZ")

def new_id():
    return str(uuid.UUID(int=rng.getrandbits(128), version=4))

def write(path, record):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(record, f, indent=2)

for i in range(counts["NOTES"]):
    nid = new_id()
    created = when(700)
    body = "\n".join(sentence(rng.randrange(8, 20)) for _ in range(rng.randrange(2, 12)))
    write(os.path.join(notes_dir, nid, "note.json"), {
        "id": nid, "title": sentence(rng.randrange(2, 7))[:-1], "body": body,
        "color": rng.choice(["yellow", "green", "blue", "pink", "purple", "orange", "gray"]),
        "isPinned": i % 97 == 0, "createdAt": created, "updatedAt": max(created, when(300)),
        "revision": rng.randrange(1, 9), "hasRichText": False, "attachmentNames": []})

for i in range(counts["REMINDERS"]):
    rid = new_id()
    created = when(400)
    record = {"id": rid, "title": sentence(rng.randrange(2, 6))[:-1], "notes": sentence(6),
              "dueAt": (base + timedelta(hours=rng.randrange(-2000, 4000))).strftime(
                  "%Y-%m-%dT%H:%M:%SZ"),
              "priority": rng.randrange(0, 3), "createdAt": created, "updatedAt": created,
              "revision": 1}
    if i % 3 == 0:
        record["completedAt"] = created
    write(os.path.join(notes_dir, "reminders", rid + ".json"), record)

for i in range(counts["SNIPPETS"]):
    sid = new_id()
    created = when(400)
    code = "\n".join(f"let {rng.choice(words)}_{k} = {rng.randrange(1000)};"
                     for k in range(rng.randrange(3, 30)))
    write(os.path.join(notes_dir, "snippets", sid + ".json"), {
        "id": sid, "title": sentence(3)[:-1], "language": "javascript",
        "languageIsManual": False, "code": code, "source": "", "isPinned": i % 50 == 0,
        "createdAt": created, "updatedAt": created, "copyCount": rng.randrange(5)})
