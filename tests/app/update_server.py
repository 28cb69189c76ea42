#!/usr/bin/env python3
"""Update server for tests: serves the files of a folder on 127.0.0.1.

Usage: update_server.py ROOT [--slow] [--no-length] [--log FILE]
Prints "PORT n" once it listens. --slow sends bodies 1 KiB every 0.1 s; --no-length
leaves out Content-Length; --log appends each request's path to FILE. GET /update/tmversion?... answers ROOT/tmversion,
GET /update/download/NAME answers ROOT/NAME; anything missing is a 404.
"""
import http.server
import os
import sys
import time

root = sys.argv[1]
slow = "--slow" in sys.argv
no_length = "--no-length" in sys.argv
log = sys.argv[sys.argv.index("--log") + 1] if "--log" in sys.argv else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if log:
            with open(log, "a") as f:
                f.write(path + "\n")
        if path == "/update/tmversion":
            name = "tmversion"
        elif path.startswith("/update/download/"):
            name = path[len("/update/download/"):]
        else:
            name = None
        file = os.path.join(root, name) if name and "/" not in name else None
        if not file or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if not no_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if slow:
                for i in range(0, len(body), 1024):
                    self.wfile.write(body[i:i + 1024])
                    self.wfile.flush()
                    time.sleep(0.1)
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
