#!/usr/bin/env python3
"""A loopback OpenAI-compatible chat-completions service for the end-to-end tests.

Usage: chat_service.py PORT_FILE REQUEST_LOG ANSWER

Listens on 127.0.0.1 at a free port and writes the port number to PORT_FILE.
Every request is appended to REQUEST_LOG as one JSON line: method, path, every
Authorization header received, and the body (parsed when it is JSON). A POST to
.../chat/completions is answered with ANSWER as the first choice's content;
anything else gets 404.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port_file, request_log, answer = sys.argv[1:4]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def record(self, body):
        try:
            parsed = json.loads(body)
        except ValueError:
            parsed = body.decode("utf-8", "replace")
        entry = {
            "method": self.command,
            "path": self.path,
            "authorization": self.headers.get_all("Authorization", []),
            "body": parsed,
        }
        with open(request_log, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def reply(self, status, payload):
        data = json.dumps(payload, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        if self.command == "POST" and self.path.endswith("/chat/completions"):
            self.reply(200, {
                "id": "chatcmpl-loopback",
                "object": "chat.completion",
                "choices": [{
                    "index": 0,
                    "message": {"role": "assistant", "content": answer},
                    "finish_reason": "stop",
                }],
            })
        else:
            self.reply(404, {"error": {"message": "not found"}})

    do_GET = do_POST = handle_any

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
