# Serves one file over HTTP/1.1 with ranges, Last-Modified and an ETag, and
# resets every connection after it has sent DROP bytes of the body (0: never).
# Usage: drop_server.py FILE PORT DROP
import email.utils, os, socket, struct, sys, threading

path, port, drop = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = os.path.getsize(path)
modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)


def serve(connection):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            piece = connection.recv(65536)
            if not piece:
                return
            data += piece
        start = 0
        for line in data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            value = value.strip()
            if name.strip().lower() == "range" and value.startswith("bytes="):
                start = int(value[6:].split("-")[0])
        status = "200 OK"
        if start:
            status = "206 Partial Content\r\nContent-Range: bytes %d-%d/%d" % (start, size - 1, size)
        connection.sendall(("HTTP/1.1 %s\r\nContent-Length: %d\r\nAccept-Ranges: bytes\r\n"
                            "Last-Modified: %s\r\nETag: \"bench\"\r\nConnection: close\r\n\r\n"
                            % (status, size - start, modified)).encode())
        count = size - start if drop == 0 else min(drop, size - start)
        with open(path, "rb") as body:
            connection.sendfile(body, offset=start, count=count)
        if start + count < size:  # dropped: a reset, as a failing network ends it
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    finally:
        connection.close()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
while True:
    accepted, _ = server.accept()
    threading.Thread(target=serve, args=(accepted,), daemon=True).start()
