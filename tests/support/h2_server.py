#!/usr/bin/python3
"""A scripted HTTP/2 server (plain text, prior knowledge) for tests.

Usage: h2_server.py PORT ROOT MODE LOG

Serves the files of ROOT ("/" lists them as links) and behaves as MODE says:
  serve         answers every request
  goaway        after 5 answered streams on a connection, says GOAWAY with the
                last answered stream and closes it, whatever else is open
  refuse        refuses every third stream (RST_STREAM REFUSED_STREAM) the
                first time its path is asked for
  reset         resets every stream of a path holding "broken" (INTERNAL_ERROR)
  garbage       answers the first request with bytes that are no frame
  big-header    answers with a header block of 80 KiB
  settings-flood, ping-flood, rst-flood, continuation-flood
                floods the connection with such frames instead of answering
  stall         never answers
In every mode /set-cookie redirects to /needs-cookie with a cookie, which
answers "cookie ok" only when the cookie came back (403 else), and
/away?to=URL redirects to URL. Each connection and each request is a line
in LOG ("connection N", "request N PATH").
"""
import os
import socket
import struct
import sys
import threading

import h2.config
import h2.connection
import h2.errors
import h2.events

PORT, ROOT, MODE, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
log_lock = threading.Lock()
asked = set()
connections = [0]


def log(line):
    with log_lock:
        with open(LOG, "a") as out:
            out.write(line + "\n")


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def body_of(path):
    if path == "/":
        names = sorted(os.listdir(ROOT))
        links = "".join('<a href="%s">%s</a>\n' % (n, n) for n in names)
        return b"<html><body>\n" + links.encode() + b"</body></html>\n", "text/html"
    name = os.path.normpath(path.lstrip("/"))
    full = os.path.join(ROOT, name)
    if name.startswith("..") or not os.path.isfile(full):
        return None, None
    with open(full, "rb") as f:
        return f.read(), "application/octet-stream"


def flood(sock, conn, stream):
    sock.sendall(conn.data_to_send())
    if MODE == "settings-flood":
        piece = frame(4, 0, 0, struct.pack(">HI", 3, 100))
    elif MODE == "ping-flood":
        piece = frame(6, 0, 0, b"12345678")
    elif MODE == "rst-flood":
        piece = frame(3, 0, stream, struct.pack(">I", 0))
    else:  # continuation-flood: a header block that never ends
        sock.sendall(frame(1, 0, stream, b"\x88"))  # :status 200, no END_HEADERS
        piece = frame(9, 0, stream, b"\x40\x01a\x01b")  # literal a: b, again and again
    try:
        for _ in range(200000):
            sock.sendall(piece * 64)
    except OSError:
        pass


def serve(sock, number):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding=None))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    answered = 0
    last_answered = 0
    count = [0]
    pending = {}  # stream: the rest of its body, waiting for window
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            return
        if not data:
            return
        try:
            events = conn.receive_data(data)
        except Exception:
            return
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                stream = event.stream_id
                headers = dict(event.headers)
                path = headers.get(b":path", b"/").decode()
                log("request %d %s" % (number, path))
                count[0] += 1
                if MODE == "stall":
                    continue
                if MODE in ("settings-flood", "ping-flood", "rst-flood", "continuation-flood"):
                    flood(sock, conn, stream)
                    return
                if MODE == "garbage":
                    sock.sendall(conn.data_to_send() + b"\x00\x00\x04\xff\xff\xff\xff\xffnot a frame" * 4)
                    return
                if MODE == "refuse" and path not in asked and count[0] % 3 == 0:
                    asked.add(path)
                    conn.reset_stream(stream, h2.errors.ErrorCodes.REFUSED_STREAM)
                    continue
                asked.add(path)
                if MODE == "reset" and "broken" in path:
                    conn.reset_stream(stream, h2.errors.ErrorCodes.INTERNAL_ERROR)
                    continue
                cookie = headers.get(b"cookie", b"").decode()
                if path == "/set-cookie":
                    conn.send_headers(stream, [(":status", "302"), ("location", "/needs-cookie"),
                                               ("set-cookie", "session=abc; Path=/"), ("content-length", "0")],
                                      end_stream=True)
                    continue
                if path.startswith("/away?to="):
                    conn.send_headers(stream, [(":status", "301"), ("location", path[9:]), ("content-length", "0")],
                                      end_stream=True)
                    continue
                if path == "/needs-cookie":
                    ok = "session=abc" in cookie
                    text = b"cookie ok" if ok else b"no cookie"
                    conn.send_headers(stream, [(":status", "200" if ok else "403"), ("content-length", str(len(text)))])
                    conn.send_data(stream, text, end_stream=True)
                    continue
                body, kind = body_of(path)
                if body is None:
                    conn.send_headers(stream, [(":status", "404"), ("content-length", "0")], end_stream=True)
                    continue
                fields = [(":status", "200"), ("content-length", str(len(body))), ("content-type", kind)]
                if MODE == "big-header":
                    fields += [("x-filler-%d" % i, "y" * 1000) for i in range(80)]
                conn.send_headers(stream, fields)
                sent = 0
                while sent < len(body):
                    window = min(conn.local_flow_control_window(stream), conn.max_outbound_frame_size)
                    if window <= 0:
                        break
                    piece = body[sent:sent + window]
                    conn.send_data(stream, piece, end_stream=sent + len(piece) == len(body))
                    sent += len(piece)
                if sent < len(body):
                    pending[stream] = body[sent:]
                else:
                    answered += 1
                    last_answered = stream
                    if len(body) == 0:
                        conn.end_stream(stream)
            elif isinstance(event, h2.events.WindowUpdated):
                for stream in list(pending):
                    body = pending[stream]
                    window = min(conn.local_flow_control_window(stream), conn.max_outbound_frame_size)
                    while body and window > 0:
                        piece = body[:window]
                        body = body[len(piece):]
                        conn.send_data(stream, piece, end_stream=not body)
                        window = min(conn.local_flow_control_window(stream), conn.max_outbound_frame_size)
                    if body:
                        pending[stream] = body
                    else:
                        del pending[stream]
                        answered += 1
                        last_answered = stream
            elif isinstance(event, h2.events.StreamReset):
                pending.pop(event.stream_id, None)
        sock.sendall(conn.data_to_send())
        if MODE == "goaway" and answered >= 5:
            conn.close_connection(last_stream_id=last_answered)
            sock.sendall(conn.data_to_send())
            sock.close()
            return



def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", PORT))
    listener.listen(64)
    while True:
        sock, _ = listener.accept()
        connections[0] += 1
        log("connection %d" % connections[0])
        threading.Thread(target=serve, args=(sock, connections[0]), daemon=True).start()


main()
