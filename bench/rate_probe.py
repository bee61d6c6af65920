# Runs a command and samples every 50 ms what its connections to PORT have
# handed to it (from ss: bytes received less those still queued); prints the
# wall time, the CPU time, the lowest and highest rate over any 2-second
# window of the transfer (as a share of LIMIT bytes a second), and when each
# of the given files reached SIZE bytes.
# Usage: rate_probe.py PORT LIMIT SIZE FILES... -- COMMAND...
import os, re, subprocess, sys, time

split = sys.argv.index("--")
port, limit, size = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
files, command = sys.argv[4:split], sys.argv[split + 1:]
delivered = {}  # local port -> bytes handed to the program


def read_total():
    listing = subprocess.run(["ss", "-tinH", "dst", "127.0.0.1:" + port],
                             capture_output=True, text=True).stdout
    lines = listing.splitlines()
    for i, line in enumerate(lines):
        fields = line.split()
        if len(fields) < 4 or not fields[3].startswith("127.0.0.1:"):
            continue
        queued = int(fields[1])
        info = lines[i + 1] if i + 1 < len(lines) else ""
        got = re.search(r"bytes_received:(\d+)", info)
        if got:
            key = fields[3]
            delivered[key] = max(delivered.get(key, 0), int(got.group(1)) - queued)
    return sum(delivered.values())


start = time.monotonic()
child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
samples, finished, usage = [], {}, None
while usage is None:
    pid, _, used = os.wait4(child.pid, os.WNOHANG)
    if pid == child.pid:
        usage = used  # the command's own CPU time, not the sampling's
        break
    samples.append((time.monotonic() - start, read_total()))
    for name in files:
        if name not in finished and os.path.exists(name) and os.path.getsize(name) >= size:
            finished[name] = time.monotonic() - start
    time.sleep(0.05)
wall = time.monotonic() - start
for name in files:
    finished.setdefault(name, wall)
# Windows of 2 s between the first byte and the last.
moving = [(t, r) for t, r in samples if 0 < r < len(files) * size]
rates = []
for i, (t0, r0) in enumerate(moving):
    for t1, r1 in moving[i:]:
        if t1 - t0 >= 2.0:
            rates.append((r1 - r0) / (t1 - t0) / limit)
            break
low = min(rates) if rates else float("nan")
high = max(rates) if rates else float("nan")
print("%.2f %.2f %.2f %.2f %s" % (wall, usage.ru_utime + usage.ru_stime, low, high,
                                  ",".join("%.2f" % finished[name] for name in files)))
