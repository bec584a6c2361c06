#!/usr/bin/python3
"""Polls Sylvac duplex gauges and keeps each round as a durable record.

The careful script a technician would write to promise what the station
promises: each round is one record, committed to an SQLite journal first
(write-ahead log, full sync, one transaction per record, a row per gauge),
then appended to the CSV file as date;time;values and synced with fdatasync
before the next round. station_cpu_bench runs it beside the plain poller.
Same line and waits as pyserial_poller.py: 4800 baud 7E2, RTS off, DTR on;
"?\\r", 200 ms closing wait, 200 ms read time-out, 200 ms pause after each round.
Usage: pyserial_durable_logger.py OUT.csv JOURNAL.sqlite PORT [PORT ...]
"""
import os
import sqlite3
import sys
import termios
import time
import uuid

import serial

out_path, journal_path, ports = sys.argv[1], sys.argv[2], sys.argv[3:]
gauges = []
for p in ports:
    g = serial.Serial(None, 4800, bytesize=7, parity="E", stopbits=2, timeout=0.2)
    g.port, g.rts, g.dtr = p, False, True  # applied by open(), which tolerates a pty
    try:
        g.open()
    except termios.error:  # a pseudo-terminal keeps 8N1 and refuses 7E2
        g.bytesize, g.parity, g.stopbits = 8, "N", 1
        g.open()
    gauges.append(g)

journal = sqlite3.connect(journal_path, isolation_level=None)
journal.execute("PRAGMA journal_mode=WAL")
journal.execute("PRAGMA synchronous=FULL")
journal.execute(
    "CREATE TABLE IF NOT EXISTS records(id TEXT PRIMARY KEY, local_date TEXT, local_time TEXT)"
)
journal.execute(
    "CREATE TABLE IF NOT EXISTS slots(record_id TEXT, slot INTEGER, value REAL, text TEXT,"
    " PRIMARY KEY(record_id, slot))"
)

out = os.open(out_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
while True:
    for g in gauges:
        g.reset_input_buffer()
        g.write(b"?\r")
        time.sleep(0.2)  # closing wait
    values = []
    for g in gauges:
        line = g.read_until(b"\r", 20)
        values.append(float(line) if line.endswith(b"\r") else None)
    if any(v is not None for v in values):
        now = time.localtime()
        date, clock = time.strftime("%d.%m.%Y", now), time.strftime("%H:%M:%S", now)
        texts = ["" if v is None else f"{v:.3f}" for v in values]
        record = str(uuid.uuid4())
        # The journal has the record before the file does.
        journal.execute("BEGIN IMMEDIATE")
        journal.execute("INSERT INTO records VALUES(?, ?, ?)", (record, date, clock))
        journal.executemany(
            "INSERT INTO slots VALUES(?, ?, ?, ?)",
            [(record, i + 1, v, t) for i, (v, t) in enumerate(zip(values, texts))],
        )
        journal.execute("COMMIT")
        data = (";".join([date, clock] + texts) + "\r\n").encode("latin-1")
        while data:
            data = data[os.write(out, data):]
        os.fdatasync(out)
    time.sleep(0.2)  # pause after the round
