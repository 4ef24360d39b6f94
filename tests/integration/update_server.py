#!/usr/bin/python3
"""The update server of the update end-to-end test: serves a directory over
HTTPS on 127.0.0.1 with the certificate made by the test.

    update_server.py DIR CERT KEY PORT_FILE

writes the chosen port to PORT_FILE. A file FILE is served whole, unless
FILE.cut exists: then the head announces the whole length, only the number
of bytes written in FILE.cut follow, and the connection is closed (an
interrupted download). CHANGELOG.md is answered with a CORS header, as a
publisher's server must.
"""
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

root, cert, key, port_file = sys.argv[1:]


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        name = os.path.basename(self.path.split("?")[0])
        path = os.path.join(root, name)
        if not name or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        cut = None
        if os.path.exists(path + ".cut"):
            with open(path + ".cut") as f:
                cut = int(f.read().strip())
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        if name == "CHANGELOG.md":
            self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body if cut is None else body[:cut])
        self.wfile.flush()
        if cut is not None:
            self.close_connection = True

    def log_message(self, fmt, *args):
        sys.stderr.write("[server] " + (fmt % args) + "\n")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
