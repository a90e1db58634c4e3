#!/usr/bin/env python3
"""Reads a CAN trace the tool saved back with readers that are not the tool's own, and compares
every frame with what the tool recorded.

    check_trace_files.py EXPECTED.json TRACE.log TRACE.trc TRACE.csv

EXPECTED.json: {"start_epoch_us": int, "frames": [{"time_us", "sent", "id", "extended", "error",
"remote", "dlc", "data" (hex)}]}, the ring as the tool held it. The candump log and the PEAK trace are
read with python-can's CanutilsLogReader and TRCReader, the CSV with Python's csv module.

What python-can 4.1 cannot read is said and checked otherwise:
- its candump reader takes a line for an error frame only when the bus-error class (0x80) is among
  its classes; any other error frame it reads as a 29-bit data frame whose identifier is the
  classes. Both are checked as such.
- its TRC reader (4.1, python-can's first TRC support) reads lines of type DT alone and skips the
  others ("ER" among them) with "Unsupported type"; the error frames' lines are checked here, by
  their columns. It also ignores $STARTTIME and $COLUMNS (read from 4.2 on) and takes the columns
  in PCAN-View's default order, N,O,T,B,I,d,R,L,D, which the tool writes.
Exits 0 when everything matches, 1 with the first difference otherwise.
"""

import csv
import datetime
import json
import sys

CAN_ERR_BUSERROR = 0x80


def fail(text):
    print("MISMATCH: " + text)
    sys.exit(1)


try:
    import can
except ImportError:
    print("python-can is not installed (Debian: apt-get install python3-can)")
    sys.exit(2)


def frame_text(f):
    return "frame %(time_us)d us id 0x%(id)x data %(data)s" % f


def check_candump(path, expected, start_us):
    read = list(can.CanutilsLogReader(path))
    if len(read) != len(expected):
        fail("candump: %d frames read, %d recorded" % (len(read), len(expected)))
    for n, (m, f) in enumerate(zip(read, expected)):
        where = "candump line %d (%s): " % (n + 1, frame_text(f))
        if round(m.timestamp * 1e6) != start_us + f["time_us"]:
            fail(where + "time %.6f" % m.timestamp)
        if f["error"]:
            if f["id"] & CAN_ERR_BUSERROR:
                if not m.is_error_frame:
                    fail(where + "not read as an error frame")
                continue
            # python-can 4.1 reads the other error frames as data frames: identifier, 8 bytes.
            details = bytes.fromhex(f["data"]).ljust(8, b"\0")
            if m.is_error_frame or m.arbitration_id != f["id"] or bytes(m.data) != details:
                fail(where + "error frame read as %r" % m)
            continue
        if m.is_error_frame or m.is_remote_frame != f["remote"]:
            fail(where + "frame type %r" % m)
        if m.arbitration_id != f["id"] or m.is_extended_id != f["extended"]:
            fail(where + "identifier 0x%x extended %s" % (m.arbitration_id, m.is_extended_id))
        if not f["remote"] and bytes(m.data) != bytes.fromhex(f["data"]):
            fail(where + "data %s" % bytes(m.data).hex())
    return len(read)


def trc_columns(path):
    """The frame lines' columns, by PEAK's version 2.1 layout N,O,T,B,I,d,R,L,D."""
    with open(path, newline="") as file:
        text = file.read()
    lines = text.split("\r\n")
    if lines[-1] != "" or any("\n" in line for line in lines):
        fail("trc: lines do not end in CR LF")
    header = [line for line in lines if line.startswith(";")]
    frames = [line.split() for line in lines if line and not line.startswith(";")]
    return header, frames


