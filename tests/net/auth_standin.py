#!/usr/bin/python3
"""Sign-in stand-in for the account tests (loopback only): python3's
http.server on 127.0.0.1, plain or over TLS.

  auth_standin.py SCRIPT LOG [CERT KEY]

It prints "READY <port>" and appends one line per request to LOG, written
out before the request is answered (so a client that has its answer finds
its request there):
  req <path> <body as hex, "-" when empty>
Answers follow SCRIPT, a JSON file read again for every request:
  {"/auth/discord/start": [[200, "{...}"], ...], ...}
Each path's list is answered in order and its last entry repeats; a new
script starts every list afresh. A status
of 0 closes the connection without an answer; -1 holds it 7 s first (past
the client's 5 s time-out). A path the script does not
name gets 404. The test ends the stand-in; it ends by itself after ten
minutes.
"""
import http.server
import json
import ssl
import sys
import threading
import time

SCRIPT = sys.argv[1]
LOG = sys.argv[2]
counts = {}
last_script = [None]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n else b""
        with lock:
            with open(LOG, "a") as log:
                log.write("req %s %s\n" % (self.path, body.hex() if body else "-"))
            try:
                with open(SCRIPT) as f:
                    text = f.read()
                script = json.loads(text)
            except (OSError, ValueError):
                text, script = None, {}
            if text != last_script[0]:
                last_script[0] = text
                counts.clear()
            answers = script.get(self.path)
            i = counts.get(self.path, 0)
            counts[self.path] = i + 1
        if not answers:
            status, text = 404, "{}"
        else:
            status, text = answers[min(i, len(answers) - 1)]
        if status <= 0:
            if status < 0:
                time.sleep(7)
            self.close_connection = True
            return
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    threading.Event().wait(600)
    server.shutdown()


if __name__ == "__main__":
    main()
