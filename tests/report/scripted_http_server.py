#!/usr/bin/python3
"""A scriptable HTTP/1.1 server for the report tests.

Answers each request by the route of its request target (an absolute URL
when it is used as a proxy), records every request as one JSON line in the
log file, and prints its port on standard output once it listens on
127.0.0.1. With --cert and --key it speaks TLS and offers both h2 and
http/1.1 by ALPN, logging which one the client took.

A route is an object:
  status, reason   the status line (reason defaults to "Status")
  headers          a list of [name, value] pairs
  body / body_hex  the body, as text (UTF-8) or as hexadecimal bytes
  body_size        instead: a body of this many bytes, the letters a to z
                   over and over, made while it is sent (never held whole)
  mode             "answer" (default), "hang" (never answer),
                   "head_only" (send the head announcing the body, never the
                   body, and log whether the client closes the connection),
                   or "endless_chunked" (a chunked body that never ends)
  hang_if_body_has never answer a request whose body holds this text
  delay_ms         wait this long before answering
The route "*" answers every target without a route of its own; without it
such targets get 404.
"""

import argparse
import http.server
import json
import socket
import ssl
import sys
import threading
import time

LOG_LOCK = threading.Lock()
# About 1 MiB of the letters a to z over and over: large bodies are made of it.
LETTERS = b"abcdefghijklmnopqrstuvwxyz" * 40330


def log_entry(path, entry):
    with LOG_LOCK:
        with open(path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")


class ScriptedHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes = {}
    log_path = ""

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        alpn = None
        if isinstance(self.connection, ssl.SSLSocket):
            alpn = self.connection.selected_alpn_protocol()
        log_entry(self.log_path, {
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_hex": body.hex(),
            "alpn": alpn,
        })
        route = self.routes.get(self.path, self.routes.get("*"))
        if route is None:
            route = {"status": 404, "reason": "Not Found"}
        self.close_connection = True
        mode = route.get("mode", "answer")
        marker = route.get("hang_if_body_has")
        if marker is not None and marker.encode("utf-8") in body:
            mode = "hang"
        if mode == "hang":
            self.wait_for_close(600)
            return
        if "body_hex" in route:
            payload = bytes.fromhex(route["body_hex"])
        else:
            payload = route.get("body", "").encode("utf-8")
        time.sleep(route.get("delay_ms", 0) / 1000)
        length = route.get("body_size", len(payload))
        head = "HTTP/1.1 %d %s\r\n" % (route["status"], route.get("reason", "Status"))
        for name, value in route.get("headers", []):
            head += "%s: %s\r\n" % (name, value)
        if mode == "endless_chunked":
            head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        else:
            head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % length
        self.wfile.write(head.encode("latin-1"))
        self.wfile.flush()
        if mode == "endless_chunked":
            self.send_until_closed(b"%x\r\n%s\r\n" % (len(LETTERS), LETTERS), None)
            return
        if "body_size" in route:
            self.send_until_closed(LETTERS, length)
            return
        if mode == "head_only":
            closed = self.wait_for_close(60)
            log_entry(self.log_path, {"event": "closed_after_head" if closed else "still_open",
                                      "target": self.path})
            return
        self.wfile.write(payload)
        self.wfile.flush()

    def send_until_closed(self, piece, length):
        """Sends `length` bytes of `piece` repeated (for ever when None)."""
        try:
            while length is None or length > 0:
                part = piece if length is None else piece[:length]
                self.wfile.write(part)
                if length is not None:
                    length -= len(part)
        except OSError:
            pass  # the client dropped the connection

    def wait_for_close(self, seconds):
        """True when the client closed the connection within `seconds`."""
        self.connection.settimeout(seconds)
        try:
            while True:
                if not self.connection.recv(4096):
                    return True
        except (socket.timeout, OSError):
            return False

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that refuses our certificate is expected


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    with open(args.routes, encoding="utf-8") as routes:
        ScriptedHandler.routes = json.load(routes)
    ScriptedHandler.log_path = args.log
    open(args.log, "w").close()

    server = Server(("127.0.0.1", 0), ScriptedHandler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        context.set_alpn_protocols(["h2", "http/1.1"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
