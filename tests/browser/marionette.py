"""A small client of Firefox's Marionette protocol (what geckodriver speaks
to Firefox; Debian has no geckodriver): messages are "LENGTH:JSON", a command
[0, id, name, parameters], its answer [1, id, error, result]."""
import json
import socket

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class MarionetteError(Exception):
    pass


class Marionette:
    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.pending = b""
        self.last_id = 0
        greeting = self._receive()
        if greeting.get("marionetteProtocol") != 3:
            raise MarionetteError("not Marionette 3: %r" % greeting)

    def _receive(self):
        while b":" not in self.pending:
            self._fill()
        length, self.pending = self.pending.split(b":", 1)
        length = int(length)
        while len(self.pending) < length:
            self._fill()
        message, self.pending = self.pending[:length], self.pending[length:]
        return json.loads(message)

    def _fill(self):
        data = self.connection.recv(65536)
        if not data:
            raise MarionetteError("Firefox closed the connection")
        self.pending += data

    def call(self, name, parameters=None):
        """Runs one command and returns its result; an error raises."""
        self.last_id += 1
        data = json.dumps([0, self.last_id, name, parameters or {}]).encode()
        self.connection.sendall(str(len(data)).encode() + b":" + data)
        while True:
            answer = self._receive()
            if answer[0] == 1 and answer[1] == self.last_id:
                if answer[2]:
                    raise MarionetteError("%s: %s" % (name, answer[2].get("message")))
                return answer[3]

    def close(self):
        self.connection.close()
