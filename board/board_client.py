#!/usr/bin/env python3
"""A small client for the board in the end-to-end test.

  board_client.py telnet PORT SCRIPT OUT    a user's telnet session
  board_client.py console SCRIPT OUT -- XFBBC ARGS...
                                            the sysop's console (xfbbC)

SCRIPT holds one step per line:
  send TEXT     send TEXT and a line end (CR for telnet, LF for the console);
                \\xHH stands for a byte, \\r for CR
  expect TEXT   wait until TEXT has arrived since the last expect
  wait SECONDS  just wait
While an expect waits, the board's page prompt ("ENTER = continue ...") is
answered with an empty line, as a user does: the board pages long output,
a PG program's included, for users with paging on.
Every wait is bounded (EXPECT_SECONDS each, TOTAL_SECONDS in all); a step
that times out ends the session with status 1. Everything received goes to
OUT, byte for byte (telnet negotiation bytes removed).
"""
import os
import re
import socket
import subprocess
import sys
import time

EXPECT_SECONDS = 20
TOTAL_SECONDS = 120
PAGE_PROMPT = b'C = remove paging -->'


def decode(text):
    return re.sub(rb'\\x([0-9a-fA-F]{2})|\\r',
                  lambda m: bytes([int(m.group(1), 16)]) if m.group(1) else b'\r',
                  os.fsencode(text))


def strip_telnet(data):
    # IAC commands: IAC IAC is a 255 byte, IAC WILL/WONT/DO/DONT take one more.
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b == 255 and i + 1 < len(data):
            c = data[i + 1]
            if c == 255:
                out.append(255)
                i += 2
            elif c in (251, 252, 253, 254):
                i += 3
            else:
                i += 2
        else:
            out.append(b)
            i += 1
    return bytes(out)


class Session:
    def __init__(self, receive, send, line_end):
        self.receive = receive
        self.send_bytes = send
        self.line_end = line_end
        self.data = b''
        self.mark = 0
        self.paged = 0  # where the last answered page prompt ended
        self.deadline = time.monotonic() + TOTAL_SECONDS

    def pump(self, seconds):
        end = min(time.monotonic() + seconds, self.deadline)
        while time.monotonic() < end:
            chunk = self.receive(min(0.2, max(0.0, end - time.monotonic())))
            if chunk is None:
                return False
            self.data += chunk
        return True

    def answer_pages(self):
        at = self.data.find(PAGE_PROMPT, max(self.mark, self.paged))
        if at >= 0:
            self.paged = at + len(PAGE_PROMPT)
            self.send_bytes(self.line_end)

    def expect(self, text):
        want = decode(text)
        end = min(time.monotonic() + EXPECT_SECONDS, self.deadline)
        while time.monotonic() < end:
            at = self.data.find(want, self.mark)
            if at >= 0:
                self.mark = at + len(want)
                return True
            self.answer_pages()
            chunk = self.receive(0.2)
            if chunk is None:
                break
            self.data += chunk
        at = self.data.find(want, self.mark)
        if at >= 0:
            self.mark = at + len(want)
            return True
        return False

    def run(self, steps):
        for number, (word, text) in enumerate(steps, 1):
            if word == 'send':
                self.send_bytes(decode(text) + self.line_end)
            elif word == 'expect':
                if not self.expect(text):
                    sys.stderr.write('step %d: %r did not come\n' % (number, text))
                    return 1
            elif word == 'wait':
                self.pump(float(text))
        self.pump(1.0)
        return 0


def read_script(path):
    steps = []
    with open(path, 'rb') as f:
        for raw in f.read().split(b'\n'):
            line = os.fsdecode(raw)
            if not line.strip() or line.startswith('#'):
                continue
            word, _, text = line.partition(' ')
            steps.append((word, text))
    return steps


def telnet(port, script, out):
    s = socket.create_connection(('127.0.0.1', int(port)), timeout=10)

    def receive(seconds):
        s.settimeout(max(seconds, 0.01))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return b''
        return strip_telnet(chunk) if chunk else None

    session = Session(receive, s.sendall, b'\r')
    status = session.run(read_script(script))
    s.close()
    with open(out, 'wb') as f:
        f.write(session.data)
    return status


def console(script, out, command):
    p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    os.set_blocking(p.stdout.fileno(), False)

    def receive(seconds):
        time.sleep(seconds)
        try:
            chunk = os.read(p.stdout.fileno(), 65536)
        except BlockingIOError:
            return b''
        return chunk if chunk else None

    def send(data):
        p.stdin.write(data)
        p.stdin.flush()

    session = Session(receive, send, b'\n')
    status = session.run(read_script(script))
    try:
        p.stdin.close()
    except BrokenPipeError:
        pass
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    with open(out, 'wb') as f:
        f.write(session.data)
    return status


def main(argv):
    if len(argv) >= 5 and argv[1] == 'telnet':
        return telnet(argv[2], argv[3], argv[4])
    if len(argv) >= 6 and argv[1] == 'console' and argv[4] == '--':
        return console(argv[2], argv[3], argv[5:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
