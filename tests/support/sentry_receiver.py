#!/usr/bin/env python3
"""A stand-in for the Sentry service in tests: a tiny HTTP receiver on loopback.

It listens on a free port of 127.0.0.1 (or --port), prints "PORT <n>" on the
first line of standard output, and records every request as one JSON line
{"method", "path", "headers", "body"} to --out (default: standard output).
Header names are lower case; a gzip body is unpacked; the body is text.

--responses takes a JSON list of answers used in order, one per request,
e.g. '[{"status": 429, "headers": {"Retry-After": "60"}}]'; afterwards, and
by default, every request is answered 200 with {"id": "<event id>"}.

Standard library only. Ends on SIGTERM or SIGINT.
"""
import argparse
import gzip
import json
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--out", help="file to append request records to")
    parser.add_argument("--responses", default="[]", help="JSON list of {status, headers}")
    args = parser.parse_args()

    responses = list(json.loads(args.responses))
    lock = threading.Lock()
    out = open(args.out, "a", encoding="utf-8") if args.out else sys.stdout

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def _handle(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if self.headers.get("Content-Encoding", "").lower() == "gzip":
                body = gzip.decompress(body)
            record = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", errors="replace"),
            }
            with lock:
                # Recorded before the answer, so a client that has its answer
                # finds the request in the record.
                out.write(json.dumps(record) + "\n")
                out.flush()
                answer = responses.pop(0) if responses else {"status": 200}
            status = int(answer.get("status", 200))
            payload = json.dumps(answer.get("body", {"id": "0" * 32})).encode()
            self.send_response(status)
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        do_POST = _handle
        do_GET = _handle
        do_PUT = _handle

        def log_message(self, format, *args):  # keep stderr quiet
            pass

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
    server.server_close()


if __name__ == "__main__":
    main()