def check_trc(path, expected, start_us):
    header, rows = trc_columns(path)
    if header[0] != ";$FILEVERSION=2.1" or header[2] != ";$COLUMNS=N,O,T,B,I,d,R,L,D":
        fail("trc: header %r" % header[:3])
    if not header[1].startswith(";$STARTTIME="):
        fail("trc: no start time: %r" % header[1])
    # Days since 30 December 1899, local time, as PCAN-View writes it.
    days = float(header[1].split("=", 1)[1])
    start = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=days)
    local = datetime.datetime.fromtimestamp(start_us / 1e6)
    if abs((start - local).total_seconds()) > 0.001:
        fail("trc: start time %s, recorded %s" % (start, local))
    if len(rows) != len(expected):
        fail("trc: %d frame lines, %d recorded" % (len(rows), len(expected)))
    for n, (cols, f) in enumerate(zip(rows, expected)):
        where = "trc line %d (%s): " % (n + 1, frame_text(f))
        if cols[0] != str(n + 1) or cols[3] != "1" or cols[6] != "-":
            fail(where + "columns %r" % cols)
        if round(float(cols[1]) * 1000) != f["time_us"]:
            fail(where + "offset %s ms" % cols[1])
        if cols[5] != ("Tx" if f["sent"] else "Rx"):
            fail(where + "direction %s" % cols[5])
        if f["error"]:
            if cols[2] != "ER" or cols[4] != "-" or cols[7] != "5" or len(cols) != 13:
                fail(where + "error frame line %r" % cols)

    read = list(can.TRCReader(path))
    data_frames = [f for f in expected if not f["error"]]
    if len(read) != len(data_frames):
        fail("trc: python-can read %d frames, %d data frames recorded" % (len(read), len(data_frames)))
    for n, (m, f) in enumerate(zip(read, data_frames)):
        where = "trc data frame %d (%s): " % (n + 1, frame_text(f))
        if round(m.timestamp * 1e6) != f["time_us"]:
            fail(where + "time %.6f" % m.timestamp)
        if m.is_rx == f["sent"]:
            fail(where + "direction is_rx=%s" % m.is_rx)
        if m.arbitration_id != f["id"] or m.is_extended_id != f["extended"]:
            fail(where + "identifier 0x%x extended %s" % (m.arbitration_id, m.is_extended_id))
        if m.is_error_frame or bytes(m.data) != bytes.fromhex(f["data"]) or m.dlc != f["dlc"]:
            fail(where + "read as %r" % m)
    return len(read), len(expected) - len(data_frames)


def check_csv(path, expected):
    with open(path, newline="") as file:
        reader = csv.DictReader(file)
        if reader.fieldnames != ["time", "direction", "id", "extended", "dlc", "data", "error"]:
            fail("csv: header %r" % reader.fieldnames)
        rows = list(reader)
    if len(rows) != len(expected):
        fail("csv: %d rows, %d recorded" % (len(rows), len(expected)))
    for n, (r, f) in enumerate(zip(rows, expected)):
        where = "csv row %d (%s): " % (n + 1, frame_text(f))
        t = f["time_us"]
        if r["time"] != "%d.%06d" % (t // 1000000, t % 1000000):
            fail(where + "time %s" % r["time"])
        if r["direction"] != ("Tx" if f["sent"] else "Rx"):
            fail(where + "direction %s" % r["direction"])
        if int(r["id"], 16) != f["id"] or r["extended"] != str(int(f["extended"])):
            fail(where + "identifier %s extended %s" % (r["id"], r["extended"]))
        if r["error"] != str(int(f["error"])):
            fail(where + "error %s" % r["error"])
        data = bytes.fromhex(r["data"])
        if int(r["dlc"]) != f["dlc"]:
            fail(where + "dlc %s" % r["dlc"])
        if data != (b"" if f["remote"] else bytes.fromhex(f["data"])):
            fail(where + "data %s" % r["data"])
    return len(rows)


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        sys.exit(2)
    with open(sys.argv[1]) as file:
        recorded = json.load(file)
    frames = recorded["frames"]
    start_us = recorded["start_epoch_us"]
    candump = check_candump(sys.argv[2], frames, start_us)
    trc_data, trc_errors = check_trc(sys.argv[3], frames, start_us)
    rows = check_csv(sys.argv[4], frames)
    print("python-can %s: candump log %d frames, PEAK trace %d data frames (+%d error frames as "
          "ER lines, which its TRCReader skips), CSV %d rows: all match"
          % (can.__version__, candump, trc_data, trc_errors, rows))


main()
