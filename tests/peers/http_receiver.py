#!/usr/bin/env python3
"""Loopback HTTP receiver for tests.

Binds 127.0.0.1:0 and prints the chosen port on the first line of standard
output. Every request is appended to the record file as one JSON line (the file
replaced whole, so a reader never sees half a line):
{"method", "path", "headers" (name -> value, lower-case names), "body"}.

Modes:
  answer  reply with --status (default 200) and an empty body
  hang    read the request, record it, then never answer
  close   read the request, record it, then close the socket without a reply
  refuse  print a port nobody listens on and exit at once
--delay S holds each answer back for S seconds (a slow server).

Stops when standard input closes, so a test that dies leaves no peer behind.
"""

import argparse
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from records import append_line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="answer", choices=["answer", "hang", "close", "refuse"])
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--record", required=True)
    parser.add_argument("--delay", type=float, default=0.0, help="seconds before an answer")
    args = parser.parse_args()

    if args.mode == "refuse":
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        print(port, flush=True)
        return

    release = threading.Event()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            record = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", errors="replace"),
            }
            append_line(args.record, json.dumps(record))
            if args.mode == "hang":
                release.wait()
                return
            if args.mode == "close":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if args.delay:
                time.sleep(args.delay)
            self.send_response(args.status)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True

        do_GET = handle_any
        do_POST = handle_any
        do_PUT = handle_any

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    release.set()
    server.shutdown()


if __name__ == "__main__":
    main()
