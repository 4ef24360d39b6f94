#!/usr/bin/env python3
"""A loopback web server that logs every request it gets.

Usage: request_log_server.py PORT_FILE LOG_FILE

Listens on 127.0.0.1 on a free port, written to PORT_FILE once it listens.
Every request is appended to LOG_FILE as "METHOD PATH" and answered 200
with a small HTML page that any origin may read.
"""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        with open(sys.argv[2], "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path}\n")
        body = b"<!doctype html><title>foreign</title><p>foreign page</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_HEAD = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w", encoding="utf-8") as out:
    out.write(str(server.server_address[1]))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
