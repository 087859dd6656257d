#!/usr/bin/env python3
"""A stand-in for the toolchain release host, on 127.0.0.1 and a free port.

Usage: toolchain_release_server.py FOLDER

FOLDER/config.json (read on every request) says how to answer:
  {"tag": "v1.0.15", "api_fail": false}
Routes (OWNER/NAME is any repository):
  GET  /api/repos/OWNER/NAME/releases/latest   {"tag_name": TAG}, or 500 when api_fail
  HEAD/GET /OWNER/NAME/releases/latest          302 to /OWNER/NAME/releases/tag/TAG
  HEAD/GET /OWNER/NAME/releases/tag/TAG         200
  GET  /OWNER/NAME/releases/download/T/FILE     FOLDER/files/FILE, or 404
Every request's method and path are appended to FOLDER/requests.log. The
chosen port is written to FOLDER/port once the server listens. The server
ends by itself after 120 seconds, so a test that dies leaves nothing behind.
"""
import http.server
import json
import os
import sys
import threading

FOLDER = sys.argv[1]


def config():
    try:
        with open(os.path.join(FOLDER, "config.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=None, send_body=True):
        self.send_response(code)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body and body:
            self.wfile.write(body)

    def route(self, send_body):
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write("%s %s\n" % (self.command, self.path))
        cfg = config()
        tag = cfg.get("tag", "v1.0.15")
        parts = self.path.split("?")[0].strip("/").split("/")
        if parts[:2] == ["api", "repos"] and parts[4:] == ["releases", "latest"]:
            if cfg.get("api_fail"):
                return self.answer(500, b"failing", send_body=send_body)
            body = json.dumps({"tag_name": tag, "name": "pack"}).encode()
            return self.answer(200, body, {"Content-Type": "application/json"}, send_body)
        if len(parts) == 4 and parts[2:] == ["releases", "latest"]:
            return self.answer(302, b"", {"Location": "/%s/%s/releases/tag/%s" % (parts[0], parts[1], tag)},
                               send_body)
        if len(parts) == 5 and parts[2:4] == ["releases", "tag"]:
            return self.answer(200, b"release page", send_body=send_body)
        if len(parts) == 6 and parts[2:4] == ["releases", "download"]:
            path = os.path.join(FOLDER, "files", os.path.basename(parts[5]))
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    return self.answer(200, f.read(), {"Content-Type": "application/octet-stream"}, send_body)
        return self.answer(404, b"not found", send_body=send_body)

    def do_GET(self):
        self.route(True)

    def do_HEAD(self):
        self.route(False)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(FOLDER, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.replace(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
threading.Timer(120, server.shutdown).start()
server.serve_forever()
