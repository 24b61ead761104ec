#!/usr/bin/python3
"""A local report server for trying the program out: prints every report it
receives (the raw body, then indented) and answers 201 Created."""

import argparse
import http.server
import json
import sys


class ReportHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        text = body.decode("utf-8", "replace")
        print(f"[receiver] {self.command} {self.path} ({length} bytes)")
        print(f"[receiver] body: {text}")
        try:
            print(json.dumps(json.loads(text), indent=2, ensure_ascii=False))
        except ValueError:
            pass
        sys.stdout.flush()
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=3001)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer((args.host, args.port), ReportHandler)
    print(f"[receiver] listening on http://{args.host}:{args.port}/v1/report", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
